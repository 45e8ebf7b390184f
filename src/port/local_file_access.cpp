#include "port/local_file_access.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <system_error>

#include "port/page_files.h"

namespace tv::port {

namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::uint64_t kMaxOpenRange = 4 * 1024 * 1024;

bool is_under(const fs::path& file, const fs::path& folder) {
  auto f = file.begin();
  for (auto it = folder.begin(); it != folder.end(); ++it, ++f) {
    if (it->empty()) continue;  // a trailing separator
    if (f == file.end() || *f != *it) return false;
  }
  return f != file.end();
}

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
      if (i + 2 >= text.size()) return err("malformed address");
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return err("malformed address");
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return err("malformed address");
    out.push_back(c);
  }
  return out;
}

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
  auto decoded = percent_decode(encoded_path);
  if (!decoded) return std::move(decoded).take_error();
  const fs::path requested(*decoded);
  if (!requested.is_absolute()) return err("refused");
  std::error_code ec;
  const fs::path root = fs::canonical(config_dir / "recordings", ec);
  if (ec) return err("refused");
  const fs::path file = fs::canonical(requested, ec);
  if (ec) return err(ErrorCode::NotFound, "not found");
  if (!is_under(file, root)) return err("refused");
  if (!fs::is_regular_file(file, ec)) return err("refused");
  return file;
}

Result<std::optional<ByteRange>> parse_range_header(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kPrefix = "bytes=";
  if (header.substr(0, kPrefix.size()) != kPrefix) return std::optional<ByteRange>{};
  const std::string_view spec = header.substr(kPrefix.size());
  if (spec.find(',') != std::string_view::npos) return std::optional<ByteRange>{};
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::optional<ByteRange>{};
  const auto first = parse_u64(spec.substr(0, dash));
  const auto last = parse_u64(spec.substr(dash + 1));
  if (!first) {
    // "bytes=-N": the last N bytes.
    if (!last || *last == 0) return std::optional<ByteRange>{};
    if (size == 0) return err("range beyond the end");
    const std::uint64_t n = std::min(*last, size);
    return std::optional<ByteRange>{ByteRange{size - n, size - 1}};
  }
  if (*first >= size) return err("range beyond the end");
  if (dash + 1 < spec.size() && !last) return std::optional<ByteRange>{};
  // An open range is answered in pieces, so a long recording is never read
  // whole into memory; players ask again for the rest.
  std::uint64_t end =
      last ? std::min(*last, size - 1) : std::min(size - 1, *first + kMaxOpenRange - 1);
  if (end < *first) return std::optional<ByteRange>{};
  return std::optional<ByteRange>{ByteRange{*first, end}};
}

LocalFileAnswer serve_local_file(std::string_view encoded_path, std::string_view range_header,
                                 const std::optional<fs::path>& config_dir) {
  LocalFileAnswer a;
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
  std::error_code ec;
  const std::uint64_t size = fs::file_size(*file, ec);
  if (ec) {
    a.status = 404;
    return a;
  }
  a.total_size = size;
  auto range = parse_range_header(range_header, size);
  if (!range) {
    a.status = 416;
    a.content_range = "bytes */" + std::to_string(size);
    return a;
  }
  std::uint64_t first = 0, last = size == 0 ? 0 : size - 1;
  if (*range) {
    first = (*range)->first;
    last = (*range)->last;
    a.status = 206;
    a.content_range =
        "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
  }
  const std::uint64_t count = size == 0 ? 0 : last - first + 1;
  std::ifstream in(*file, std::ios::binary);
  a.body.resize(count);
  in.seekg(static_cast<std::streamoff>(first));
  in.read(a.body.data(), static_cast<std::streamsize>(count));
  if (!in) {
    a = LocalFileAnswer{};
    a.status = 404;
    a.content_type = "text/plain";
    return a;
  }
  a.content_type = std::string(content_type_for(file->string()));
  if (file->extension() == ".ogg" || file->extension() == ".opus") a.content_type = "audio/ogg";
  if (file->extension() == ".wav") a.content_type = "audio/wav";
  return a;
}

}  // namespace tv::port
