// Every key-driven press goes through route_press: it is numbered, logged
// and queued for the one "recording-controller" thread, which runs the
// start and stop steps one at a time in the order of the presses. A press
// that waited more than 2 s behind a stuck step is dropped (unless it stops
// a running recording). The "controller-watchdog" thread tells the user,
// once per press, about a step that has run for 5 s or more.
//
// In the assistant mode with a call-type agent mode the key means "start or
// stop listening to the call": route_press asks the pages instead.
//
// Threads: route_press from any producer thread (key events, shortcut
// callbacks, the floating button, the ten-minute timer); it only reads
// flags and settings, logs two lines and queues. Both threads come into
// being with the first press that needs them and end with stop().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "bridge/page_events.h"
#include "dictation/press_events.h"
#include "runtime/channel.h"
#include "runtime/clock.h"

namespace tv::dictation {

// The four step handlers the controller runs (the recording steps).
class StepHandlers {
 public:
  virtual ~StepHandlers() = default;
  virtual void handle_toggle_press(std::uint64_t press) = 0;
  virtual void handle_push_to_talk_start(std::uint64_t press) = 0;
  virtual void handle_push_to_talk_stop(std::uint64_t press) = 0;
  virtual void handle_max_length_stop(std::uint64_t press, std::uint64_t recording) = 0;
};

struct ControllerEnv {
  const Clock* clock = nullptr;  // null: the real clock
  std::function<void(std::string_view)> log;
  std::function<void(std::string_view title, std::string_view body)> notify;
  // Whether the system denies the program the microphone.
  std::function<bool()> mic_denied;
  // Whether the settings describe a call mode, and "app={} agent={}".
  std::function<std::pair<bool, std::string>()> describe_modes;
  std::function<void()> show_island;
  bridge::EmitEvent emit_all;
  // Tests: make the controller thread fail to start (inline mode).
  bool refuse_controller_thread = false;
};

inline constexpr auto kStalePress = std::chrono::seconds(2);
inline constexpr std::uint64_t kStuckAfterMs = 5000;
inline constexpr const char* kStuckTitle = "Talvoruna isn't responding";
inline constexpr const char* kStuckBody =
    "Your recording is saved. If dictation doesn't come back in a moment, quit and reopen "
    "Talvoruna.";

// True on the thread "recording-controller" (the stop step's tail needs it).
bool on_recording_controller_thread();

class RecordingController {
 public:
  RecordingController(std::shared_ptr<DictationFlags> flags, ControllerEnv env,
                      StepHandlers& steps);
  ~RecordingController();
  RecordingController(const RecordingController&) = delete;
  RecordingController& operator=(const RecordingController&) = delete;

  void route_press(PressKind kind, PressSource source);

  // Ends both threads (a step still running is waited for).
  void stop();

  // Whether the controller thread runs (false before the first press and
  // in inline mode).
  bool controller_running() const;
  std::uint64_t last_press_number() const { return press_counter_.load(); }

 private:
  void log(const std::string& line) const;
  void run_step(const PressEvent& ev);
  void run_controller(std::stop_token stop);
  void run_watchdog(std::stop_token stop);
  std::uint64_t millis_since_epoch() const;

  std::shared_ptr<DictationFlags> flags_;
  ControllerEnv env_;
  const Clock* clock_;
  StepHandlers& steps_;
  const SteadyTime epoch_;

  std::atomic<std::uint64_t> press_counter_{0};
  std::atomic<std::uint64_t> step_started_ms_{0};
  std::atomic<std::uint64_t> step_press_number_{0};

  std::once_flag started_;
  std::mutex sender_mu_;
  std::shared_ptr<Channel<PressEvent>> channel_;  // null: inline mode
  std::jthread controller_;
  std::jthread watchdog_;
};

}  // namespace tv::dictation
