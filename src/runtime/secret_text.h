// Text that is a secret (the sign-in token): its bytes are overwritten with
// zeros when the value goes away, so no copy of ours outlives its use.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tv {

// Overwrites the bytes with zeros in a way the compiler cannot drop.
void wipe_bytes(void* data, std::size_t size);
// The whole buffer goes, not just the current length: a string that
// shrank, or one whose short contents were moved out, keeps old bytes
// past its end.
inline void wipe_string(std::string& s) {
  s.resize(s.capacity());
  wipe_bytes(s.data(), s.size());
  s.clear();
}

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) { keep_out_of_dumps(); }
  SecretText(const char* data, std::size_t size) : text_(data, size) { keep_out_of_dumps(); }
  SecretText(const SecretText& other) : text_(other.text_) { keep_out_of_dumps(); }
  SecretText& operator=(const SecretText& other) {
    if (this != &other) {
      wipe_string(text_);
      text_ = other.text_;
      keep_out_of_dumps();
    }
    return *this;
  }
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {
    wipe_string(other.text_);
  }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      wipe_string(text_);
      text_ = std::move(other.text_);
      wipe_string(other.text_);
    }
    return *this;
  }
  ~SecretText() { wipe_string(text_); }

  std::string_view view() const { return text_; }
  // A plain copy, for the one place that must hand the text on (a reply to
  // the pages); the caller owns what happens to it.
  std::string copy() const { return text_; }
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }
  bool operator==(const SecretText& other) const { return text_ == other.text_; }

 private:
  // The heap buffer's pages are left out of any core dump.
  void keep_out_of_dumps() const;

  std::string text_;
};

}  // namespace tv
