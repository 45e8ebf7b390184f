// The four step handlers the recording controller runs, the start guards,
// and the start and stop steps of a key-driven dictation: open the
// microphone; on the stop wait a 300 ms tail, stop it, throw away
// recordings under 1 s or without sound, keep the rest in the pending
// folder and start the delivery task.
//
// Threads: every member runs on the recording controller (or, in inline
// mode, on the press's thread); one at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "dictation/dictation_env.h"
#include "dictation/press_events.h"
#include "dictation/recording_controller.h"

namespace tv::dictation {

// Whether a sign-in token may be used now: a token of three dot-separated
// parts whose payload holds an integer "exp" counts as expired from that
// Unix second on; any other token counts as valid.
bool token_expired(std::string_view token, std::uint64_t now_secs);

class RecordingSteps final : public StepHandlers {
 public:
  RecordingSteps(std::shared_ptr<DictationFlags> flags, const DictationEnv& env);
  ~RecordingSteps() override;

  // Where the ten-minute limit sends its press (the controller's route_press).
  void set_route_press(std::function<void(PressKind, PressSource)> route);

  void handle_toggle_press(std::uint64_t press) override;
  void handle_push_to_talk_start(std::uint64_t press) override;
  void handle_push_to_talk_stop(std::uint64_t press) override;
  void handle_max_length_stop(std::uint64_t press, std::uint64_t recording) override;

  bool check_signed_in();
  void start_dictation_recording(std::uint64_t press);
  void stop_dictation_recording(std::uint64_t press);
  // The program quits: a recording that runs is stopped as its release
  // would stop it, without the tail, and kept on disk (its pending file, or
  // its journal when that cannot be saved) for the next launch to send;
  // nothing is uploaded now. Called once no step runs any more.
  void stop_for_quit();

 private:
  void log(const std::string& line) const;
  void emit(const port::EventMessage& message) const;
  void emit_error(const std::string& sentence) const;
  void start_guards(std::uint64_t press);
  // The ten-minute limit of recording `n`: a wait on the clock that the
  // stop of the recording (or a newer start) cancels.
  void arm_max_length_limit(std::uint64_t n);
  void cancel_max_length_limit();

  std::shared_ptr<DictationFlags> flags_;
  const DictationEnv& env_;
  const Clock& clock_;
  std::function<void(PressKind, PressSource)> route_;

  std::mutex started_mu_;
  std::optional<SteadyTime> recording_started_at_;
  std::mutex live_mu_;
  std::unique_ptr<LiveResult> live_result_slot_;
  bool quitting_ = false;
  std::mutex limit_mu_;
  std::shared_ptr<std::stop_source> limit_cancel_;
};

}  // namespace tv::dictation
