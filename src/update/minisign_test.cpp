/*
 * Exercises the verifier with key pairs and signatures from the test support code. One test
 * accepts good signatures in both forms, over memory and over a file. A table then damages one
 * part at a time and expects a refusal with a reason, and the last test pins the error texts for
 * files. Damaged inputs are mostly made by unpacking the outer base64, changing lines and packing
 * them again, so that the damage reaches the check behind the decoding.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/fake_updater.h"
#include "support/temp_dir.h"

namespace tv::update {
namespace {

using testing::base64_of;
using testing::unbase64;

// The lines of a key or signature file, changed by `edit`, as base64 text again.
std::string edited(const std::string& base64_file,
                   const std::function<void(std::vector<std::string>&)>& edit) {
  // Only the outer base64 is undone here. The key and signature lines inside are still base64 text
  // when `edit` sees them.
  std::string file = unbase64(base64_file);
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < file.size()) {
    auto nl = file.find('\n', at);
    // For a last line without a line end, `nl - at` is still a huge count, and substr stops at the
    // end of the string.
    lines.push_back(file.substr(at, nl - at));
    at = nl == std::string::npos ? file.size() : nl + 1;
  }
  edit(lines);
  std::string out;
  // Each line gets a "\n", so the rebuilt file ends with one even if the original did not.
  for (const auto& l : lines) out += l + "\n";
  return base64_of(out);
}

// Changes byte `index` of the base64 line `line`.
std::function<void(std::vector<std::string>&)> flip_in_line(std::size_t line, std::size_t index) {
  // The two numbers are captured by value because the lambda runs after flip_in_line has returned.
  return [=](std::vector<std::string>& lines) {
    std::string raw = unbase64(lines[line]);
    raw[index] = static_cast<char>(raw[index] ^ 0x01);
    lines[line] = base64_of(raw);
  };
}

// The key pairs are static: they are made once for the whole suite, and lambdas without a capture
// can still name them.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new testing::MinisignKeyPair();
    other_ = new testing::MinisignKeyPair();
  }
  static void TearDownTestSuite() {
    delete keys_;
    delete other_;
  }
  static testing::MinisignKeyPair* keys_;
  static testing::MinisignKeyPair* other_;
  // The literal is split after "\x7f" because the E that follows is a hex digit and would be read
  // as part of the escape. The explicit 19 counts that byte and the 18 after it; with the filler
  // the data is 5019 bytes long.
  const std::string data_ = std::string(
                                "\x7f"
                                "ELF package bytes\n",
                                19) +
                            std::string(5000, 'x');
};
testing::MinisignKeyPair* MinisignTest::keys_ = nullptr;
testing::MinisignKeyPair* MinisignTest::other_ = nullptr;

TEST_F(MinisignTest, SignaturesOfTheMinisignToolAreAcceptedOverBytesAndFiles) {
  testing::TempDir tmp;
  testing::write_text(tmp / "package", data_);
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const std::string sig = keys_->sign_base64(tmp / "package", legacy);
    EXPECT_TRUE(verify_minisign(keys_->public_key_base64(), sig, data_).ok());
    Status file = verify_minisign_file(keys_->public_key_base64(), sig, tmp / "package");
    EXPECT_TRUE(file.ok()) << file.error();
    // Shows that the signature really has the form asked for. Without this, both rounds could pass
    // through the same branch.
    EXPECT_EQ(parse_minisign_signature(sig)->prehashed, !legacy);
  }
}

TEST_F(MinisignTest, EveryFlawIsRefused) {
  const std::string key = keys_->public_key_base64();
  // `signature` receives a good signature and returns what the verifier is given; the other two
  // functions supply the key text and the data.
  struct Case {
    const char* what;
    bool legacy;
    std::function<std::string(const std::string& sig)> signature;
    std::function<std::string()> key_text;
    std::function<std::string()> data;
  };
  // These three stand for the untouched parts, so a row that uses two of them differs from a valid
  // input in a single place.
  auto same = [](const std::string& s) { return s; };
  auto our_key = [&] { return key; };
  auto our_data = [&] { return data_; };
  auto flipped_data = [&] {
    std::string d = data_;
    // Byte 100 lies in the filler, so an 'x' becomes an 'X' and the length stays the same.
    d[100] = static_cast<char>(d[100] ^ 0x20);
    return d;
  };
  std::vector<Case> cases = {
      {"a flipped byte of the package (prehashed)", false, same, our_key, flipped_data},
      {"a flipped byte of the package (legacy)", true, same, our_key, flipped_data},
      {"one byte more in the package", false, same, our_key, [&] { return data_ + "!"; }},
      {"another key", false, same, [] { return other_->public_key_base64(); }, our_data},
      {"another key (legacy)", true, same, [] { return other_->public_key_base64(); }, our_data},
      {"the signature's key id changed", false,
       [](const std::string& s) { return edited(s, flip_in_line(1, 3)); }, our_key, our_data},
      {"a flipped byte of the signature", false,
       [](const std::string& s) { return edited(s, flip_in_line(1, 40)); }, our_key, our_data},
      {"an unknown algorithm", false,
       [](const std::string& s) { return edited(s, flip_in_line(1, 1)); }, our_key, our_data},
      {"an altered trusted comment", false,
       [](const std::string& s) {
         // The prefix is kept, so the file still parses and the package signature still verifies.
         // Only the global signature can catch this change.
         return edited(s, [](auto& l) { l[2] = "trusted comment: release-evil"; });
       },
       our_key, our_data},
      {"an altered trusted comment (legacy)", true,
       [](const std::string& s) {
         return edited(s, [](auto& l) { l[2] = "trusted comment: other"; });
       },
       our_key, our_data},
      {"a flipped byte of the global signature", false,
       [](const std::string& s) { return edited(s, flip_in_line(3, 5)); }, our_key, our_data},
      {"no global signature", false,
       [](const std::string& s) { return edited(s, [](auto& l) { l.resize(3); }); }, our_key,
       our_data},
      {"a signature that is not base64", false, [](const std::string&) { return "RUT*&^%=="; },
       our_key, our_data},
      {"a signature whose inner line is not base64", false,
       [](const std::string& s) { return edited(s, [](auto& l) { l[1] = "not base64!"; }); },
       our_key, our_data},
      {"a key that is not base64", false, same, [] { return std::string("%%%%"); }, our_data},
      {"a key of 41 bytes", false, same,
       [&] { return edited(key, [](auto& l) { l[1] = base64_of(unbase64(l[1]).substr(0, 41)); }); },
       our_data},
      {"a key of 43 bytes", false, same,
       [&] { return edited(key, [](auto& l) { l[1] = base64_of(unbase64(l[1]) + "x"); }); },
       our_data},
      {"a key without its comment line", false, same,
       [&] { return edited(key, [](auto& l) { l.erase(l.begin()); }); }, our_data},
      {"the signature text empty", false, [](const std::string&) { return std::string(); }, our_key,
       our_data},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The signature is always made over the unchanged data_, even in rows that then verify other
    // data.
    const std::string sig = c.signature(keys_->sign_bytes_base64(data_, c.legacy));
    Status s = verify_minisign(c.key_text(), sig, c.data());
    // Any refusal with a text satisfies the table; it does not pin which check refused.
    EXPECT_FALSE(s.ok());
    EXPECT_FALSE(s.error().empty());
  }
}

TEST_F(MinisignTest, ARefusedFileSaysWhy) {
  testing::TempDir tmp;
  testing::write_text(tmp / "package", data_);
  const std::string sig = keys_->sign_base64(tmp / "package");
  // The signature was made over the earlier content, so it is well formed and from the right key
  // but no longer fits the file.
  testing::write_text(tmp / "package", data_ + "tampered");
  Status s = verify_minisign_file(keys_->public_key_base64(), sig, tmp / "package");
  EXPECT_EQ(s.error(), "the signature does not match the package");
  EXPECT_FALSE(verify_minisign_file(keys_->public_key_base64(), sig, tmp / "missing").ok());
  // The file is still the altered one, yet the key is what gets reported, because key ids are
  // compared before any signature is checked.
  EXPECT_EQ(verify_minisign_file(other_->public_key_base64(), sig, tmp / "package").error(),
            "the signature was made with another key");
}

}  // namespace
}  // namespace tv::update
