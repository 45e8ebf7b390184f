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

#include "app/shell_timers.h"
#include "dictation/dictation_seams.h"
#include "port/host_windows.h"
#include "port/page_host.h"
#include "port/window_layout.h"

namespace tv::app {

inline constexpr const char* kPreviewLabel = "preview";

class ShellPreviewStrip final : public dictation::PreviewStrip {
 public:
  // The window host's roles it calls (main thread, like the host).
  struct Host {
    port::Windows& windows;
    port::WindowLayout& layout;
    port::PageHost& pages;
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
  void send(const std::string& payload_json);

  Host host_;
  std::shared_ptr<ShellTimers> timers_;
};

// The "dictation-preview" payload: final, partial, state and, only when
// given, message.
std::string preview_payload(const std::string& final_text, const std::string& partial,
                            const std::string& state, const std::string* message = nullptr);

}  // namespace tv::app
