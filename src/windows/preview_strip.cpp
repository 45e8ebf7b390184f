/*
 * Turns dictation progress into page events and window calls, carried to the main thread. There
 * the window is looked up just before use, so a missing strip makes each call do nothing.
 * show_listening resets the page and shows the window, send() only feeds the page, and finish()
 * hides the window from a timer.
 */
#include "windows/preview_strip.h"

#include "shell/shell_events.h"

#include <nlohmann/json.hpp>

#include "runtime/main_thread.h"
#include "runtime/strict_json.h"
#include "windows/shell_window_ops.h"

namespace tv::app {

namespace {

// An unknown word counts as listening, so "listening" itself needs no test.
PreviewState preview_state(const std::string& state) {
  if (state == "finishing") return PreviewState::Finishing;
  if (state == "done") return PreviewState::Done;
  if (state == "error") return PreviewState::Error;
  return PreviewState::Listening;
}

}  // namespace

ShellPreviewStrip::ShellPreviewStrip(Host host, std::shared_ptr<ShellTimers> timers)
    : host_(host), timers_(std::move(timers)) {}

void ShellPreviewStrip::send(PreviewUpdate update) {
  // The update moves into the task, which may run after send() has returned.
  host_.main.run_or_post([this, update = std::move(update)] {
    if (host_.windows.has_window(kPreviewLabel))
      emit_to(host_.pages, kPreviewLabel, kDictationPreviewEvent, update);
  });
}

void ShellPreviewStrip::show_listening() {
  host_.main.run_or_post([this] {
    if (!host_.windows.has_window(kPreviewLabel)) return;
    // The empty update goes first, so the previous dictation's text is cleared before the strip
    // appears.
    emit_to(host_.pages, kPreviewLabel, kDictationPreviewEvent, PreviewUpdate{});
    (void)host_.layout.set_ignore_cursor_events(kPreviewLabel, true);
    keep_above_and_show(host_.windows, host_.layout, kPreviewLabel);
  });
}

void ShellPreviewStrip::update_text(const std::string& final_text, const std::string& partial,
                                    const std::string& state) {
  send(PreviewUpdate{final_text, partial, preview_state(state), std::nullopt});
}

void ShellPreviewStrip::show_error(const std::string& message) {
  send(PreviewUpdate{"", "", PreviewState::Error, message});
}

void ShellPreviewStrip::finish(std::uint32_t delay_ms) {
  timers_->after(Millis(delay_ms), [this] {
    if (host_.windows.has_window(kPreviewLabel)) (void)host_.windows.hide(kPreviewLabel);
  });
}

}  // namespace tv::app
