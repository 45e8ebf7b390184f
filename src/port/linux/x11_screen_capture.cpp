// Screen pixels through XGetImage on the root window.

#include <bit>
#include <cstring>
#include <mutex>

#include "port/linux/linux_desktop.h"
#include "port/linux/x11_connection.h"

namespace tv::port::native {

namespace {

// Scales a masked channel value to 8 bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  // A zero mask has no lowest set bit: countr_zero would give the full width of the type, and
  // shifting by that is undefined.
  if (mask == 0) return 0;
  int shift = std::countr_zero(mask);
  // The mask moved down to bit 0 is also the channel's largest value. For mask 0xF800 the shift is
  // 11 and max is 31, so a raw 16 becomes 16 * 255 / 31 = 131, and 31 becomes 255.
  unsigned long max = mask >> shift;
  unsigned long v = (pixel & mask) >> shift;
  return static_cast<std::uint8_t>(max == 255 ? v : v * 255 / max);
}

class X11ScreenCapture final : public ScreenCapture {
 public:
  explicit X11ScreenCapture(XConnection conn) : conn_(std::move(conn)) {}

  Result<ScreenPixels> capture(const ScreenRect& area) override {
    std::lock_guard lock(mu_);
    Display* d = conn_.get();
    const int w = area.right - area.left, h = area.bottom - area.top;
    if (w <= 0 || h <= 0) return err("empty area");
    XErrorTrap trap(d);
    XImage* img = XGetImage(d, DefaultRootWindow(d), area.left, area.top, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
    // A rectangle reaching outside the root window draws a BadMatch error, which the trap records.
    // failed() syncs first, so it must run before the image is used.
    if (trap.failed() || !img) {
      if (img) XDestroyImage(img);
      return err("XGetImage failed");
    }
    ScreenPixels out;
    out.width = w;
    out.height = h;
    out.bgrx.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    // With these masks and the low byte first, each pixel already lies in memory as blue, green,
    // red and a spare byte, so whole rows can be copied.
    const bool direct = img->bits_per_pixel == 32 && img->byte_order == LSBFirst &&
                        img->red_mask == 0xFF0000 && img->green_mask == 0xFF00 &&
                        img->blue_mask == 0xFF;
    for (int y = 0; y < h; ++y) {
      std::uint8_t* row = out.bgrx.data() + static_cast<std::size_t>(y) * w * 4;
      if (direct) {
        // Image rows may be padded to bytes_per_line while the output rows are packed, so they are
        // copied one at a time.
        std::memcpy(row, img->data + static_cast<std::ptrdiff_t>(y) * img->bytes_per_line,
                    static_cast<std::size_t>(w) * 4);
        continue;
      }
      for (int x = 0; x < w; ++x) {
        unsigned long p = XGetPixel(img, x, y);
        row[x * 4 + 0] = channel(p, img->blue_mask);
        row[x * 4 + 1] = channel(p, img->green_mask);
        row[x * 4 + 2] = channel(p, img->red_mask);
        row[x * 4 + 3] = 0;
      }
    }
    XDestroyImage(img);
    return out;
  }

 private:
  std::mutex mu_;
  XConnection conn_;
};

}  // namespace

std::shared_ptr<ScreenCapture> open_x11_screen_capture() {
  auto conn = XConnection::open("");
  if (!conn) return nullptr;
  return std::make_shared<X11ScreenCapture>(std::move(*conn));
}

}  // namespace tv::port::native
