/*
 * Holds the waiting, ownership and time rules of a running call. The slot hands out shared
 * references, so a session taken out of it lives on until its last user lets go, and only then are
 * its capture threads stopped and joined.
 */
#include "call/call_session.h"

#include "call/recording_join.h"

namespace tv::call {

std::optional<std::uint64_t> ChangeSignal::wait_change(std::uint64_t seen, SteadyTime deadline,
                                                       const Clock& clock, std::stop_token stop) {
  std::unique_lock lock(mu_);
  // The value is compared before the deadline, so a change that has already happened is answered
  // even when time is up.
  while (value_.load() == seen) {
    if (stop.stop_requested() || clock.now() >= deadline) return std::nullopt;
    // Waits in slices because the deadline belongs to `clock`, which may not run with real time;
    // each pass asks it again.
    cv_.wait_for(lock, stop, clock.real_wait_slice(deadline),
                 [&] { return value_.load() != seen; });
  }
  return value_.load();
}

std::string_view end_reason_text(EndReason reason) {
  return reason == EndReason::SessionGone ? "session-gone" : "signed-out";
}

CallSession::~CallSession() {
  // Raised before the joins, which would otherwise wait for threads nobody told to end. A capture
  // thread may itself drop the last reference; it can't join itself, so it is detached.
  capture_stop->store(true);
  for (auto& t : capture.threads)
    if (t.joinable() && t.get_id() != std::this_thread::get_id())
      t.join();
    else if (t.joinable())
      t.detach();
}

std::shared_ptr<CallSession> CallSlot::current() const {
  std::lock_guard lock(mu_);
  return session_;
}

void CallSlot::store(std::shared_ptr<CallSession> session) {
  // Declared outside the locked block so that a replaced session, whose destructor may join
  // threads, is released after the lock.
  std::shared_ptr<CallSession> old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(session_, std::move(session));
  }
}

std::shared_ptr<CallSession> CallSlot::take() {
  std::lock_guard lock(mu_);
  return std::exchange(session_, nullptr);
}

std::optional<LiveRecording> CallSlot::live_recording() const {
  auto s = current();
  if (!s) return std::nullopt;
  return LiveRecording{s->id, s->recording_id};
}

std::uint64_t unix_ms(SystemTime t) {
  const auto since = t.time_since_epoch();
  if (since < SystemTime::duration::zero()) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t now_unix_ms(const Clock& clock) { return unix_ms(clock.system_now()); }

tv::LiveCallInfo snapshot_live_info(const CallSession& s) {
  const Clock& clock = *s.app.clock;
  const auto mono = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - s.start_instant);
  std::uint64_t secs = mono.count() > 0 ? static_cast<std::uint64_t>(mono.count()) : 0;
  const SystemTime wall_now = clock.system_now();
  if (wall_now >= s.start_time) {
    const auto wall = std::chrono::duration_cast<std::chrono::seconds>(wall_now - s.start_time);
    secs = std::max(secs, static_cast<std::uint64_t>(wall.count()));
  }
  return tv::LiveCallInfo{s.id, s.mode, secs};
}

std::string_view side_text(SpeakerSide side) { return side == SpeakerSide::You ? "you" : "them"; }

tv::SpeakerSide payload_side(SpeakerSide side) {
  return side == SpeakerSide::You ? tv::SpeakerSide::You : tv::SpeakerSide::Them;
}

}  // namespace tv::call
