/*
 * Answers page requests from a table of brotli-compressed files. PageFiles::serve maps the request
 * path to a table entry, decompresses its bytes and adds a content type chosen by the entry's
 * extension. PageFiles keeps only a view of the table, so the table and the bytes it points to
 * must outlive it.
 */
#include "port/page_files.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace tv::port {

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".woff2", "font/woff2"},
      {".mp4", "video/mp4"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: in "/dir.d/noext" the dot is at 4 and the
  // slash at 6, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string_view ext = path.substr(dot);
  for (const auto& [e, type] : kTypes) {
    // The match is case-sensitive, so ".PNG" falls through to the default.
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

Result<std::string> brotli_decompress(std::string_view stored, std::size_t size) {
  std::string out(size, '\0');
  std::size_t out_size = size;
  const auto rc =
      BrotliDecoderDecompress(stored.size(), reinterpret_cast<const uint8_t*>(stored.data()),
                              &out_size, reinterpret_cast<uint8_t*>(out.data()));
  // out_size went in as the buffer's capacity and comes back as the bytes written. A stream longer
  // than `size` does not fit and fails; a shorter one decodes but is caught by the second test.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != size) {
    return err("a page file is damaged");
  }
  return out;
}

PageFiles::PageFiles(std::span<const EmbeddedFile> files) : files_(files) {}

const EmbeddedFile* PageFiles::find(std::string_view path) const {
  for (const auto& f : files_) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

Result<ServedFile> PageFiles::serve(std::string_view request_path) const {
  std::string path(request_path.empty() ? "/" : request_path);
  if (path.front() != '/') path.insert(path.begin(), '/');
  const EmbeddedFile* hit = find(path);
  // For "/docs" the tries are "/docs", "/docs.html" and "/docs/index.html".
  if (!hit) hit = find(path + ".html");
  if (!hit) hit = find(path + (path.back() == '/' ? "index.html" : "/index.html"));
  // An unknown path succeeds with the start page, so even a missing script is answered as
  // text/html.
  if (!hit) hit = find("/index.html");
  if (!hit) return err("the page files have no start page");
  auto body = brotli_decompress({hit->data, hit->stored_size}, hit->size);
  if (!body) return std::move(body).take_error();
  return ServedFile{std::string(hit->path), std::string(content_type_for(hit->path)),
                    std::move(*body)};
}

}  // namespace tv::port
