/*
 * Moves text between this program and the application in front by pairing the clipboard with
 * simulated Control chords, and captures one monitor as a PNG. Pasting sets the clipboard on the
 * calling thread and then hands the keys to the main thread; copying does all its clipboard and
 * key work there. Desktop access goes through port::Ports, whose services may be absent, and each
 * absence becomes an error, a fallback or a skipped step.
 */
#include "platform/clipboard_paste.h"

#include <future>
#include <memory>

#include "platform/image_encoding.h"
#include "platform/window_queries.h"
#include "port/clipboard.h"
#include "port/keystrokes.h"
#include "port/screen_capture.h"
#include "port/window_system.h"
#include "runtime/assign_or_return.h"
#include "runtime/main_thread.h"
#include "runtime/text.h"

namespace tv {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kPasteLead{100};
constexpr milliseconds kKeyGap{20};
constexpr milliseconds kCopySettle{150};

// A missing keyboard source and a failed creation share one message prefix, so callers can pass
// the error on unchanged.
Result<std::unique_ptr<port::KeystrokeSimulator>> make_simulator(port::Ports& ports) {
  auto source = ports.keystroke_source();
  if (!source) return err("Failed to create the keystroke simulator: no keyboard");
  auto sim = source->create();
  if (!sim) return err("Failed to create the keystroke simulator: " + sim.error());
  return std::move(sim).value();
}

void pause(const Clock& clock, milliseconds d) { clock.sleep_for(d, {}); }

// Control down, then the key, then both up, with the fixed gaps. A key that
// cannot be sent is skipped and the sequence goes on.
void chord(port::KeystrokeSimulator& sim, char32_t c, const Clock& clock) {
  (void)sim.key_down(port::Key::control());
  pause(clock, kKeyGap);
  (void)sim.key_down(port::Key::typing(c));
  pause(clock, kKeyGap);
  (void)sim.key_up(port::Key::typing(c));
  pause(clock, kKeyGap);
  (void)sim.key_up(port::Key::control());
}

Result<std::string> read_clipboard(port::Ports& ports) {
  auto cb = ports.clipboard();
  if (!cb) return err("no clipboard");
  return cb->read_text();
}

// Best effort: a missing clipboard or a failed write is ignored, as emptying and restoring must
// not hide the result of the copy.
void write_clipboard(port::Ports& ports, const std::string& text) {
  if (auto cb = ports.clipboard()) (void)cb->write_text(text);
}

// Runs `fn` on the main thread and waits for its answer (inline when
// called there). A task the main loop drops without running closes the
// channel: `closed` is the answer then.
template <class R, class F>
R on_main_and_wait(MainRunner& main, F fn, const char* closed) {
  // A dropped task destroys its promise, and the waiting future reports that as std::future_error.
  // Caught here, it becomes an ordinary error result.
  try {
    return main.call(std::move(fn));
  } catch (const std::future_error&) {
    return err(closed);
  }
}

}  // namespace

Status set_clipboard_text(port::Ports& ports, const std::string& text) {
  auto cb = ports.clipboard();
  if (!cb || !cb->write_text(text)) return err(kSetClipboardFailed);
  return {};
}

Status send_paste_keys(port::Ports& ports, const Clock& clock) {
  TV_ASSIGN_OR_RETURN(auto sim, make_simulator(ports));
  pause(clock, kPasteLead);
  chord(*sim, U'v', clock);
  return {};
}

Result<std::optional<std::string>> copy_selected_text(port::Ports& ports, const Clock& clock) {
  auto before = read_clipboard(ports);
  // A clipboard that cannot be read, or holds no text, counts as empty, and then nothing is put
  // back later.
  std::string saved = before ? *before : std::string();
  // Emptied first so that a Ctrl+C with nothing selected reads back as empty and not as the
  // earlier text.
  write_clipboard(ports, "");
  auto sim = make_simulator(ports);
  if (!sim) {
    if (!saved.empty()) write_clipboard(ports, saved);
    return std::move(sim).take_error();
  }
  chord(**sim, U'c', clock);
  sim->reset();
  // The application in front handles the keys in its own time, so the copy is read only after this
  // wait.
  pause(clock, kCopySettle);
  auto copied = read_clipboard(ports);
  std::string text = copied ? *copied : std::string();
  // Restoring must follow the read, or it would overwrite the copy. Without earlier text, whatever
  // was copied stays on the clipboard.
  if (!saved.empty()) write_clipboard(ports, saved);
  if (text::is_blank(text)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}

Result<std::optional<std::string>> get_selected_text_cmd(port::Ports& ports, MainRunner& main) {
  return on_main_and_wait<Result<std::optional<std::string>>>(
      main, [&ports] { return copy_selected_text(ports); }, "Selection channel closed");
}

Status paste_text(port::Ports& ports, MainRunner& main, const std::string& text) {
  // Done before the hand-over, so the text stays on the clipboard even when the keys cannot be
  // sent.
  if (!set_clipboard_text(ports, text)) return err(kSetClipboardFailed);
  return on_main_and_wait<Status>(
      main, [&ports] { return send_paste_keys(ports); }, "Paste channel closed");
}

Result<std::string> take_monitor_screenshot(port::Ports& ports) {
  auto ws = ports.window_system();
  if (!ws) return err("couldn't find the screen");
  // An unknown cursor position counts as (0, 0).
  port::ScreenPoint cursor = ws->cursor_position().value_or(port::ScreenPoint{0, 0});
  auto monitors = ws->monitors();
  // Chosen in order: the monitor under the cursor, the primary one, the first listed. The pointer
  // refers into `monitors`, which must stay unchanged while it is used.
  const port::Monitor* chosen = nullptr;
  for (const auto& m : monitors)
    if (m.rect.contains(cursor.x, cursor.y)) {
      chosen = &m;
      break;
    }
  if (!chosen)
    for (const auto& m : monitors)
      if (m.primary) {
        chosen = &m;
        break;
      }
  if (!chosen && !monitors.empty()) chosen = &monitors.front();
  if (!chosen) return err("couldn't find the screen");
  const port::ScreenRect area = chosen->rect;
  const int width = area.right - area.left, height = area.bottom - area.top;
  if (width <= 0 || height <= 0) return err("empty screen");
  auto capture = ports.screen_capture();
  if (!capture) return err("the screen couldn't be read");
  auto pixels = capture->capture(area);
  // The encoder is given `width` and `height`, so the buffer must match them exactly: 40 by 30
  // needs 4800 bytes. The casts make the product a size_t computation instead of an int one.
  if (!pixels || pixels->width != width || pixels->height != height ||
      pixels->bgrx.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return err("the screen couldn't be read");
  std::vector<std::uint8_t>& px = pixels->bgrx;
  // Turns BGRX into RGBA in place: 10, 20, 30, x becomes 30, 20, 10, 255. The fourth byte carries
  // no alpha, so it is set to opaque.
  for (std::size_t i = 0; i < px.size(); i += 4) {
    std::swap(px[i], px[i + 2]);
    px[i + 3] = 255;
  }
  return encode_png_rgba(px, width, height);
}

Result<std::string> screenshot_base64(port::Ports& ports) {
  auto png = take_monitor_screenshot(ports);
  if (!png) return err("Screenshot failed: " + png.error());
  return base64_encode(*png);
}

Result<std::string> take_screenshot_cmd(port::Ports& ports) { return screenshot_base64(ports); }

std::string foreground_app_name(port::Ports& ports) {
  return foreground_process_name(ports).value_or("Unknown");
}

Result<std::string> get_active_app(port::Ports& ports) { return foreground_app_name(ports); }

}  // namespace tv
