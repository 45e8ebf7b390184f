/*
 * Takes a call from the decision to end it to its finished audio. end_call settles one reason and
 * starts the stop as a task. While a stop runs, its id stands in StoppingCalls, so the same call
 * is not begun again meanwhile. finish_call_audio then closes, keeps or deletes the recording.
 */
#include "call/call_ending.h"

#include "call/call_events.h"

#include <algorithm>
#include <array>

#include "call/call_text.h"
#include "call/recording_commands.h"
#include "runtime/strict_json.h"

namespace tv::call {

StoppingCalls::Guard StoppingCalls::mark(const std::string& id) {
  {
    std::lock_guard lock(mu_);
    ids_.push_back(id);
  }
  return Guard(this, id);
}

bool StoppingCalls::is_stopping(const std::string& id) const {
  std::lock_guard lock(mu_);
  return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

void StoppingCalls::forget(const std::string& id) {
  std::lock_guard lock(mu_);
  // Erases one entry only: with an id marked twice, the first guard to go leaves the other entry,
  // and is_stopping stays true.
  if (auto it = std::find(ids_.begin(), ids_.end(), id); it != ids_.end()) ids_.erase(it);
}

void end_call(CallSession& session, EndReason reason) {
  if (session.capture_stop->load()) return;
  // Test and set share one with call, so a later caller finds the reason set, gets false and
  // starts no second stop.
  const bool first = session.end_reason.with([&](std::optional<EndReason>& r) {
    if (r) return false;
    r = reason;
    return true;
  });
  if (!first) return;
  const std::string text(end_reason_text(reason));
  session.app.write_log("[interview] ending the call: " + text);
  session.app.emit_event(kInterviewStoppingEvent, text);
  // The task captures copies, not the session reference, since it may run after end_call has
  // returned.
  auto tasks = session.tasks;
  CallApp app = session.app;
  session.app.start_task([tasks, app, text] {
    if (tasks)
      tasks->stop_call_session(app, {"ended by the app: " + text, std::nullopt, CallEndKind::End});
  });
}

void mark_for_saved_audio_transcript(CallSession& session, const std::string& reason) {
  if (!session.recording) return;
  if (!session.recording->recovery_reason())
    session.app.write_log("[interview] call marked for a transcript from the saved audio: " +
                          reason);
  session.recording->mark(reason);
}

void finish_call_audio(const CallApp& app, const std::shared_ptr<CallRecording>& recording,
                       bool discard, const std::optional<std::filesystem::path>& recordings,
                       const std::function<void()>& wake_cloud_audio) {
  if (!recording) return;
  // Comes before the delete, which needs the id from the returned meta.
  const RecordingMeta meta = recording->finish();
  if (discard) {
    RecordingCommands store(recordings, nullptr);
    if (auto st = store.delete_recording(meta.id); !st)
      app.write_log("[call] short interview: audio not deleted: " + st.error());
  }
  app.emit_event(kRecordingReadyEvent, meta.id);
  if (!discard && meta.status == "ready" && wake_cloud_audio) wake_cloud_audio();
}

bool is_call_live(const CallSlot& slot) { return slot.current() != nullptr; }

}  // namespace tv::call
