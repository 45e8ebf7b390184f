// A running call: one CallSession shared by reference counting between the
// command that started it, its two capture threads, its tasks and every
// command that asks about it, and the slot that holds the one call of the
// process while it runs.
//
// Threads: members that never change after the build are read without a
// lock; every mutable list or map has its own lock (Guarded) and flags and
// counters are atomics. No code holds two of a session's locks at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>  // the session holds JSON values (context, queued lines)
#include "call/call_app.h"

#include "call/call_recording.h"
#include "call/call_seams.h"
#include "call/recording_join.h"
#include "config/event_payloads.h"
#include "net/http_client.h"
#include "runtime/secret_text.h"
#include "runtime/strict_json.h"
#include "runtime/wake_signal.h"

namespace tv::call {

// A value behind its own lock.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  template <class F>
  auto with(F&& fn) {
    std::lock_guard lock(mu_);
    return fn(value_);
  }
  template <class F>
  auto with(F&& fn) const {
    std::lock_guard lock(mu_);
    return fn(value_);
  }
  T copy() const {
    std::lock_guard lock(mu_);
    return value_;
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

// A counter whose every change its subscribers see: each remembers the last
// value it acted on and waits for a different one.
class ChangeSignal {
 public:
  std::uint64_t value() const { return value_.load(); }
  void raise() {
    std::vector<std::shared_ptr<WakeSignal>> listeners;
    {
      std::lock_guard lock(mu_);
      value_.fetch_add(1);
      std::erase_if(listeners_, [](const auto& w) { return w.expired(); });
      for (const auto& w : listeners_)
        if (auto l = w.lock()) listeners.push_back(std::move(l));
    }
    cv_.notify_all();
    for (const auto& l : listeners) l->notify();
  }
  // Raised after every raise() while the listener lives.
  void add_listener(std::weak_ptr<WakeSignal> listener) {
    std::lock_guard lock(mu_);
    listeners_.push_back(std::move(listener));
  }
  // The new value once it differs from `seen`; nothing at the deadline or
  // on a stop request.
  std::optional<std::uint64_t> wait_change(std::uint64_t seen, SteadyTime deadline,
                                           const Clock& clock, std::stop_token stop = {});

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::atomic<std::uint64_t> value_{0};
  std::vector<std::weak_ptr<WakeSignal>> listeners_;
};

// Why the program ends a call by itself.
enum class EndReason { SessionGone, SignedOut };
std::string_view end_reason_text(EndReason reason);  // "session-gone", "signed-out"

struct TranscriptLine {
  std::string text;
  std::optional<std::string> label;
  SpeakerSide side = SpeakerSide::You;
  SteadyTime at{};
};

inline constexpr std::size_t kRecentLines = 24;
inline constexpr std::size_t kRecentThemTexts = 20;

// The capture threads of a call. They are never joined while the call
// runs; the session joins them when it goes (after its stop has raised
// capture_stop, so they have ended or end within one pass).
struct CallCaptureThreads {
  std::vector<std::jthread> threads;
};

class CallSession {
 public:
  CallApp app;
  std::string id;
  std::string mode;
  std::string api_base;
  SecretText token;
  std::shared_ptr<const http::Client> http;
  SteadyTime start_instant{};
  SystemTime start_time{};
  json::Json stt_context;
  std::shared_ptr<std::atomic<bool>> capture_stop = std::make_shared<std::atomic<bool>>(false);
  ChangeSignal finalize_signal;
  Guarded<std::deque<std::pair<SteadyTime, std::string>>> recent_them_texts;
  Guarded<std::string> partial_them, partial_you;
  Guarded<std::deque<TranscriptLine>> recent_lines;
  // The label each merge took away and the one its lines carry now. A
  // line's name can be settled just before a merge and the line stored just
  // after it; so it is only ever touched under recent_lines' lock, in the
  // same hold that stores a line or relabels the stored ones.
  std::map<std::string, std::string> merged_labels;
  Guarded<std::optional<std::pair<SteadyTime, std::uint64_t>>> last_answer_request;
  Guarded<std::deque<json::Json>> pending_lines;
  std::atomic<std::uint64_t> lines_in_flight{0};
  std::shared_ptr<CallRecording> recording;
  Guarded<std::map<std::string, std::string>> speaker_names;
  std::atomic<std::uint64_t> last_contact_ms{0};
  // The same moment on the monotonic clock (its ticks), for the heartbeat's
  // gate; kNoContact until the first accepted batch.
  static constexpr std::int64_t kNoContact = INT64_MIN;
  std::atomic<std::int64_t> last_contact_ticks{kNoContact};
  std::shared_ptr<CallVoice> voice;
  std::atomic<std::uint32_t> heard_them{0}, heard_you{0};
  std::uint32_t speaker_part = 0;
  std::atomic<bool> connected_them{false}, connected_you{false};
  std::atomic<bool> answer_in_progress{false};
  std::atomic<bool> line_sender_running{false};
  Guarded<std::optional<EndReason>> end_reason;
  std::atomic<bool> contact_lost{false};
  std::atomic<bool> meet_captions{false};
  // Set by the first relabel of this call that the service did not take.
  std::atomic<bool> relabel_failed{false};

  // The session itself, for tasks it starts (set when it is built).
  std::weak_ptr<CallSession> self;
  // Where the call's lines and its stop go (the live-channel tasks).
  std::shared_ptr<CallTasks> tasks;
  // The id of the recording folder ("{session}" or "{session}-{n}").
  std::string recording_id;
  CallCaptureThreads capture;

  CallSession() = default;
  ~CallSession();
  CallSession(const CallSession&) = delete;
  CallSession& operator=(const CallSession&) = delete;

  std::atomic<std::uint32_t>& heard(SpeakerSide side) {
    return side == SpeakerSide::You ? heard_you : heard_them;
  }
  Guarded<std::string>& partial(SpeakerSide side) {
    return side == SpeakerSide::You ? partial_you : partial_them;
  }
  std::atomic<bool>& connected(SpeakerSide side) {
    return side == SpeakerSide::You ? connected_you : connected_them;
  }
};

// The process's one running call, behind one lock held only to copy,
// store or take the reference.
class CallSlot {
 public:
  std::shared_ptr<CallSession> current() const;
  // Stores the session, releasing one still there.
  void store(std::shared_ptr<CallSession> session);
  // Takes the session out, leaving none.
  std::shared_ptr<CallSession> take();
  // The running call's recording, for the start-up recovery of recordings.
  std::optional<LiveRecording> live_recording() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<CallSession> session_;
};

// Unix milliseconds of `t` (0 before 1970): whole seconds × 1000 plus the
// sub-second part in whole milliseconds.
std::uint64_t unix_ms(SystemTime t);
std::uint64_t now_unix_ms(const Clock& clock = real_clock());

// Id, mode and the whole seconds since the call started: the larger of the
// wall-clock and the monotonic measure (the monotonic alone when the wall
// clock reads a time before the start).
tv::LiveCallInfo snapshot_live_info(const CallSession& session);

// The text form the events and logs use of a side.
std::string_view side_text(SpeakerSide side);  // "you", "them"
tv::SpeakerSide payload_side(SpeakerSide side);

}  // namespace tv::call
