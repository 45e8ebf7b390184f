// The live dictation strip: shown when a live dictation starts, fed the
// words as they arrive, then the final text or an error, hidden after a
// delay. Its page renders whatever the last "dictation-preview" event
// carried; clicks pass through it to the windows below.
//
// Threads: any (the dictation controller, the live session, the delivery
// task); window work is carried to the main thread and never waited for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "shell/shell_timers.h"

#include "config/event_payloads.h"
#include "dictation/dictation_seams.h"
#include "port/host_windows.h"
#include "port/page_host.h"
#include "port/window_layout.h"
#include "runtime/main_thread.h"

namespace tv::app {

inline constexpr const char* kPreviewLabel = "preview";

class ShellPreviewStrip final : public dictation::PreviewStrip {
 public:
  // The window host's roles it calls (main thread, like the host).
  struct Host {
    port::Windows& windows;
    port::WindowLayout& layout;
    port::PageHost& pages;
    MainRunner& main;  // the main thread, where the host is called
  };

  ShellPreviewStrip(Host host, std::shared_ptr<ShellTimers> timers);

  void show_listening() override;
  // `state`: "listening", "finishing" or "done".
  void update_text(const std::string& final_text, const std::string& partial,
                   const std::string& state) override;
  void show_error(const std::string& message) override;
  // Hides the strip `delay_ms` later; a hide is never called off, also when
  // a newer dictation has shown the strip since.
  void finish(std::uint32_t delay_ms) override;

 private:
  void send(PreviewUpdate update);

  Host host_;
  std::shared_ptr<ShellTimers> timers_;
};

}  // namespace tv::app
