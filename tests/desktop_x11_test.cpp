// The desktop ports against a real X server: paste into and copy out of a
// GTK text entry of another process, the screenshot of the monitor under the
// cursor, and the own-window lookup by title.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include "platform/app_log.h"
#include "platform/clipboard_paste.h"
#include "platform/window_queries.h"
#include "port/linux/linux_desktop.h"
#include "port/ports.h"
#include "support/hex_text.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"
#include "support/x_session.h"

// Last: Xlib's macros (None, Status) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace tv {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::hex;
using testing::XSession;

std::string tool(const char* name) { return std::string(TALVORUNA_BINARY_DIR) + "/tests/" + name; }

// Reads the child's lines until one equals `want` (or starts with it when
// `prefix`); that line, or nothing at the timeout.
std::optional<std::string> expect_line(ChildProcess& p, const std::string& want,
                                       bool prefix = false,
                                       std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto line = p.read_line(left);
    if (!line) return std::nullopt;
    if (prefix ? line->rfind(want, 0) == 0 : *line == want) return line;
  }
  return std::nullopt;
}

class DesktopX11Test : public ::testing::Test {
 protected:
  void install_ports() {
    ports.set_window_system(port::native::open_x11_window_system(x.display()));
    ports.set_clipboard(port::native::open_x11_clipboard(x.display()));
    ports.set_keystroke_source(port::native::xtest_keystroke_source());
    ports.set_screen_capture(port::native::open_x11_screen_capture());
    ASSERT_TRUE(ports.window_system());
    ASSERT_TRUE(ports.clipboard());
  }
  // Starts the entry window and gives it the keyboard; its X window id.
  port::WindowId start_entry(ChildProcess& p) {
    auto ready = expect_line(p, "ready ", true);
    EXPECT_TRUE(ready.has_value()) << "the entry window did not map";
    if (!ready) return 0;
    port::WindowId xid = std::stoull(ready->substr(6));
    bring_native_window_to_front(ports, xid, nullptr);
    EXPECT_TRUE(testing::wait_until(
        [&] { return ports.window_system()->foreground_window() == xid; }, 10s));
    return xid;
  }
  std::string log() { return testing::read_text(dir / "local/Talvoruna/Logs/talvoruna.log"); }

  testing::TempDir dir;
  ::tv::testing::TestFolders folders{dir / "roaming", dir / "local"};
  XSession x;
  port::Ports ports;
  // No window loop here: the keys run on the test's thread.
  InlineRunner main;
};

TEST_F(DesktopX11Test, PasteLandsInTheEntryAndSelectionIsCopiedBack) {
  install_ports();
  ChildProcess entry({tool("text_entry_window"), "Paste Target"}, x.env(), true);
  start_entry(entry);

  const std::string text = "h\xC3\xA9llo w\xC3\xB6rld";
  auto r = paste_text(ports, main, text);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(expect_line(entry, "text " + hex(text))) << "the pasted text did not arrive";
  EXPECT_EQ(*ports.clipboard()->read_text(), text) << "the pasted text stays on the clipboard";

  // Another application sees what we own.
  ChildProcess xclip({"xclip", "-o", "-selection", "clipboard"}, x.env(), true);
  EXPECT_EQ(xclip.read_line(5s).value_or("<nothing>"), text) << "xclip reads the owned text";

  ASSERT_TRUE(ports.clipboard()->write_text("earlier"));
  entry.write_line("select " + hex("  picked text"));
  ASSERT_TRUE(expect_line(entry, "selected"));
  auto sel = get_selected_text_cmd(ports, main);
  ASSERT_TRUE(sel) << sel.error();
  EXPECT_EQ(*sel, std::optional<std::string>("  picked text"));
  EXPECT_EQ(*ports.clipboard()->read_text(), "earlier") << "the earlier text is back";

  entry.write_line("clear");
  ASSERT_TRUE(expect_line(entry, "cleared"));
  sel = get_selected_text_cmd(ports, main);
  ASSERT_TRUE(sel) << sel.error();
  EXPECT_EQ(*sel, std::nullopt) << "nothing selected";
  EXPECT_EQ(*ports.clipboard()->read_text(), "earlier");
}

TEST_F(DesktopX11Test, SelectionOwnedByAnotherApplicationIsRead) {
  install_ports();
  ChildProcess entry({tool("text_entry_window"), "Copy Source"}, x.env(), true);
  start_entry(entry);
  entry.write_line("select " + hex("from gtk"));
  ASSERT_TRUE(expect_line(entry, "selected"));
  // No earlier text: the clipboard is left with what the copy put there.
  auto sel = get_selected_text_cmd(ports, main);
  ASSERT_TRUE(sel) << sel.error();
  EXPECT_EQ(*sel, std::optional<std::string>("from gtk"));
  auto now = ports.clipboard()->read_text();
  ASSERT_TRUE(now) << now.error();
  EXPECT_EQ(*now, "from gtk") << "read from the entry window, which owns the clipboard now";
}

// Decoded PNG size and colour type.
struct PngInfo {
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0;
};

PngInfo png_info(const std::string& bytes) {
  PngInfo info;
  if (bytes.size() < 33 || bytes.compare(1, 3, "PNG") != 0) return info;
  auto be32 = [&](std::size_t at) {
    return (static_cast<png_uint_32>(static_cast<unsigned char>(bytes[at])) << 24) |
           (static_cast<png_uint_32>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (static_cast<png_uint_32>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
           static_cast<png_uint_32>(static_cast<unsigned char>(bytes[at + 3]));
  };
  info.width = be32(16);
  info.height = be32(20);
  info.bit_depth = static_cast<unsigned char>(bytes[24]);
  info.color_type = static_cast<unsigned char>(bytes[25]);
  return info;
}

std::string base64_decode(const std::string& s) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (char c : s) {
    if (c == '=') break;
    buf = (buf << 6) | static_cast<unsigned>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buf >> bits) & 0xFF);
    }
  }
  return out;
}

class ScreenshotX11Test : public ::testing::Test {
 protected:
  XSession x{XSession::Options{2560, 1024, false}};
};

TEST_F(ScreenshotX11Test, ShotIsTheMonitorUnderTheCursor) {
  ASSERT_EQ(x.run({"xrandr", "--setmonitor", "left", "1280/338x1024/270+0+0", "screen"}), 0);
  ASSERT_EQ(x.run({"xrandr", "--setmonitor", "right", "1280/338x800/211+1280+0", "none"}), 0);
  auto ws = port::native::open_x11_window_system(x.display());
  ASSERT_TRUE(ws);
  port::Ports ports;
  ports.set_window_system(ws);
  ports.set_screen_capture(port::native::open_x11_screen_capture());
  ASSERT_TRUE(testing::wait_until([&] { return ws->monitors().size() == 2; }, 5s));

  struct Case {
    int x, y;
    png_uint_32 w, h;
  } cases[] = {{1500, 100, 1280, 800}, {100, 900, 1280, 1024}};
  for (const auto& c : cases) {
    ASSERT_EQ(x.run({"xdotool", "mousemove", std::to_string(c.x), std::to_string(c.y)}), 0);
    ASSERT_TRUE(testing::wait_until(
        [&] {
          return ws->cursor_position() == port::ScreenPoint{c.x, c.y};
        },
        5s));
    auto b64 = take_screenshot_cmd(ports);
    ASSERT_TRUE(b64) << b64.error();
    EXPECT_EQ(b64->size() % 4, 0u) << "padded base64";
    auto info = png_info(base64_decode(*b64));
    EXPECT_EQ(info.width, c.w) << c.x;
    EXPECT_EQ(info.height, c.h) << c.x;
    EXPECT_EQ(info.bit_depth, 8);
    EXPECT_EQ(info.color_type, PNG_COLOR_TYPE_RGBA);
  }
}

// A top-level window of this very process with `title`, mapped.
class OwnWindow {
 public:
  OwnWindow(const std::string& display, const std::string& title) {
    d_ = XOpenDisplay(display.c_str());
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 200, 100, 0, 0, 0);
    XStoreName(d_, w_, title.c_str());
    long pid = ::getpid();
    XChangeProperty(d_, w_, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(d_, w_);
    XSync(d_, False);
  }
  ~OwnWindow() {
    XDestroyWindow(d_, w_);
    XCloseDisplay(d_);
  }
  Window id() const { return w_; }

 private:
  Display* d_;
  Window w_;
};

TEST_F(DesktopX11Test, TitleLookupIgnoresAnotherProcesssWindowAboveOurs) {
  install_ports();
  auto ws = ports.window_system();
  OwnWindow ours(x.display(), "Talvoruna Island");
  ASSERT_TRUE(testing::wait_until(
      [&] { return find_own_window_by_title(ports, "Talvoruna Island") == ours.id(); }, 10s));

  {
    ChildProcess other({tool("text_entry_window"), "Talvoruna Island"}, x.env(), true);
    port::WindowId theirs = start_entry(other);
    ASSERT_TRUE(testing::wait_until(
        [&] { return ws->find_window_by_title("Talvoruna Island") == theirs; }, 10s));
    EXPECT_EQ(find_own_window_by_title(ports, "Talvoruna Island"), std::nullopt);
    set_capture_excluded(ports, "Talvoruna Island", true);
    EXPECT_EQ(log().find("[capture]"), std::string::npos) << "not ours: nothing done";

    // The other process is in front.
    EXPECT_EQ(foreground_process_name(ports), "text_entry_window");
    auto pairs = read_foreground_title(ports);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0],
              std::make_pair(std::string("text_entry_window"), std::string("Talvoruna Island")));
    auto described = describe_foreground_window(ports);
    EXPECT_NE(described, "nothing");
    EXPECT_EQ(described.find("(ours)"), std::string::npos);
    EXPECT_NE(log().find("[agent] text box has the keyboard"), std::string::npos);
  }
  ASSERT_TRUE(testing::wait_until(
      [&] { return find_own_window_by_title(ports, "Talvoruna Island") == ours.id(); }, 10s));
  set_capture_excluded(ports, "Talvoruna Island", true);
  EXPECT_NE(log().find("[capture] 'Talvoruna Island' could not be hidden from capture"),
            std::string::npos);
}

}  // namespace
}  // namespace tv
