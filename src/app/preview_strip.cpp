/*
 * Turns calls from the dictation side into JSON events and window actions. Text and errors go
 * through send(), which carries them to the main thread and drops them when the preview window
 * does not exist. show_listening() also brings the window up, and finish() hides it through the
 * timers.
 */
#include "app/preview_strip.h"

#include <nlohmann/json.hpp>

#include "app/shell_window_ops.h"
#include "runtime/main_thread.h"
#include "runtime/strict_json.h"

namespace tv::app {

std::string preview_payload(const std::string& final_text, const std::string& partial,
                            const std::string& state, const std::string* message) {
  json::Json j = json::Json::object();
  j["final"] = final_text;
  j["partial"] = partial;
  j["state"] = state;
  if (message) j["message"] = *message;
  return j.dump();
}

ShellPreviewStrip::ShellPreviewStrip(Host host, std::shared_ptr<ShellTimers> timers)
    : host_(host), timers_(std::move(timers)) {}

void ShellPreviewStrip::send(const std::string& payload_json) {
  // The payload is captured by value because the task may run after the caller's string is gone.
  run_on_main_or_now([this, payload_json] {
    if (host_.windows.has_window(kPreviewLabel)) {
      emit_to(host_.pages, kPreviewLabel, "dictation-preview", payload_json);
    }
  });
}

void ShellPreviewStrip::show_listening() {
  run_on_main_or_now([this] {
    if (!host_.windows.has_window(kPreviewLabel)) return;
    // The empty texts go out before the window is shown, so it does not come up with the previous
    // dictation's words.
    emit_to(host_.pages, kPreviewLabel, "dictation-preview", preview_payload("", "", "listening"));
    (void)host_.layout.set_ignore_cursor_events(kPreviewLabel, true);
    keep_above_and_show(host_.windows, host_.layout, kPreviewLabel);
  });
}

void ShellPreviewStrip::update_text(const std::string& final_text, const std::string& partial,
                                    const std::string& state) {
  send(preview_payload(final_text, partial, state));
}

void ShellPreviewStrip::show_error(const std::string& message) {
  send(preview_payload("", "", "error", &message));
}

void ShellPreviewStrip::finish(std::uint32_t delay_ms) {
  timers_->after(Millis(delay_ms), [this] {
    // Looked up when the timer fires, since the window can go away during the delay.
    if (host_.windows.has_window(kPreviewLabel)) (void)host_.windows.hide(kPreviewLabel);
  });
}

}  // namespace tv::app
