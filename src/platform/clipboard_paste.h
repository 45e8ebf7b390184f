// Text into and out of the application the user works in, through the
// clipboard and simulated Ctrl+V / Ctrl+C, and the screenshot of the monitor
// under the cursor for the agent panel.
#pragma once

#include <optional>
#include <string>

#include "port/ports.h"
#include "runtime/clock.h"
#include "runtime/main_thread.h"
#include "runtime/result.h"

namespace tv {

inline constexpr const char* kSetClipboardFailed = "Failed to set clipboard text";

// Replaces the clipboard's content with `text`. The clipboard's own reason
// stays behind the one sentence kSetClipboardFailed.
Status set_clipboard_text(port::Ports& ports, const std::string& text);

// Runs the paste keys: wait 100 ms; Control down; 20 ms; v down; 20 ms;
// v up; 20 ms; Control up. The only error is a simulator that cannot be made.
// Runs on the main thread and blocks it for about 160 ms; the clipboard's
// owner thread keeps answering the target application meanwhile.
Status send_paste_keys(port::Ports& ports, const Clock& clock = real_clock());

// Reads the selection of the application in front by a simulated Ctrl+C,
// putting the clipboard's earlier text back afterwards. Nothing when the
// copied text is empty or only white space. Main thread, about 210 ms.
Result<std::optional<std::string>> copy_selected_text(port::Ports& ports,
                                                      const Clock& clock = real_clock());

// The page commands. Both hand the keys to `main`'s thread and wait for the
// answer on the calling (task) thread; `ports` must outlive the answer.
Result<std::optional<std::string>> get_selected_text_cmd(port::Ports& ports, MainRunner& main);
Status paste_text(port::Ports& ports, MainRunner& main, const std::string& text);

// The full monitor under the cursor (the primary one when the cursor is on
// none) as an 8-bit RGBA PNG with alpha 255.
Result<std::string> take_monitor_screenshot(port::Ports& ports);
// Its padded standard base64, or "Screenshot failed: {}".
Result<std::string> screenshot_base64(port::Ports& ports);
Result<std::string> take_screenshot_cmd(port::Ports& ports);

// The name of the application in front, or "Unknown".
std::string foreground_app_name(port::Ports& ports);
Result<std::string> get_active_app(port::Ports& ports);

}  // namespace tv
