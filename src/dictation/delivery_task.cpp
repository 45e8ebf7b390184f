/*
 * Takes one recorded dictation from its audio to text, and the text to the clipboard, the paste
 * and the history. A live result is waited for first if there is one; without usable live text the
 * audio is uploaded, at most twice. Success hands the text out before the history entry is
 * written, and the recording's file is removed only after that write. Failure is sorted by kind
 * into a recording that is held for another send, handed to the keeper, or moved aside. The job
 * owns the audio, so whatever moves it out has to come after the last upload.
 */
#include "dictation/delivery_task.h"

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>

#include "config/settings.h"
#include "dictation/dictation_events.h"
#include "runtime/log.h"
#include "runtime/strict_json.h"
#include "runtime/text.h"

namespace tv::dictation {

namespace {

using namespace std::chrono;
using Kind = TranscribeError::Kind;

bool status_in(std::uint16_t s, std::initializer_list<std::uint16_t> list) {
  for (auto v : list)
    if (s == v) return true;
  return false;
}

// Whatever happens to the task, its claim goes and the flag is cleared.
struct EndGuard {
  DictationFlags& flags;
  std::unique_ptr<InFlightClaim>& claim;
  // Some paths release the claim early, before handing the recording to the held slot, and this
  // then releases it a second time. So release() has to bear being repeated.
  ~EndGuard() {
    if (claim) claim->release();
    flags.transcribing_active.exchange(false);
  }
};

// A recording the stop step could not save goes to the keeper, which saves
// and sends it while the program runs. Whether it is still had anywhere.
enum class Unsaved { OnDisk, InMemory, Lost };

Unsaved keep_unsaved_recording(DeliveryJob& job, const DictationEnv& env, bool send_again,
                               const std::function<void(const std::string&)>& log,
                               const std::string& r) {
  bool kept = false;
  if (env.keep_unsaved) {
    UnsavedRecording u;
    // The audio leaves the job here even if the keeper then answers false, so a caller must not
    // read job.ogg after this call.
    u.ogg = std::move(job.ogg);
    u.language = job.language;
    u.start_ms = job.start_ms;
    u.duration_secs = job.duration_secs;
    u.rec_number = job.rec_number;
    u.recording_id = job.recording_id;
    u.journal_path = job.journal_path;
    u.send = send_again;
    kept = env.keep_unsaved(std::move(u));
  }
  // A complete journal decides the answer by itself: the recording counts as on disk even when no
  // keeper is set or the keeper refused it.
  if (job.journal_complete) return Unsaved::OnDisk;
  if (kept) {
    log(r + "not on disk: held in memory until it can be saved or sent");
    return Unsaved::InMemory;
  }
  log(r + "not on disk and nothing could hold it: the recording is lost");
  return Unsaved::Lost;
}

// Both hooks are null unless set, and then nothing is called. They are atomic so that one thread
// may set them while a delivery runs on another.
std::atomic<void (*)()> before_history_entry_hook{nullptr};
std::atomic<void (*)(std::string_view)> crash_point_hook{nullptr};

}  // namespace

void set_before_history_entry_hook(void (*hook)()) { before_history_entry_hook.store(hook); }

void set_crash_point_hook(void (*hook)(std::string_view)) { crash_point_hook.store(hook); }

void reach_crash_point(std::string_view point) {
  // The pointer is loaded once into a local, so a hook cleared between the test and the call
  // cannot lead to a call through null.
  if (auto hook = crash_point_hook.load()) hook(point);
}

// True for failures that a second try a moment later may get past. A rejection with 429 or 503 is
// repeated, while 401, 404 or 413 would only be refused again.
bool repeated_at_once(const TranscribeError& e) {
  switch (e.kind) {
    case Kind::SendFailed:
    case Kind::Unusable:
      return true;
    case Kind::Rejected:
      return status_in(e.status, {408, 425, 429}) || (e.status >= 500 && e.status <= 599);
    case Kind::NoSpeech:
      return false;
  }
  return false;
}

bool retryable(const TranscribeError& e) {
  // 401 and 403 count here but not in repeated_at_once: sending again right away is no use, yet
  // the recording is worth holding until the user has signed in or upgraded. A 401 is thus
  // uploaded once and then held, a 503 uploaded twice and then held.
  if (e.kind == Kind::Rejected) return repeated_at_once(e) || status_in(e.status, {401, 403});
  return repeated_at_once(e);
}

// Server is what remains after the other three. For a retryable error that means an unusable
// answer, 408, 425, 429 or a 5xx status.
GateReason gate_reason_for(const TranscribeError& e) {
  if (e.kind == Kind::SendFailed) return GateReason::Offline;
  if (e.kind == Kind::Rejected && e.status == 401) return GateReason::SignIn;
  if (e.kind == Kind::Rejected && e.status == 403) return GateReason::Upgrade;
  return GateReason::Server;
}

void run_dictation_delivery(DeliveryJob job, const DictationEnv& env, DictationFlags& flags,
                            std::stop_token stop) {
  // Declared before any return, so every way out passes through it. It refers to the claim inside
  // job, which as a parameter outlives it.
  EndGuard guard{flags, job.in_flight_claim};
  const Clock& clock = env.clock ? *env.clock : real_clock();
  const std::string r = "[rec #" + std::to_string(job.rec_number) + "] ";
  auto log = [&](const std::string& line) {
    if (env.log) env.log(line);
  };
  auto emit_error = [&](const std::string& sentence) {
    if (env.emit_all) env.emit_all(bridge::event_message(kTranscriptionErrorEvent, sentence));
  };
  const bool had_live = job.live_result != nullptr;
  auto held_record = [&] {
    return HeldRecording{*job.pending_path, job.language, job.rec_number, job.duration_secs};
  };

  // Start.
  auto token = env.load_auth_token();
  std::optional<std::string> not_sent;
  if (!token)
    not_sent = "Auth error: " + token.error();
  else if (!*token)
    not_sent = "Not logged in";
  // Nothing has been uploaded yet, so the recording is held or given to the keeper whole, with
  // sending asked for.
  if (not_sent) {
    log(r + "not sent: " + *not_sent);
    if (had_live && env.preview) env.preview->finish(0);
    std::string sentence = *not_sent;
    if (job.pending_path) {
      if (job.in_flight_claim) job.in_flight_claim->release();
      if (env.held) {
        env.held->hold_recording(held_record(), GateReason::SignIn);
        sentence = env.held->held_reason_text(GateReason::SignIn);
      } else {
        sentence = "Not logged in. Sign in, then tap the button to send it.";
      }
    } else if (keep_unsaved_recording(job, env, true, log, r) == Unsaved::Lost) {
      sentence += ". The recording couldn't be saved to disk, so it was lost.";
    }
    emit_error(sentence);
    return;  // the guard clears the flag
  }
  const std::string tok((*token)->view());
  // Timing starts before the wait for the live text, so the logged duration also covers that wait,
  // a failed first upload and the pause before the second.
  const SteadyTime began = clock.now();
  const std::optional<std::string> context =
      env.recent_dictation_context ? env.recent_dictation_context() : std::nullopt;
  auto log_context = [&] {
    if (context)
      log("[dictation] context: " + std::to_string(text::code_point_count(*context)) + " chars");
  };
  // Everything is captured by reference and the context was read once above, so both tries send
  // the same request. It needs job.ogg still in place.
  auto upload = [&] {
    return env.transcribe(job.api_url, tok, job.ogg, job.language, job.custom_words, true, context);
  };

  std::optional<TranscriptionData> text;
  std::string engine;
  std::optional<TranscribeError> failure;

  bool need_upload = true;
  std::string upload_label = "groq";
  if (had_live) {
    if (env.live) env.live->close_audio_feed();
    const auto outcome = job.live_result->wait_until(clock.now() + env.live_wait);
    job.live_result.reset();
    std::string reason;
    // Only live text with words in it spares the upload. An empty LiveText fails this test, falls
    // through to the third branch as "no words", and leaves need_upload true. The last branch is
    // the wait running out.
    if (auto* t = std::get_if<LiveText>(&outcome); t && !t->text.empty()) {
      text = TranscriptionData{t->text, std::nullopt};
      engine = "soniox";
      need_upload = false;
    } else if (auto* e = std::get_if<LiveError>(&outcome)) {
      reason = e->text;
    } else if (std::holds_alternative<LiveText>(outcome)) {
      reason = "no words";
    } else if (std::holds_alternative<LiveEnded>(outcome)) {
      reason = "stream task ended";
    } else {
      reason = "no final text after " + std::to_string(env.live_wait.count()) + "ms";
    }
    if (need_upload) {
      log(r + "soniox didn't deliver (" + reason + "); sending to groq");
      if (env.preview) env.preview->show_error("Finishing with the backup transcriber…");
      upload_label = "groq (fallback)";
    }
  }
  if (need_upload) {
    log_context();
    auto first = upload();
    if (first.ok()) {
      text = std::move(first.data);
      engine = upload_label;
    } else if (repeated_at_once(*first.error)) {
      log(r + "send failed (" + first.error->display() + "); trying once more");
      // A stop during the pause ends the task with neither a text nor an error event; only the
      // guard's cleanup still happens.
      if (!clock.sleep_for(env.retry_pause, stop)) return;  // shutting down
      auto second = upload();
      if (second.ok()) {
        text = std::move(second.data);
        // This replaces the label chosen earlier. If the live text failed, the first upload got
        // 503 and the second worked, the engine is "groq (retry)", not "groq (fallback)".
        engine = "groq (retry)";
      } else {
        // The second error replaces the first, and it alone decides below whether the recording is
        // held or moved aside.
        failure = std::move(second.error);
      }
    } else {
      failure = std::move(first.error);
    }
  }

  if (text) {
    const auto ms = duration_cast<milliseconds>(clock.now() - began).count();
    log(r + "transcribed in " + std::to_string(ms) + "ms (" +
        std::to_string(text::code_point_count(text->transcript)) + " chars) by " + engine);
    if (had_live && env.preview) {
      env.preview->update_text(text->transcript, "", "done");
      env.preview->finish(900);
    }
    if (job.keep_samples && env.start_sample_writer)
      env.start_sample_writer(DictationSample{job.ogg, text->transcript, job.custom_words, engine,
                                              text->raw_transcript, job.duration_secs});
    if (env.update)
      env.update->send_success_event(job.duration_secs, job.ogg.size(),
                                     static_cast<std::uint64_t>(ms), job.language, engine);
    if (env.clear_refusal_holdback) env.clear_refusal_holdback();
    flags.transcribing_active.exchange(false);
    // The paste does not wait for the history file's flush: the text goes
    // out first, and the entry is written behind it. The recording stays
    // on disk (claimed, so the queue leaves it alone) until the entry is
    // durable; a crash in between leaves it for the queue at the next
    // launch, which sends it again and keeps the text in the history.
    deliver_dictation_text(env, text->transcript, job.rec_number, false);
    if (auto hook = before_history_entry_hook.load()) hook();
    // The recording goes only once its text is durable in the history; a
    // history that cannot take it keeps the text in memory and the
    // recording where it is, until the history takes writes again.
    KeptText kept;
    kept.entry = DictationText{
        text->transcript, text->raw_transcript, job.duration_secs, job.language, false,
        job.recording_id};
    kept.rec_number = job.rec_number;
    // One file at most is listed, and the pending file comes before the journal.
    if (job.pending_path)
      kept.files.push_back(*job.pending_path);
    else if (job.journal_path)
      kept.files.push_back(*job.journal_path);
    const Status st = env.record_transcription ? env.record_transcription(kept.entry) : Status{};
    if (st) {
      reach_crash_point(kHistoryWrittenPoint);
      std::error_code ec;
      // Removal errors go into ec and are not looked at, so a file that cannot be deleted does not
      // throw here.
      for (const auto& f : kept.files) std::filesystem::remove(f, ec);
      return;  // the guard releases the claim
    }
    // The audio travels with the text only when neither a pending file nor a complete journal
    // holds it on disk. Otherwise the listed file is enough and the memory is freed with the job.
    if (!job.pending_path && !job.journal_complete) {
      kept.ogg = std::move(job.ogg);
      kept.start_ms = job.start_ms;
    }
    if (env.keep_text)
      env.keep_text(std::move(kept));
    else
      log(r + "its text is not in the history; the recording is left where it is");
    return;  // the guard releases the claim
  }

  // Without a text the upload branch must have run and stored its error, so failure is set here.
  const TranscribeError& e = *failure;
  const bool keep = retryable(e);
  log(r + "send failed (retryable: " + (keep ? "true" : "false") +
      "): " + outside_text(e.display()));
  if (had_live && env.preview) {
    env.preview->show_error("Couldn't transcribe — tap the button to retry.");
    env.preview->finish(2500);
  }
  if (env.update) env.update->send_error_event(e.display(), job.duration_secs);
  std::string sentence;
  if (!job.pending_path) {
    // Only a recording that is on disk is said to be recovered.
    switch (keep_unsaved_recording(job, env, keep, log, r)) {
      case Unsaved::OnDisk:
        sentence = "Sending failed — the recording will be recovered automatically.";
        break;
      case Unsaved::InMemory:
        sentence = kUnsavedHeldSentence;
        break;
      case Unsaved::Lost:
        sentence = kUnsavedLostSentence;
        break;
    }
  } else if (keep) {
    // The file stays where it is and passes from this task to the held slot. A 403 gives the
    // Upgrade reason, a failed send gives Offline, and the sentence shown follows from that.
    if (job.in_flight_claim) job.in_flight_claim->release();
    const GateReason reason = gate_reason_for(e);
    if (env.held) {
      env.held->hold_recording(held_record(), reason);
      sentence = env.held->held_reason_text(reason);
    }
  } else {
    // Sending the same audio again would not help here, so the file is moved aside instead of
    // held, and it is not deleted.
    auto moved = move_to_failed(env.pending_folder, *job.pending_path);
    log(r + "kept, not retryable: " + (moved ? moved->string() : std::string()));
    if (e.kind == Kind::NoSpeech)
      sentence = "No speech detected. Check your microphone and try again.";
    else if (e.kind == Kind::Rejected && e.status == 413)
      sentence =
          "This recording is too long to transcribe in one piece. It's saved — nothing was lost.";
    else
      sentence = "Talvoruna couldn't transcribe this recording. It's saved — nothing was lost.";
  }
  emit_error(sentence);
}

// Emits exactly one event, a result or an error. In "ai_paste" mode the text goes out in the event
// alone and the clipboard is left untouched.
void deliver_dictation_text(const DictationEnv& env, const std::string& text,
                            std::uint64_t rec_number, bool held) {
  const std::string r = "[rec #" + std::to_string(rec_number) + "] ";
  auto log = [&](const std::string& line) {
    if (env.log) env.log(line);
  };
  auto emit = [&](const bridge::Event<std::string>& event, const std::string& sentence) {
    if (env.emit_all) env.emit_all(bridge::event_message(event, sentence));
  };
  const Settings s = env.load_settings();
  if (s.app_mode == "ai_paste") {
    log(r + "done: handed to agent mode (" + s.app_mode + ")");
    emit(kTranscriptionResultEvent, text);
    return;
  }
  // The clipboard has to be filled before the paste keys are sent, because they paste whatever it
  // holds. If it cannot be set, the function stops here and no keys are sent.
  if (auto st = env.set_clipboard_text(text); !st) {
    log(r + "clipboard failed: " + st.error());
    const std::string sentence =
        "Clipboard error: " + st.error() + " — the text is in your History.";
    if (env.update) env.update->send_error_event(sentence, std::nullopt);
    emit(kTranscriptionErrorEvent, sentence);
    return;
  }
  emit(kTranscriptionResultEvent, text);
  // Tested before auto_paste, so a held text is only copied even when that setting is on.
  if (held) {
    log(r + "done: copied (held dictation; the user pastes it)");
  } else if (s.auto_paste) {
    // The lambda may run on the main thread after this function has returned, so it takes copies
    // of what it needs and no reference to env.
    auto paste = env.send_paste_keys;
    auto log_fn = env.log;
    auto update = env.update;
    auto notify = env.notify;
    env.post_to_main([paste, log_fn, update, notify, r] {
      auto st = paste();
      if (st) {
        if (log_fn) log_fn(r + "done: pasted");
        return;
      }
      if (log_fn) log_fn(r + "paste failed: " + st.error());
      if (update) update->send_error_event("Paste failed: " + st.error(), std::nullopt);
      // The text is already on the clipboard and its result event sent, so a failed paste leaves
      // the user one key press to do.
      if (notify) notify("Talvoruna", "Copied to clipboard — press Ctrl+V to paste");
    });
  } else {
    log(r + "done: copied (auto-paste off)");
  }
}

}  // namespace tv::dictation
