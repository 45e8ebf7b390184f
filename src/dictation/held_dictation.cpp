/*
 * Keeps one dictation that could not be sent, or whose text came late, and moves it through the
 * phases none, waiting, sending and ready. hold_recording fills the slot and starts a retry task;
 * the task waits, sends the file with try_once and reports the outcome to apply_held_action, which
 * also takes the user's presses and the Later command. The slot is read and changed under mu_,
 * while events and delivery happen after the lock is let go. held_generation_ rises with each
 * newly held dictation, so the task of a replaced one ends by itself.
 */
#include "dictation/held_dictation.h"

#include <nlohmann/json.hpp>
#include <thread>

#include "bridge/command_dispatch.h"
#include "dictation/delivery_task.h"
#include "dictation/dictation_events.h"
#include "runtime/atomic_file.h"
#include "runtime/log.h"
#include "runtime/strict_json.h"
#include "runtime/text.h"
#include "runtime/threads.h"

namespace tv::dictation {

namespace fs = std::filesystem;
using namespace std::chrono;
using Kind = TranscribeError::Kind;

namespace {

// For log lines only: a path need not be valid UTF-8, so bad bytes are replaced and the result
// must not be used to open a file.
std::string file_name_of(const fs::path& p) { return text::lossy_utf8(p.filename().native()); }

}  // namespace

// Log wording only; the page's JSON calls the first phase "none", not "idle".
std::string_view held_phase_log_name(HeldPhase phase) {
  switch (phase) {
    case HeldPhase::None:
      return "idle";
    case HeldPhase::Waiting:
      return "waiting";
    case HeldPhase::Sending:
      return "sending";
    case HeldPhase::Ready:
      return "ready";
  }
  return "idle";
}

// Waiting longer doesn't cure a missing sign-in or a refusal, so those keep an even 20 seconds.
// Other reasons back off: attempt 0 waits 3 seconds, attempt 1 waits 5, and attempt 4 and later
// stay at 30.
seconds held_retry_pause(GateReason reason, std::uint32_t attempt) {
  if (reason == GateReason::SignIn || reason == GateReason::Upgrade) return seconds(20);
  static constexpr int kPauses[] = {3, 5, 10, 20, 30};
  return seconds(kPauses[std::min<std::uint32_t>(attempt, 4)]);
}

HeldDictationSlot::HeldDictationSlot(DictationEnv env, HeldEnv held_env)
    : env_(std::move(env)),
      held_env_(std::move(held_env)),
      clock_(env_.clock ? *env_.clock : real_clock()) {
  // The default pastes through the normal delivery. It captures this, which is sound because the
  // function is kept in a member of the same object.
  if (!held_env_.deliver) {
    held_env_.deliver = [this](const std::string& text, std::uint64_t rec) {
      deliver_dictation_text(env_, text, rec, true);
    };
  }
}

HeldDictationSlot::~HeldDictationSlot() { stop(); }

void HeldDictationSlot::stop() { tasks_.stop(); }

void HeldDictationSlot::log(const std::string& line) const {
  if (env_.log) env_.log(line);
}

void HeldDictationSlot::emit(const port::EventMessage& message) const {
  if (env_.emit_all) env_.emit_all(message);
}

std::string HeldDictationSlot::held_reason_text(GateReason reason) const {
  return NoHeldDictation().held_reason_text(reason);
}

// Returns a copy, so callers can work without the lock; the slot may have changed by the time they
// act on it.
HeldSlot HeldDictationSlot::snapshot_held() {
  std::lock_guard lock(mu_);
  return slot_;
}

HeldState HeldDictationSlot::serialize_held_state() {
  const HeldSlot s = snapshot_held();
  HeldState st;
  st.phase = s.phase;
  // A reason is reported only while waiting; in the other phases the page gets null.
  if (s.phase == HeldPhase::Waiting) st.why = s.why;
  return st;
}

// A dictation in the ready phase still counts, since its record stays in the slot until the text
// is delivered or dropped.
bool HeldDictationSlot::is_held_path(const fs::path& path) {
  const HeldSlot s = snapshot_held();
  if (s.phase == HeldPhase::None || !s.record) return false;
  // Component by component, not as raw text.
  return std::equal(s.record->path.begin(), s.record->path.end(), path.begin(), path.end());
}

bool HeldDictationSlot::has_held_recording() { return snapshot_held().phase != HeldPhase::None; }

// Reads the slot under mu_ again, so callers must have let go of the lock.
void HeldDictationSlot::emit_held_changed() {
  emit(bridge::event_message(kHeldChangedEvent, serialize_held_state()));
  if (held_env_.emit_pending_changed) held_env_.emit_pending_changed();
}

void HeldDictationSlot::hold_recording(HeldRecording recording, GateReason reason) {
  // fetch_add returns the old value: with the counter at 4 this task gets 5, and a task still
  // carrying 4 finds itself outdated and ends.
  const std::uint64_t generation = held_generation_.fetch_add(1) + 1;
  log("[held] rec #" + std::to_string(recording.rec_number) + " held (" +
      std::string(log_name(reason)) + "): " + file_name_of(recording.path));
  {
    // Replacing an older recording only takes it out of the slot; its file on disk is not touched.
    std::lock_guard lock(mu_);
    if ((slot_.phase == HeldPhase::Waiting || slot_.phase == HeldPhase::Sending) && slot_.record)
      log("[held] replacing a held recording; " + file_name_of(slot_.record->path) +
          " goes to the queue");
    slot_ = HeldSlot{HeldPhase::Waiting, std::move(recording), reason, {}};
  }
  emit_held_changed();
  // The task shares ownership, so the slot can't be destroyed under it. This needs the slot to be
  // held by a shared_ptr, and a running retry is ended by calling stop(), not by waiting for the
  // destructor.
  auto self = shared_from_this();
  tasks_.spawn("held-retry", [self, generation](std::stop_token stop) {
    self->run_held_retry(generation, stop);
  });
}

void HeldDictationSlot::offer_text(HeldRecording recording, std::string text) {
  // Ends the retry task of what was held: the newest dictation wins.
  held_generation_.fetch_add(1);
  log("[held] rec #" + std::to_string(recording.rec_number) +
      " ready: its text came in the background");
  {
    std::lock_guard lock(mu_);
    if ((slot_.phase == HeldPhase::Waiting || slot_.phase == HeldPhase::Sending) && slot_.record)
      log("[held] replacing a held recording; " + file_name_of(slot_.record->path) +
          " goes to the queue");
    // No retry task is started, as there is nothing left to send; the text waits for a press, or
    // until it is put off or replaced.
    slot_ = HeldSlot{HeldPhase::Ready, std::move(recording), std::nullopt, std::move(text)};
  }
  emit_held_changed();
}

// Works in two steps: under the lock it picks the new phase and notes one effect, and after the
// lock it carries the effect out. Events read the slot again and delivery may be slow, so neither
// may run while mu_ is held. An action that doesn't fit the phase changes nothing, such as a late
// result after Later has emptied the slot.
void HeldDictationSlot::apply_held_action(HeldAction action) {
  enum class Effect { None, Wake, Deliver, ShowReason, ToQueue };
  Effect effect = Effect::None;
  std::string deliver_text;
  std::uint64_t deliver_rec = 0;
  GateReason show_reason = GateReason::Offline;
  fs::path queue_path;
  HeldPhase before, after;
  {
    std::lock_guard lock(mu_);
    HeldSlot& s = slot_;
    before = s.phase;
    // Clears the record and text as well, so whatever the effect needs is copied out before this
    // is called.
    auto to_none = [&] { s = HeldSlot{}; };
    switch (s.phase) {
      case HeldPhase::None:
        break;
      case HeldPhase::Waiting:
        if (std::holds_alternative<HeldPress>(action)) {
          s.phase = HeldPhase::Sending;
          s.why.reset();
          // The retry task is probably in its pause; waking it makes the press send at once.
          effect = Effect::Wake;
        } else if (std::holds_alternative<HeldLater>(action)) {
          queue_path = s.record->path;
          to_none();
          effect = Effect::ToQueue;
        } else if (auto* t = std::get_if<HeldTranscribed>(&action)) {
          // The send succeeded on a timed retry that the user didn't ask for just now, so the text
          // is kept for the next press and not pasted unasked.
          s.phase = HeldPhase::Ready;
          s.why.reset();
          s.text = t->text;
        } else if (auto* f = std::get_if<HeldFailed>(&action)) {
          // A failed background try only updates the reason. The same failure in the sending phase
          // shows a message, because there the user pressed and is waiting.
          s.why = f->reason;
        } else {
          to_none();
        }
        break;
      case HeldPhase::Sending:
        // The recording is already on its way, so a second press changes nothing.
        if (std::holds_alternative<HeldPress>(action)) {
        } else if (std::holds_alternative<HeldLater>(action)) {
          queue_path = s.record->path;
          to_none();
          effect = Effect::ToQueue;
        } else if (auto* t = std::get_if<HeldTranscribed>(&action)) {
          deliver_text = t->text;
          deliver_rec = s.record->rec_number;
          to_none();
          effect = Effect::Deliver;
        } else if (auto* f = std::get_if<HeldFailed>(&action)) {
          s.phase = HeldPhase::Waiting;
          s.why = f->reason;
          show_reason = f->reason;
          effect = Effect::ShowReason;
        } else {
          to_none();
        }
        break;
      case HeldPhase::Ready:
        if (std::holds_alternative<HeldPress>(action)) {
          // The text is already here, so this press needs no network.
          deliver_text = s.text;
          deliver_rec = s.record->rec_number;
          to_none();
          effect = Effect::Deliver;
        } else if (std::holds_alternative<HeldLater>(action) ||
                   std::holds_alternative<HeldDiscard>(action)) {
          // Nothing goes to the queue from this phase: the recording already has its text.
          to_none();
        }
        break;
    }
    after = s.phase;
  }
  if (before != after)
    log("[held] " + std::string(held_phase_log_name(before)) + " → " +
        std::string(held_phase_log_name(after)));
  // Sent even when the phase stays the same, because the reason may have changed.
  emit_held_changed();
  switch (effect) {
    case Effect::None:
      break;
    case Effect::Wake:
      emit(bridge::event_message(kTranscribingStartedEvent));
      held_wake_.notify();
      break;
    case Effect::Deliver:
      held_env_.deliver(deliver_text, deliver_rec);
      emit(bridge::event_message(kHeldCopiedEvent));
      break;
    case Effect::ShowReason:
      emit(bridge::event_message(kTranscriptionErrorEvent, held_reason_text(show_reason)));
      break;
    case Effect::ToQueue:
      log("[held] later: " + file_name_of(queue_path) + " goes to the queue");
      if (held_env_.clear_refusal_holdback) held_env_.clear_refusal_holdback();
      break;
  }
}

bool HeldDictationSlot::handle_press_for_held(std::uint64_t press) {
  // Only decides whether the press belongs here; apply_held_action looks at the phase again under
  // the lock.
  const HeldSlot s = snapshot_held();
  if (s.phase == HeldPhase::None) return false;
  log("[press #" + std::to_string(press) + "] for the held dictation (" +
      std::string(held_phase_log_name(s.phase)) + ")");
  if (s.phase == HeldPhase::Waiting && s.why == GateReason::SignIn) {
    auto token = env_.load_auth_token ? env_.load_auth_token()
                                      : Result<std::optional<SecretText>>(std::nullopt);
    // An error while loading the token counts as no token. The press is still applied afterwards,
    // so if the user hasn't signed in by then, the try fails with SignIn and the slot returns to
    // waiting.
    if ((!token || !*token) && env_.shell) env_.shell->show_welcome_window();
  }
  apply_held_action(HeldPress{});
  return true;
}

HeldDictationSlot::TryOutcome HeldDictationSlot::try_once(const HeldRecording& record) {
  // Allows one held send at a time, even while the task of a replaced dictation is still finishing
  // its own. The busy caller leaves the flag alone, since it belongs to the other send.
  if (held_send_active_.exchange(true)) return TryBusy{};
  std::unique_ptr<InFlightClaim> claim;
  if (env_.in_flight) {
    claim = env_.in_flight->claim(record.path);
    if (!claim) {
      // The guard below doesn't exist yet, so the flag has to be cleared by hand on this return.
      held_send_active_.store(false);
      return TryBusy{};
    }
  }
  // Gives back the claim and then the flag on every return from here on. It is declared after
  // claim, so it is destroyed while claim still exists.
  struct Release {
    std::unique_ptr<InFlightClaim>& claim;
    std::atomic<bool>& active;
    ~Release() {
      if (claim) claim->release();
      active.store(false);
    }
  } release{claim, held_send_active_};
  const std::string r = "[held] rec #" + std::to_string(record.rec_number) + " ";

  auto bytes = read_file(record.path);
  // A successful send deletes the file, so one that can't be read is taken as already sent.
  if (!bytes) return TryNotRetryable{"That recording was already sent — it's in your History."};
  auto token = env_.load_auth_token ? env_.load_auth_token()
                                    : Result<std::optional<SecretText>>(std::nullopt);
  if (!token || !*token) return TryFailed{GateReason::SignIn};
  const Settings settings = env_.load_settings ? env_.load_settings() : Settings{};
  const SteadyTime began = clock_.now();
  auto out = env_.transcribe(settings.api_url, (*token)->view(), *bytes, record.language,
                             settings.custom_words, true, std::nullopt);
  if (out.ok()) {
    const auto ms =
        static_cast<std::uint64_t>(duration_cast<milliseconds>(clock_.now() - began).count());
    if (env_.update)
      env_.update->send_success_event(record.duration_secs, bytes->size(), ms, record.language,
                                      "groq (held)");
    // The file goes once the text is in the history; until then the text
    // waits in the delivery queue's memory and the file on disk.
    KeptText kept;
    kept.entry = DictationText{out.data->transcript,
                               out.data->raw_transcript,
                               record.duration_secs,
                               record.language,
                               false,
                               recording_id_of(record.path)};
    kept.rec_number = record.rec_number;
    kept.files.push_back(record.path);
    // Passes the entry without moving it, because keep_text needs the whole KeptText if the
    // history refuses it.
    const Status st = env_.record_transcription ? env_.record_transcription(kept.entry) : Status{};
    if (st) {
      std::error_code ec;
      // The error_code form doesn't throw; a file that can't be removed still counts as sent.
      fs::remove(record.path, ec);
    } else if (env_.keep_text) {
      env_.keep_text(std::move(kept));
    }
    log(r + "transcribed in " + std::to_string(ms) + "ms (" +
        std::to_string(text::code_point_count(out.data->transcript)) + " chars)");
    // Returned even when the history write failed, as the user can have the text either way.
    return TrySent{out.data->transcript};
  }
  const TranscribeError& e = *out.error;
  const std::uint16_t s = e.status;
  // Sorts failures into those worth another try and those that are final. For example 401 becomes
  // SignIn, 403 Upgrade and 503 Server, while 413 falls through to the final ones below.
  if (e.kind == Kind::SendFailed) return TryFailed{GateReason::Offline};
  if (e.kind == Kind::Rejected && s == 401) return TryFailed{GateReason::SignIn};
  if (e.kind == Kind::Rejected && s == 403) return TryFailed{GateReason::Upgrade};
  if (e.kind == Kind::Unusable ||
      (e.kind == Kind::Rejected && (s == 408 || s == 425 || s == 429 || (s >= 500 && s <= 599))))
    return TryFailed{GateReason::Server};
  if (env_.update)
    env_.update->send_error_event("Held recording kept, not retryable: " + e.display(),
                                  record.duration_secs);
  // Takes the recording out of the round of retries but keeps it on disk; a failed move is only
  // logged.
  auto moved = move_to_failed(env_.pending_folder, record.path);
  log(r + "not retryable (" + outside_text(e.display()) + "); kept: " + (moved ? "true" : "false"));
  if (e.kind == Kind::Rejected && s == 413)
    return TryNotRetryable{
        "This recording is too long to transcribe in one piece. It's saved — nothing was lost."};
  if (e.kind == Kind::NoSpeech)
    return TryNotRetryable{"No speech detected. Check your microphone and try again."};
  return TryNotRetryable{
      "Talvoruna couldn't transcribe this recording. It's saved — nothing was lost."};
}

// Repeats wait, send and report until the slot is empty, the text is ready, a newer dictation
// takes over or a stop is asked for. With a lasting connection failure the waits are 3, 5, 10, 20
// and then 30 seconds.
void HeldDictationSlot::run_held_retry(std::uint64_t generation, std::stop_token stop) {
  std::uint32_t attempt = 0;
  auto current = [&] { return held_generation_.load() == generation && !stop.stop_requested(); };
  for (;;) {
    if (!current()) return;
    HeldSlot s = snapshot_held();
    if (s.phase == HeldPhase::None || s.phase == HeldPhase::Ready || !s.record) return;
    const HeldRecording record = *s.record;
    // In the sending phase the user has already pressed, so the pause is skipped; this happens,
    // for instance, when the last try found the send busy.
    if (s.phase == HeldPhase::Waiting) {
      const auto pause = held_retry_pause(s.why.value_or(GateReason::Offline), attempt);
      const WakeResult woke = held_wake_.wait_for(pause, stop, clock_);
      if (woke == WakeResult::Stopped) return;
      if (!current()) {
        // A task of an older held dictation took the wake-up meant for the
        // newer one's task: hand it on.
        if (woke == WakeResult::Woken) held_wake_.notify();
        return;
      }
      // Later empties the slot without raising the generation, so current() alone would miss it.
      s = snapshot_held();
      if (s.phase == HeldPhase::None || s.phase == HeldPhase::Ready) return;
    }
    ++attempt;
    TryOutcome outcome = try_once(record);
    // The slot may hold a newer recording by now, and this outcome must not be applied to it.
    if (!current()) return;
    const std::string r = "[held] rec #" + std::to_string(record.rec_number) + " ";
    if (auto* sent = std::get_if<TrySent>(&outcome)) {
      log(r + "sent on try " + std::to_string(attempt));
      // No return is needed: the next round finds the slot empty or ready and ends the task.
      apply_held_action(HeldTranscribed{sent->text});
    } else if (auto* failed = std::get_if<TryFailed>(&outcome)) {
      log(r + "try " + std::to_string(attempt) + " failed (" +
          std::string(log_name(failed->reason)) + ")");
      apply_held_action(HeldFailed{failed->reason});
    } else if (auto* no = std::get_if<TryNotRetryable>(&outcome)) {
      // Empties the slot before the message goes out, so the page no longer shows a dictation that
      // can't be retried.
      apply_held_action(HeldDiscard{});
      emit(bridge::event_message(kTranscriptionErrorEvent, no->sentence));
      return;
    } else {
      // Another send holds the flag or the file, so the task looks again after a second. The busy
      // try has still raised the attempt count.
      if (!clock_.sleep_for(seconds(1), stop)) return;
    }
  }
}

namespace {

struct HeldStateArgs {
  TV_COMMAND_ARGS(HeldStateArgs);
};
struct HeldLaterArgs {
  bridge::AppArg app;
  TV_COMMAND_ARGS(HeldLaterArgs, TV_ARG(app, "app"));
};

}  // namespace

void HeldDictationSlot::register_commands(bridge::CommandSink& sink) {
  using bridge::CallContext;
  using bridge::Runs;
  // The handlers keep the slot alive for as long as the sink keeps them.
  auto self = shared_from_this();
  sink.add<HeldStateArgs>("held_state_cmd", Runs::Main,
                          [self](const HeldStateArgs&, CallContext&) -> Result<HeldState> {
                            return self->serialize_held_state();
                          });
  sink.add<HeldLaterArgs>("held_later_cmd", Runs::Main,
                          [self](const HeldLaterArgs&, CallContext&) -> Status {
                            // With nothing held this leaves the slot as it is and only repeats the
                            // state event.
                            self->apply_held_action(HeldLater{});
                            return {};
                          });
}

}  // namespace tv::dictation
