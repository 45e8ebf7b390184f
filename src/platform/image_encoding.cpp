/*
 * Turns raw RGBA pixels into PNG bytes held in memory, and bytes into base64 text. The PNG side
 * drives libpng through callbacks that share one PngWriteState on the caller's stack: on_png_write
 * gathers the output there, and on_png_error leaves its message there before jumping back into
 * encode_png_rgba. The two encoders do not call each other.
 */
#include "platform/image_encoding.h"

#include <openssl/evp.h>
#include <png.h>

namespace tv {

namespace {

struct PngWriteState {
  std::string out;
  std::string error;
};

void on_png_error(png_structp png, png_const_charp msg) {
  auto* st = static_cast<PngWriteState*>(png_get_error_ptr(png));
  st->error = msg ? msg : "PNG encoder error";
  // libpng does not allow an error handler to return. The jump lands at the setjmp in
  // encode_png_rgba, which frees the libpng structs and returns the message stored above.
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, png_size_t n) {
  auto* st = static_cast<PngWriteState*>(png_get_io_ptr(png));
  st->out.append(reinterpret_cast<const char*>(data), n);
}

void on_png_flush(png_structp) {}

}  // namespace

Result<std::string> encode_png_rgba(const std::vector<std::uint8_t>& rgba, int width, int height) {
  // The rows below are read without further checks, so the buffer must match exactly: 2 by 3
  // pixels need 2 * 3 * 4 = 24 bytes. Widening before the multiplication keeps the product out of
  // int.
  if (width <= 0 || height <= 0 ||
      rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return err("Invalid image dimensions");
  PngWriteState st;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &st, on_png_error, on_png_warning);
  if (!png) return err("PNG encoder could not be created");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return err("PNG encoder could not be created");
  }
  // libpng reports errors by longjmp; nothing with a destructor lives in
  // this frame between here and the end of the encoding.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return err(st.error);
  }
  png_set_write_fn(png, &st, on_png_write, on_png_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgba.data() + static_cast<std::size_t>(y) * stride));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::move(st.out);
}

std::string base64_encode(const std::string& bytes) {
  // Four characters for every three bytes begun: 4 bytes give 4 * ((4 + 2) / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (bytes.empty()) return out;
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace tv
