/*
 * Answers requests for files in the recordings folder, as a stream or as one block of memory. The
 * encoded path is decoded and resolved to its real location, which must lie inside the folder;
 * then the file is opened and the range header is measured against the size of the open
 * descriptor. The descriptor passes to a LocalFilePieces object that reads just the chosen slice.
 * serve_local_file runs the same path and then reads the slice to its end. Failures come back as a
 * status in the answer.
 */
#include "port/local_file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <charconv>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "port/page_files.h"
#include "runtime/assign_or_return.h"
#include "runtime/text.h"

namespace tv::port {

namespace fs = std::filesystem;

namespace {

// Limits only ranges without an end: "bytes=0-" on a 10 MiB file is answered with bytes 0 to
// 4194303. A range that names its last byte is not shortened by it.
constexpr std::uint64_t kMaxOpenRange = 4 * 1024 * 1024;

// Compares whole path components, so /a/recordings2 is not under /a/recordings, and the folder is
// not under itself. Both paths must be canonical, since ".." would be compared as a plain name.
bool is_under(const fs::path& file, const fs::path& folder) {
  auto f = file.begin();
  for (auto it = folder.begin(); it != folder.end(); ++it, ++f) {
    if (it->empty()) continue;  // a trailing separator
    if (f == file.end() || *f != *it) return false;
  }
  return f != file.end();
}

// The whole text must be a number: trailing characters, signs and values above 2^64-1 give
// nothing.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

Result<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both hex digits must exist: "%41" passes with i + 2 = 2 and size 3, while "%4" is refused.
      if (i + 2 >= text.size()) return err("malformed address");
      const int hi = text::hex_digit_value(text[i + 1]), lo = text::hex_digit_value(text[i + 2]);
      if (hi < 0 || lo < 0) return err("malformed address");
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Tested after decoding, so it catches a raw zero byte as well as "%00". Either would end the
    // path early once it is handed to the system as a C string.
    if (c == '\0') return err("malformed address");
    out.push_back(c);
  }
  return out;
}

// Slashes are encoded too, so "/a b" becomes "%2Fa%20b". The unsigned char matters: a negative
// value would break isalnum and the index into kHex.
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Result<fs::path> resolve_recording_file(std::string_view encoded_path, const fs::path& config_dir) {
  TV_ASSIGN_OR_RETURN(auto decoded, percent_decode(encoded_path));
  const fs::path requested(decoded);
  if (!requested.is_absolute()) return err("refused");
  std::error_code ec;
  const fs::path root = fs::canonical(config_dir / "recordings", ec);
  if (ec) return err("refused");
  // Links and ".." are resolved before the folder test, so the test judges where the file really
  // is. The NotFound code is what open_local_file turns into 404; other errors become 403.
  const fs::path file = fs::canonical(requested, ec);
  if (ec) return err(ErrorCode::NotFound, "not found");
  if (!is_under(file, root)) return err("refused");
  if (!fs::is_regular_file(file, ec)) return err("refused");
  return file;
}

// There are three outcomes: an error when the range cannot be satisfied (416), an empty optional
// when the header is absent or malformed and the whole file is sent, or a range with both ends
// included.
Result<std::optional<ByteRange>> parse_range_header(std::string_view header, std::uint64_t size) {
  const std::optional<ByteRange> ignored;
  // The unit is case-insensitive; nothing else may vary.
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size()) return ignored;
  for (std::size_t i = 0; i < kUnit.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header[i])) != kUnit[i]) return ignored;
  }
  const std::string_view spec = header.substr(kUnit.size());
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return ignored;
  const std::string_view first_text = spec.substr(0, dash);
  const std::string_view last_text = spec.substr(dash + 1);
  const auto digits_only = [](std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Several ranges, blanks, signs and any other byte make it malformed.
  if (!digits_only(first_text) || !digits_only(last_text)) return ignored;
  if (first_text.empty()) {
    // "bytes=-N": the last N bytes; N = 0 asks for nothing at all.
    const auto n = parse_u64(last_text);
    if (!n) return ignored;
    if (*n == 0 || size == 0) return err("range beyond the end");
    // For "bytes=-500" a file of 1000 bytes gives 500 to 999, and one of 200 bytes gives 0 to 199.
    const std::uint64_t take = std::min(*n, size);
    return std::optional<ByteRange>{ByteRange{size - take, size - 1}};
  }
  const auto first = parse_u64(first_text);  // nothing past 2^64-1
  if (!first) return ignored;
  std::optional<std::uint64_t> last;
  if (!last_text.empty()) {
    last = parse_u64(last_text);
    if (!last || *last < *first) return ignored;
  }
  // This also turns away every start in an empty file, so size - 1 below cannot wrap.
  if (*first >= size) return err("range beyond the end");
  // An open range is answered in pieces, so players ask again for the rest.
  const std::uint64_t end =
      last ? std::min(*last, size - 1) : std::min(size - 1, *first + (kMaxOpenRange - 1));
  return std::optional<ByteRange>{ByteRange{*first, end}};
}

// Takes ownership of fd, which the destructor closes.
LocalFilePieces::LocalFilePieces(int fd, std::uint64_t offset, std::uint64_t length)
    : fd_(fd), start_(offset), length_(length) {}

LocalFilePieces::~LocalFilePieces() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> LocalFilePieces::read_at(std::uint64_t at, char* buffer,
                                             std::size_t capacity) const {
  if (at >= length_ || capacity == 0) return std::size_t{0};
  // Keeps the read inside the slice even when the file goes on after it. The check above ensures
  // the subtraction cannot wrap.
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, length_ - at));
  for (;;) {
    // pread leaves the descriptor's own offset alone, so read_at does not disturb the position
    // that read keeps.
    const ssize_t n = ::pread(fd_, buffer, want, static_cast<off_t>(start_ + at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(std::strerror(errno));
    // The slice was measured when the file was opened, so an end here means the file has shrunk.
    // It is an error because 0 already means the slice is finished.
    if (n == 0) return err("the file ended early");
    return static_cast<std::size_t>(n);
  }
}

Result<std::size_t> LocalFilePieces::read(char* buffer, std::size_t capacity) {
  auto n = read_at(position_, buffer, capacity);
  if (n) position_ += *n;
  return n;
}

LocalFileStream open_local_file(std::string_view encoded_path, std::string_view range_header,
                                const std::optional<fs::path>& config_dir) {
  LocalFileStream a;
  a.content_type = "text/plain";
  if (!config_dir) {
    a.status = 403;
    return a;
  }
  auto file = resolve_recording_file(encoded_path, *config_dir);
  if (!file) {
    a.status = file.code() == ErrorCode::NotFound ? 404 : 403;
    return a;
  }
  // The size comes from the open file itself, so it is the file that is read.
  // The canonical path ends in no link; one put there since is not followed.
  const int fd = ::open(file->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  struct stat st {};
  // The path may have changed since it was resolved, so the type is checked again on the
  // descriptor. O_NONBLOCK keeps the open from hanging on a FIFO, which is then rejected here.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    a.status = 404;
    return a;
  }
  // Closes the descriptor on the early return for a bad range; once the pieces object takes it
  // over, the guard holds -1 and does nothing.
  struct Guard {
    int fd;
    ~Guard() {
      if (fd >= 0) ::close(fd);
    }
  } guard{fd};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  a.total_size = size;
  auto range = parse_range_header(range_header, size);
  if (!range) {
    a.status = 416;
    a.content_range = "bytes */" + std::to_string(size);
    return a;
  }
  // An empty file has no last byte, and size - 1 would wrap, so last stays 0 and the length is set
  // to 0 separately below.
  std::uint64_t first = 0, last = size == 0 ? 0 : size - 1;
  if (*range) {
    first = (*range)->first;
    last = (*range)->last;
    a.status = 206;
    a.content_range =
        "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
  }
  a.length = size == 0 ? 0 : last - first + 1;
  a.pieces = std::make_shared<LocalFilePieces>(std::exchange(guard.fd, -1), first, a.length);
  // The extension checks that follow override this type, so their order matters.
  a.content_type = std::string(content_type_for(file->string()));
  if (file->extension() == ".ogg" || file->extension() == ".opus") a.content_type = "audio/ogg";
  if (file->extension() == ".wav") a.content_type = "audio/wav";
  return a;
}

LocalFileAnswer serve_local_file(std::string_view encoded_path, std::string_view range_header,
                                 const std::optional<fs::path>& config_dir) {
  LocalFileStream s = open_local_file(encoded_path, range_header, config_dir);
  LocalFileAnswer a;
  a.status = s.status;
  a.content_type = s.content_type;
  a.content_range = s.content_range;
  a.total_size = s.total_size;
  if (s.pieces) {
    a.body.resize(s.length);
    std::size_t at = 0;
    while (at < a.body.size()) {
      auto n = s.pieces->read(a.body.data() + at, a.body.size() - at);
      // A failure partway drops the bytes already read and the headers with them, so a partial
      // body is not sent under a success status.
      if (!n || *n == 0) {
        a = LocalFileAnswer{};
        a.status = 404;
        a.content_type = "text/plain";
        return a;
      }
      at += *n;
    }
  }
  return a;
}

}  // namespace tv::port
