/*
 * These tests run the clipboard, keystroke and screenshot commands against a fake desktop and
 * check what reached it. The fake records key events with their times, holds the clipboard text
 * and lists monitors and windows, so a test sets its fields, calls a command and compares. Real
 * time passes in the key tests, which is why gaps are checked as lower bounds only. Two local
 * doubles cover what remains: a clipboard that logs the order of its calls and a main loop that
 * drops its tasks. Screenshots are decoded again, so the checks are on pixels and not on encoded
 * bytes.
 */
#include "platform/clipboard_paste.h"

#include <gtest/gtest.h>
#include <png.h>

#include "platform/image_encoding.h"
#include "port/testing/fake_desktop.h"
#include "runtime/main_thread.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using port::Key;

// A fresh fake desktop for each test.
class ClipboardPasteTest : public ::testing::Test, protected port::testing::FakeDesktop {
 protected:
  InlineRunner main_;
};

TEST_F(ClipboardPasteTest, PasteKeysAndTimings) {
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(paste_text(*ports, main_, ""));
  EXPECT_EQ(clip->text, "") << "an empty text still goes on the clipboard";
  ASSERT_EQ(keys->events.size(), 4u);
  const struct {
    bool down;
    Key::Kind kind;
  } want[] = {{true, Key::Kind::Control},
              {true, Key::Kind::Character},
              {false, Key::Kind::Character},
              {false, Key::Kind::Control}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(keys->events[i].down, want[i].down) << i;
    EXPECT_EQ(keys->events[i].kind, want[i].kind) << i;
  }
  EXPECT_EQ(keys->events[1].character, U'v');
  // `start` is taken before the clipboard is set, so this covers at least the 100 ms lead before
  // Control goes down.
  EXPECT_GE(keys->events[0].at - start, 100ms);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_GE(keys->events[i].at - keys->events[i - 1].at, 20ms);
}

TEST_F(ClipboardPasteTest, PasteErrors) {
  clip->fail_writes = true;
  auto r = paste_text(*ports, main_, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to set clipboard text");
  // paste_text returns before the hand-over when the clipboard refuses the text; sending keys then
  // would paste whatever was there before.
  EXPECT_TRUE(keys->events.empty());

  clip->fail_writes = false;
  keys->create_error = "cannot open display :42";
  r = paste_text(*ports, main_, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to create the keystroke simulator: cannot open display :42");
  EXPECT_EQ(clip->text, "x") << "the text stays on the clipboard";
}

TEST_F(ClipboardPasteTest, SelectedTextRestoresTheEarlierText) {
  // `before` is the clipboard's text at the start, `selection` what the simulated copy yields,
  // `want` the answer and `after` the text left on the clipboard. The leading blanks of "  picked"
  // are kept, since blankness is tested but nothing is trimmed. In the last row the ideographic
  // space U+3000 counts as blank too, and with no earlier text to restore the copied blanks
  // remain.
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::optional<std::string> selection;
    std::optional<std::string> want;
    std::optional<std::string> after;
  } cases[] = {
      {"selection over text", "earlier", "  picked", "  picked", "earlier"},
      {"nothing selected, text before", "earlier", std::nullopt, std::nullopt, "earlier"},
      {"nothing selected, no text before", std::nullopt, std::nullopt, std::nullopt, ""},
      {"blanks only", std::nullopt, " \n\t\u3000", std::nullopt, " \n\t\u3000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clip->text = c.before;
    copy_gives(c.selection);
    // The fake lives through all rows, so the events of the row before must go for the count of
    // four to hold.
    keys->events.clear();
    auto r = get_selected_text_cmd(*ports, main_);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.want);
    EXPECT_EQ(clip->text, c.after);
    ASSERT_EQ(keys->events.size(), 4u);
    EXPECT_EQ(keys->events[1].character, U'c');
  }
}

// Notes when each read and write happens.
class TimedClipboard final : public port::Clipboard {
 public:
  struct Op {
    bool read;
    std::chrono::steady_clock::time_point at;
  };
  std::string text;
  std::vector<Op> ops;
  Result<std::string> read_text() override {
    ops.push_back({true, std::chrono::steady_clock::now()});
    return text;
  }
  Status write_text(const std::string& t) override {
    ops.push_back({false, std::chrono::steady_clock::now()});
    text = t;
    return {};
  }
};

TEST_F(ClipboardPasteTest, CopyKeysAndTimings) {
  auto timed = std::make_shared<TimedClipboard>();
  timed->text = "earlier";
  ports->set_clipboard(timed);
  // Plays the application in front: the copied text appears when "c" is released, after the
  // clipboard was emptied and before it is read again.
  keys->on_key = [&](const port::testing::KeyEvent& e) {
    if (!e.down && e.kind == Key::Kind::Character) timed->text = "picked";
  };
  auto r = copy_selected_text(*ports);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "picked");
  EXPECT_EQ(timed->text, "earlier");
  // Read the earlier text, empty the clipboard, keys, read the copy, put the earlier text back.
  ASSERT_EQ(timed->ops.size(), 4u);
  EXPECT_TRUE(timed->ops[0].read);
  EXPECT_FALSE(timed->ops[1].read);
  EXPECT_TRUE(timed->ops[2].read);
  EXPECT_FALSE(timed->ops[3].read);
  ASSERT_EQ(keys->events.size(), 4u);
  EXPECT_EQ(keys->events[0].kind, Key::Kind::Control);
  EXPECT_TRUE(keys->events[0].down);
  EXPECT_GE(keys->events[0].at, timed->ops[1].at) << "the clipboard is emptied first";
  for (std::size_t i = 1; i < 4; ++i) EXPECT_GE(keys->events[i].at - keys->events[i - 1].at, 20ms);
  // Event 3 is the release of Control, the last key, so the settling time is measured from the end
  // of the chord.
  EXPECT_GE(timed->ops[2].at - keys->events[3].at, 150ms) << "the copy settles before the read";
}

TEST_F(ClipboardPasteTest, SelectedTextWithoutSimulator) {
  keys->create_error = "no XTEST";
  clip->text = "earlier";
  auto r = copy_selected_text(*ports);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to create the keystroke simulator: no XTEST");
  EXPECT_EQ(clip->text, "earlier");
  // Without earlier text the clipboard is still emptied before the simulator is asked for, and the
  // error path has nothing to write back.
  clip->text.reset();
  ASSERT_FALSE(copy_selected_text(*ports));
  EXPECT_EQ(clip->text, "") << "emptied, nothing to put back";
}

// A main loop that has ended: it drops every task handed to it.
class EndedLoop final : public MainRunner {
 public:
  explicit EndedLoop(bool caller_is_main) : caller_is_main_(caller_is_main) {}
  // Letting the function go destroys the promise inside it, which is what wakes the waiting caller
  // with an error.
  void post(std::function<void()>) override {}
  bool on_main_thread() const override { return caller_is_main_; }

 private:
  bool caller_is_main_;
};

// The two runners differ only in what on_main_thread answers: elsewhere the task is posted and
// lost, while on the main thread the call runs inline and never reaches post.
TEST_F(ClipboardPasteTest, DroppedHandOverClosesTheChannel) {
  EndedLoop elsewhere(false);
  clip->text = "earlier";
  auto sel = get_selected_text_cmd(*ports, elsewhere);
  ASSERT_FALSE(sel);
  EXPECT_EQ(sel.error(), "Selection channel closed");
  auto pasted = paste_text(*ports, elsewhere, "x");
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error(), "Paste channel closed");
  EXPECT_EQ(clip->text, "x") << "set before the hand-over";
  EXPECT_TRUE(keys->events.empty());

  // On the main thread itself the keys run at once instead of waiting on the loop.
  EndedLoop on_main(true);
  ASSERT_TRUE(paste_text(*ports, on_main, "y"));
  EXPECT_EQ(keys->events.size(), 4u);
  copy_gives("picked");
  auto again = get_selected_text_cmd(*ports, on_main);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, "picked");
}

// Decodes a PNG from memory: width, height, colour type, bit depth, pixels.
struct Decoded {
  png_uint_32 w = 0, h = 0;
  int color = 0, depth = 0;
  std::vector<std::uint8_t> rgba;
};

Decoded decode_png(const std::string& bytes) {
  png_image img{};
  // libpng's simplified interface requires the version to be set before the first call and the
  // rest of the structure to be zero.
  img.version = PNG_IMAGE_VERSION;
  Decoded d;
  EXPECT_TRUE(png_image_begin_read_from_memory(&img, bytes.data(), bytes.size()));
  d.w = img.width, d.h = img.height;
  // Read before `format` is overwritten below, while it still describes the file. 6 is PNG's
  // colour type for RGB with alpha.
  d.color = (img.format & PNG_FORMAT_FLAG_COLOR) && (img.format & PNG_FORMAT_FLAG_ALPHA) ? 6 : 0;
  d.depth = 8;
  // Asks libpng to deliver RGBA whatever the file holds. It must come before PNG_IMAGE_SIZE, which
  // computes the buffer from this format.
  img.format = PNG_FORMAT_RGBA;
  d.rgba.resize(PNG_IMAGE_SIZE(img));
  // A row stride of 0 means tightly packed rows, which matches the buffer's size.
  EXPECT_TRUE(png_image_finish_read(&img, nullptr, d.rgba.data(), 0, nullptr));
  return d;
}

// Collects six bits per character and emits a byte whenever eight are there. For "Zg==", Z is 25
// and g is 32: 25 * 64 + 32 = 1632, shifted right by the 4 spare bits gives 102, "f". Those spare
// bits are dropped at the padding.
std::string base64_decode(const std::string& s) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (char c : s) {
    if (c == '=') break;
    auto v = alphabet.find(c);
    EXPECT_NE(v, std::string::npos) << c;
    buf = (buf << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buf >> bits) & 0xFF);
    }
  }
  return out;
}

TEST(ImageEncoding, Base64IsPaddedStandard) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  // The bytes FB FF split into 62, 63 and 60, so this pins "+" and "/", the two characters in
  // which the URL-safe alphabet differs.
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
}

TEST_F(ClipboardPasteTest, ScreenshotOfTheMonitorUnderTheCursor) {
  // A primary monitor of 40 by 30 with a shorter one of 24 by 20 to its right, which leaves an
  // area below the second that belongs to neither. The different sizes show in the PNG which
  // monitor was taken.
  ws->monitor_list = {{{0, 0, 40, 30}, true}, {{40, 0, 64, 20}, false}};
  struct Case {
    std::optional<port::ScreenPoint> cursor;
    port::ScreenRect want;
  } cases[] = {
      {port::ScreenPoint{50, 5}, {40, 0, 64, 20}},
      {port::ScreenPoint{50, 25}, {0, 0, 40, 30}},  // below the second: the primary
      {std::nullopt, {0, 0, 40, 30}},               // (0, 0)
  };
  for (const auto& c : cases) {
    ws->cursor = c.cursor;
    auto b64 = take_screenshot_cmd(*ports);
    ASSERT_TRUE(b64) << b64.error();
    EXPECT_EQ(screen->captured.back(), c.want);
    auto png = decode_png(base64_decode(*b64));
    EXPECT_EQ(png.w, static_cast<unsigned>(c.want.right - c.want.left));
    EXPECT_EQ(png.h, static_cast<unsigned>(c.want.bottom - c.want.top));
    ASSERT_GE(png.rgba.size(), 4u);
    // The captured bytes are in the order blue, green, red, so a first pixel of 30, 20, 10 shows
    // that red and blue were swapped, and 255 that alpha was filled in.
    EXPECT_EQ(png.rgba[0], 30);
    EXPECT_EQ(png.rgba[1], 20);
    EXPECT_EQ(png.rgba[2], 10);
    EXPECT_EQ(png.rgba[3], 255);
  }
}

TEST_F(ClipboardPasteTest, ScreenshotErrors) {
  ws->monitor_list = {};
  EXPECT_EQ(take_screenshot_cmd(*ports).error(), "Screenshot failed: couldn't find the screen");
  // A monitor without width is found and chosen but refused before any capture, hence a different
  // message from an empty list.
  ws->monitor_list = {{{0, 0, 0, 10}, true}};
  EXPECT_EQ(take_screenshot_cmd(*ports).error(), "Screenshot failed: empty screen");
  ws->monitor_list = {{{0, 0, 10, 10}, true}};
  screen->error = "XGetImage failed";
  // The capture's own reason is replaced by one fixed sentence and does not reach the caller.
  EXPECT_EQ(take_screenshot_cmd(*ports).error(), "Screenshot failed: the screen couldn't be read");
}

TEST_F(ClipboardPasteTest, ActiveAppFallsBackToUnknown) {
  EXPECT_EQ(*get_active_app(*ports), "Unknown");
  ws->windows = {{1, "t", "c"}};
  ws->foreground = 1;
  // The answer is the name of the process behind the window, not the "t" or "c" given to the
  // window itself.
  EXPECT_EQ(*get_active_app(*ports), "platform_test");
}

}  // namespace
}  // namespace tv
