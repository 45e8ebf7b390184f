// The voice book on disk: "voices.json" in a call part's recording folder,
// so that a rejoined call starts from the persons of its earlier part.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.h"
#include "voice/voice_book.h"

namespace tv::voice {

inline constexpr std::string_view kBookFileName = "voices.json";
// A book of the largest size the reader accepts is far below this.
inline constexpr std::uintmax_t kMaxBookFileBytes = 64ull * 1024 * 1024;

struct BookLoad {
  enum class Kind { Book, Missing, OtherModel, Corrupt };
  Kind kind = Kind::Missing;
  std::size_t persons = 0;  // for Book
  // "Book(3)", "Missing", "OtherModel", "Corrupt".
  std::string debug_text() const;
};

struct PersonJson {
  std::uint32_t id = 0;
  std::vector<float> centroid;  // decoded
  float weight = 0;
  std::uint64_t first_ms = 0;
  std::uint64_t speech_ms = 0;
};
struct KeyJson {
  std::uint32_t part = 0;
  std::string soniox;
  std::uint32_t person = 0;
};
struct File {
  std::uint64_t dim = 0;
  std::vector<PersonJson> persons;
  std::vector<KeyJson> keys;
  std::uint32_t next_id = 0;
};

bool is_call_folder_name(std::string_view name, std::string_view session_id,
                         std::string_view prefix);
std::filesystem::path call_book_path(const std::filesystem::path& entry);
std::optional<std::string> read_book_model(const std::filesystem::path& path);
// The newest "voices.json" of the session's folders written with `model`.
std::optional<std::filesystem::path> find_latest_call_book(const std::filesystem::path& recordings,
                                                           std::string_view session_id,
                                                           std::string_view model);

struct LoadedBook {
  VoiceBook book;
  BookLoad load;
};
// Never fails: every outcome but Book comes with a fresh book.
LoadedBook read_voice_book(const std::filesystem::path& path, std::string_view model,
                           const VoiceTuning& tuning);
Result<VoiceBook> validate_voice_book(const File& file, const VoiceTuning& tuning);
Result<std::string> encode_voice_book(const VoiceBook& book, std::string_view model);

// Strict standard base64: the RFC 4648 alphabet, canonical "=" padding, zero
// trailing bits, nothing else.
Result<std::string> decode_base64_strict(std::string_view text);

}  // namespace tv::voice
