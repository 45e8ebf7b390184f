// The held dictation: the one recording whose transcription could not be
// had for a reason that may pass (offline, service trouble, signed out, a
// 403). It waits in a slot in memory (never on disk), a retry task sends it
// again with growing pauses, and the user's next dictation press acts on it:
// a text that came in the background is copied (never pasted) at the press.
//
// Threads: every call may come from any thread; the slot has one lock, held
// only to copy or replace it. Each retry task runs on a thread of its own
// ("held-retry"); at most one try runs at a time in the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "dictation/detached_tasks.h"
#include "dictation/dictation_env.h"
#include "runtime/wake_signal.h"

namespace tv::bridge {
class CommandSink;
}

namespace tv::dictation {

struct HeldSlot {
  HeldPhase phase = HeldPhase::None;
  std::optional<HeldRecording> record;  // in every phase but none
  std::optional<GateReason> why;        // waiting only
  std::string text;                     // ready only
};

struct HeldPress {};
struct HeldLater {};
struct HeldTranscribed {
  std::string text;
};
struct HeldFailed {
  GateReason reason;
};
struct HeldDiscard {};
using HeldAction = std::variant<HeldPress, HeldLater, HeldTranscribed, HeldFailed, HeldDiscard>;

// "idle", "waiting", "sending", "ready".
std::string_view held_phase_log_name(HeldPhase phase);
// The pause before a try in the waiting phase.
std::chrono::seconds held_retry_pause(GateReason reason, std::uint32_t attempt);

struct HeldEnv {
  // What sends the queue's bookkeeping: 403 hold-back and the pending count.
  std::function<void()> clear_refusal_holdback;
  std::function<void()> emit_pending_changed;
  // Copies (never pastes) the text; default deliver_dictation_text(held).
  std::function<void(const std::string& text, std::uint64_t rec_number)> deliver;
};

class HeldDictationSlot final : public HeldDictation,
                                public std::enable_shared_from_this<HeldDictationSlot> {
 public:
  HeldDictationSlot(DictationEnv env, HeldEnv held_env);
  ~HeldDictationSlot() override;

  bool handle_press_for_held(std::uint64_t press) override;
  void hold_recording(HeldRecording recording, GateReason reason) override;
  std::string held_reason_text(GateReason reason) const override;

  // A text that came in the background for a recording the user never had
  // (one held in memory): the slot holds it ready, and the next press
  // copies it, as it does a held dictation's text.
  void offer_text(HeldRecording recording, std::string text);
  void apply_held_action(HeldAction action);
  HeldState serialize_held_state();
  HeldSlot snapshot_held();
  bool is_held_path(const std::filesystem::path& path);
  bool has_held_recording();
  void emit_held_changed();

  // held_state_cmd and held_later_cmd, with today's registry.
  void register_commands(bridge::CommandSink& sink);
  // Ends every retry task at its next wait and waits for them.
  void stop();

 private:
  struct TrySent {
    std::string text;
  };
  struct TryFailed {
    GateReason reason;
  };
  struct TryNotRetryable {
    std::string sentence;
  };
  struct TryBusy {};
  using TryOutcome = std::variant<TrySent, TryFailed, TryNotRetryable, TryBusy>;

  void run_held_retry(std::uint64_t generation, std::stop_token stop);
  TryOutcome try_once(const HeldRecording& record);
  void log(const std::string& line) const;
  void emit(const port::EventMessage& message) const;

  DictationEnv env_;
  HeldEnv held_env_;
  const Clock& clock_;
  std::mutex mu_;
  HeldSlot slot_;
  WakeSignal held_wake_;
  std::atomic<std::uint64_t> held_generation_{0};
  std::atomic<bool> held_send_active_{false};
  DetachedTasks tasks_;
};

}  // namespace tv::dictation
