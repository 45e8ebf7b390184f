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

// A "Range" request header: nothing when it is absent or not a single
// "bytes=" range (the whole file is answered then); an error when the range
// lies beyond the end (answered 416). An open range ("bytes=N-") is answered
// in pieces of at most 4 MiB, so a long recording is never read whole.
Result<std::optional<ByteRange>> parse_range_header(std::string_view header, std::uint64_t size);

// A whole answer of the local-file server: status, headers and body.
struct LocalFileAnswer {
  int status = 200;
  std::string content_type;
  std::string content_range;  // for 206 and 416
  std::uint64_t total_size = 0;
  std::string body;
};

// Serves one request: 200 with the whole file, 206 with a range, 403 when
// the path is refused, 404 when it is missing, 416 for a range beyond the end.
LocalFileAnswer serve_local_file(std::string_view encoded_path, std::string_view range_header,
                                 const std::optional<std::filesystem::path>& config_dir);

}  // namespace tv::port
