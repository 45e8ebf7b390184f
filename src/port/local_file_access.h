// Local-file addresses for pages: a page may turn a path into an address it
// can load, and the host serves it only for regular files under the
// `recordings` folder of the configuration folder, at any depth. Paths are
// percent-decoded, then resolved (".." and symbolic links) before the check,
// so neither can reach a file outside.
//
// Thread-safety: pure functions plus file-system reads; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/result.h"

namespace tv::port {

// "%2Fhome%2F..." to "/home/..."; fails on a malformed escape or a NUL.
Result<std::string> percent_decode(std::string_view text);

// The percent-encoded form pages put after the local-file prefix (every byte
// but unreserved characters is escaped, "/" included).
std::string percent_encode(std::string_view text);

// The canonical file a request names, when it is a regular file under
// `config_dir`/recordings; else the refusal text.
Result<std::filesystem::path> resolve_recording_file(std::string_view encoded_path,
                                                     const std::filesystem::path& config_dir);

// One byte range of a file of `size` bytes, inclusive.
struct ByteRange {
  std::uint64_t first;
  std::uint64_t last;
};

// A "Range" request header, read strictly as HTTP defines a single byte
// range ("bytes=" then "first-last", "first-" or "-suffix", digits only, no
// blanks): nothing when it is absent, malformed (a blank, a sign, a number
// past 2^64-1, last before first) or asks for several ranges (the whole
// file is answered then); an error when it cannot be satisfied (first at or
// past the end, a suffix of 0 bytes, any range of an empty file), answered
// 416. An open range ("bytes=N-") is answered in pieces of at most 4 MiB.
Result<std::optional<ByteRange>> parse_range_header(std::string_view header, std::uint64_t size);

// Reads the body of an answer from the open file, piece by piece, so a
// recording of any length is served in constant memory. Any thread, one at
// a time.
class LocalFilePieces {
 public:
  LocalFilePieces(int fd, std::uint64_t offset, std::uint64_t length);
  ~LocalFilePieces();
  LocalFilePieces(const LocalFilePieces&) = delete;
  LocalFilePieces& operator=(const LocalFilePieces&) = delete;
  // Up to `capacity` next bytes into `buffer`: the count, 0 at the end of
  // the answer, or an error (the file shrank or could not be read).
  Result<std::size_t> read(char* buffer, std::size_t capacity);
  std::uint64_t length() const { return length_; }

 private:
  // The same from `at` bytes into the answer; the position does not move.
  Result<std::size_t> read_at(std::uint64_t at, char* buffer, std::size_t capacity) const;
  int fd_;
  std::uint64_t start_;
  std::uint64_t length_;
  std::uint64_t position_ = 0;
};

// An answer whose body is still in the file: `pieces` is null when there
// is no body (errors, an empty file).
struct LocalFileStream {
  int status = 200;
  std::string content_type;
  std::string content_range;  // for 206 and 416
  std::uint64_t total_size = 0;
  std::uint64_t length = 0;  // of the body
  std::shared_ptr<LocalFilePieces> pieces;
};

// Serves one request as serve_local_file does, with the body left to be
// read in pieces. Hosts answer from this.
LocalFileStream open_local_file(std::string_view encoded_path, std::string_view range_header,
                                const std::optional<std::filesystem::path>& config_dir);

// A whole answer of the local-file server: status, headers and body.
struct LocalFileAnswer {
  int status = 200;
  std::string content_type;
  std::string content_range;  // for 206 and 416
  std::uint64_t total_size = 0;
  std::string body;
};

// Serves one request, the body read whole (small files, tests): 200 with the whole file, 206 with a
// range, 403 when the path is refused, 404 when it is missing, 416 for a range beyond the end.
LocalFileAnswer serve_local_file(std::string_view encoded_path, std::string_view range_header,
                                 const std::optional<std::filesystem::path>& config_dir);

}  // namespace tv::port
