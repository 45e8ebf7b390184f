// The web pages carried inside the program: a table of brotli-compressed
// files generated at build time from the built front-end, and the page
// server's lookup over it.
//
// Thread-safety: the table is constant; any thread may look files up.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "runtime/result.h"

namespace tv::port {

struct EmbeddedFile {
  std::string_view path;  // begins with "/"
  const char* data;       // brotli stream
  std::size_t stored_size;
  std::size_t size;  // after decompression
};

// Raw, uncompressed RGBA pixels, rows top to bottom.
struct RawIcon {
  unsigned width;
  unsigned height;
  std::span<const unsigned char> rgba;
};

// The generated table and icons.
std::span<const EmbeddedFile> embedded_page_files();
RawIcon embedded_window_icon();  // 256 x 256
RawIcon embedded_tray_icon();    // 32 x 32

// The content type of a file by its extension.
std::string_view content_type_for(std::string_view path);

struct ServedFile {
  std::string path;  // the table entry that answered
  std::string content_type;
  std::string body;  // decompressed
};

class PageFiles {
 public:
  explicit PageFiles(std::span<const EmbeddedFile> files = embedded_page_files());

  // The entry at exactly this path, or null.
  const EmbeddedFile* find(std::string_view path) const;

  // A request path (no query) looked up as given, then with ".html", then
  // with "/index.html"; when none exists the answer is "/index.html".
  // Fails only when the table has no start page or a stream is corrupt.
  Result<ServedFile> serve(std::string_view request_path) const;

 private:
  std::span<const EmbeddedFile> files_;
};

// Decompresses one brotli stream of a known size.
Result<std::string> brotli_decompress(std::string_view stored, std::size_t size);

}  // namespace tv::port
