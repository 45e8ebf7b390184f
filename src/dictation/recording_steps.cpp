/*
 * Turns key presses into recordings and recordings into delivery jobs. A press that passes the
 * start guards opens the microphone and arms a length limit; a later press, a release, the limit
 * or a quit lowers recording_active and runs the stop, which drops the audio or saves it and posts
 * a delivery task. A recording bears the number of the press that started it, and that number
 * tells a late limit from a current one. The shared flags carry the state: recording_active is
 * changed before the start or stop step is called, and transcribing_active is up from the stop
 * until the delivery, or an early end, lowers it.
 */
#include "dictation/recording_steps.h"

#include "net/service_requests.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "dictation/delivery_task.h"
#include "dictation/dictation_events.h"
#include "runtime/strict_json.h"

namespace tv::dictation {

namespace {

using namespace std::chrono;

template <class... A>
std::string format(const char* pattern, A... args) {
  // snprintf cuts the text at 511 characters and still ends it with a null, so a long argument
  // shortens the log line and cannot overrun the buffer.
  char buf[512];
  std::snprintf(buf, sizeof buf, pattern, args...);
  return buf;
}

}  // namespace

bool token_expired(std::string_view token, std::uint64_t now_secs) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = token.find('.', start);
    // A count of npos takes the rest of the token, so the last part is stored before the loop
    // ends. Empty parts are kept: "h.p.s" gives three parts, "a..b" also three, and an empty token
    // one.
    parts.push_back(token.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // From here on, whatever cannot be read answers false: expiry refuses a press only when an
  // expiry was really found in the token.
  if (parts.size() != 3) return false;
  auto decoded = base64url_decode(parts[1]);
  if (!decoded) return false;
  auto value = json::parse_strict(*decoded);
  if (!value || !value->is_object()) return false;
  auto it = value->find("exp");
  if (it == value->end() || !it->is_number_integer()) return false;
  // Tested before the signed read because a value above the int64 range would turn negative there.
  // Equality counts as expired: with exp 100 the answer is false at 99 and true at 100.
  if (it->is_number_unsigned()) return now_secs >= it->get<std::uint64_t>();
  const auto exp = it->get<std::int64_t>();
  if (exp < 0) return false;
  return now_secs >= static_cast<std::uint64_t>(exp);
}

// The env is held by reference and must outlive this object; a callback replaced in it later takes
// effect on the next call. The clock is different: it is chosen once, here.
RecordingSteps::RecordingSteps(std::shared_ptr<DictationFlags> flags, const DictationEnv& env)
    : flags_(std::move(flags)), env_(env), clock_(env.clock ? *env.clock : real_clock()) {}

// The route is copied when a limit is armed, so a recording already running keeps the route that
// was set at its start.
void RecordingSteps::set_route_press(std::function<void(PressKind, PressSource)> route) {
  route_ = std::move(route);
}

void RecordingSteps::log(const std::string& line) const {
  if (env_.log) env_.log(line);
}

void RecordingSteps::emit(const port::EventMessage& message) const {
  if (env_.emit_all) env_.emit_all(message);
}

void RecordingSteps::emit_error(const std::string& sentence) const {
  emit(bridge::event_message(kTranscriptionErrorEvent, sentence));
}

void RecordingSteps::handle_toggle_press(std::uint64_t press) {
  if (flags_->recording_active.load()) {
    // Lowered before the stop runs, so that a limit waking during the stop finds no recording and
    // sends no press of its own.
    flags_->recording_active.store(false);
    stop_dictation_recording(press);
  } else {
    start_guards(press);
  }
}

void RecordingSteps::handle_push_to_talk_start(std::uint64_t press) {
  if (flags_->recording_active.load()) {
    log("[press #" + std::to_string(press) + "] ignored: already recording (rec #" +
        std::to_string(flags_->current_recording_number.load()) + ")");
    return;
  }
  start_guards(press);
}

void RecordingSteps::handle_push_to_talk_stop(std::uint64_t press) {
  if (flags_->recording_active.load()) {
    flags_->recording_active.store(false);
    stop_dictation_recording(press);
  } else {
    // The release of a press that a guard refused ends here, with a log entry and no event for the
    // page.
    log("[press #" + std::to_string(press) + "] release ignored: not recording");
  }
}

void RecordingSteps::handle_max_length_stop(std::uint64_t press, std::uint64_t n) {
  // The limit's press travels through the controller and can arrive after its recording has ended
  // and another has begun. With recording 4 running, a limit press for 3 does nothing.
  if (flags_->recording_active.load() && flags_->current_recording_number.load() == n) {
    log("[rec #" + std::to_string(n) + "] reached the 10-minute limit; stopping and sending it");
    flags_->recording_active.store(false);
    stop_dictation_recording(press);
  }
}

// Runs the checks in a fixed order and ends at the first that refuses. The held dictation is asked
// first, so it can take a press even while a recording is being transcribed or nobody is signed
// in.
void RecordingSteps::start_guards(std::uint64_t press) {
  const std::string p = "[press #" + std::to_string(press) + "] ";
  if (env_.held && env_.held->handle_press_for_held(press)) return;
  if (flags_->transcribing_active.load()) {
    log(p + "ignored: previous recording still transcribing");
    return;
  }
  // The check has already sent the error event to the page; only the log entry and the welcome
  // window are left to do here.
  if (!check_signed_in()) {
    log(p + "ignored: not signed in");
    if (env_.shell) env_.shell->show_welcome_window();
    return;
  }
  if (env_.update && env_.update->update_required()) {
    if (env_.shell) env_.shell->open_dashboard();
    emit(bridge::event_message(kUpdateRequiredEvent));
    log(p + "ignored: app update required");
    return;
  }
  // Raised before the microphone opens; start_dictation_recording lowers it again if the opening
  // fails.
  flags_->recording_active.store(true);
  start_dictation_recording(press);
}

bool RecordingSteps::check_signed_in() {
  const SteadyTime before = clock_.now();
  auto token = env_.load_auth_token();
  const auto took = duration_cast<milliseconds>(clock_.now() - before).count();
  if (took > 250)
    log("[auth] Keychain read took " + std::to_string(took) + "ms — the press waited for it");
  // A failed read of the token and a token that is not there end alike: the user is told to sign
  // in, and the cause of the failed read is not logged here.
  if (!token || !*token) {
    emit_error("Not logged in");
    return false;
  }
  const auto now_secs = duration_cast<seconds>(clock_.system_now().time_since_epoch()).count();
  // A system clock before 1970 gives negative seconds. Cast unchecked they would become a huge
  // number and make a token with an ordinary exp look expired, so they count as 0.
  if (token_expired((*token)->view(), now_secs < 0 ? 0 : static_cast<std::uint64_t>(now_secs))) {
    emit_error("Not logged in");
    return false;
  }
  return true;
}

void RecordingSteps::start_dictation_recording(std::uint64_t press) {
  const std::uint64_t n = press;
  const std::string r = "[rec #" + std::to_string(n) + "] ";
  flags_->current_recording_number.store(n);
  {
    // Taken before the microphone is opened, so the time the opening takes counts toward the one
    // second that the stop asks for.
    std::lock_guard lock(started_mu_);
    recording_started_at_ = clock_.now();
  }
  emit(bridge::event_message(kRecordingStartedEvent));
  // Read here and again at the stop, so the language that goes with the saved file is the one set
  // when the recording ends.
  const Settings s = env_.load_settings();
  if (s.app_mode == "stt" && s.stt_engine == "soniox" && env_.live) {
    auto token = env_.load_auth_token();
    if (token && *token) {
      if (env_.preview) {
        auto preview = env_.preview;
        // The strip is shown from a thread of its own, so the start does not wait for it. The
        // thread owns a copy of the shared pointer and can outlast this object.
        std::thread([preview] { preview->show_listening(); }).detach();
      }
      // The session is opened outside the lock, which then covers only the hand-over to the slot.
      // Without a token the recording simply runs with no live result.
      auto live =
          env_.live->open(n, s.api_url, std::string((*token)->view()), s.language, s.custom_words);
      std::lock_guard lock(live_mu_);
      live_result_slot_ = std::move(live);
    }
  }
  auto started = start_mic_capture(*env_.audio, s.language, env_.capture);
  if (started) {
    log(r + "started");
    arm_max_length_limit(n);
    return;
  }
  // The microphone did not open: the live feed, the strip and the slot are cleared, so a later
  // recording does not pick up this one's live result. recording_active goes down last, and the
  // next press can start again.
  if (env_.live) env_.live->close_audio_feed();
  if (env_.preview) env_.preview->finish(0);
  {
    std::lock_guard lock(live_mu_);
    live_result_slot_.reset();
  }
  log(r + "could not start: " + started.error());
  const std::string message = "Mic error: " + started.error();
  if (env_.update) env_.update->send_error_event(message, std::nullopt);
  emit_error(message);
  flags_->recording_active.store(false);
}

// Ends the wait of a limit still armed, which would otherwise hold its worker until the full time
// had passed.
RecordingSteps::~RecordingSteps() { cancel_max_length_limit(); }

void RecordingSteps::arm_max_length_limit(std::uint64_t n) {
  if (!env_.post_task) return;
  // The limit waits on a token of its own, so the stop of the recording
  // ends the wait at once and hands the worker back to the pool.
  auto cancel = std::make_shared<std::stop_source>();
  {
    std::lock_guard lock(limit_mu_);
    // A newer start ends the older wait, so at most one uncancelled limit belongs to this object.
    if (limit_cancel_) limit_cancel_->request_stop();
    limit_cancel_ = cancel;
  }
  // The task can run after this object is gone, so it captures copies and not `this`. The clock
  // goes in as a plain pointer and has to outlive the task.
  auto route = route_;
  auto flags = flags_;
  const Clock* clock = &clock_;
  const auto limit = env_.max_length;
  env_.post_task([route, flags, clock, limit, n, cancel](std::stop_token shutdown) {
    // Ties the pool's shutdown to the same token as the recording's stop, so either one ends the
    // single sleep below.
    std::stop_callback on_shutdown(shutdown, [cancel] { cancel->request_stop(); });
    if (!clock->sleep_for(limit, cancel->get_token())) return;
    // Checked again after the wait because a stop may come just as the time runs out.
    // handle_max_length_stop repeats the test once the press has been routed.
    if (flags->recording_active.load() && flags->current_recording_number.load() == n && route)
      route(PressKind::max_length_stop(n), PressSource::MaxLength);
  });
}

void RecordingSteps::cancel_max_length_limit() {
  std::shared_ptr<std::stop_source> cancel;
  {
    std::lock_guard lock(limit_mu_);
    // Moved out under the lock and stopped outside it, because request_stop runs registered
    // callbacks on the calling thread. A second call finds the pointer empty and does nothing.
    cancel = std::move(limit_cancel_);
  }
  if (cancel) cancel->request_stop();
}

void RecordingSteps::stop_for_quit() {
  cancel_max_length_limit();
  // The exchange reads and lowers the flag in one step; with no recording running, a quit only
  // cancels the limit.
  if (!flags_->recording_active.exchange(false)) return;
  log("[rec #" + std::to_string(flags_->current_recording_number.load()) +
      "] the program quits: stopping and keeping it for the next launch");
  // Set before the stop, which reads it twice: to leave out the tail and to end before a delivery
  // is posted.
  quitting_ = true;
  stop_dictation_recording(0);
}

// Expects recording_active to be down already. Except on the path that posts a delivery, it
// returns through `end`, which drops the live result and lowers transcribing_active.
void RecordingSteps::stop_dictation_recording(std::uint64_t press) {
  cancel_max_length_limit();
  const std::uint64_t n = flags_->current_recording_number.load();
  const std::string r = "[rec #" + std::to_string(n) + "] ";
  std::optional<SteadyTime> started_at;
  {
    std::lock_guard lock(started_mu_);
    started_at = recording_started_at_;
    // Cleared once taken, so a later stop cannot measure itself against this recording's start.
    recording_started_at_.reset();
  }
  // Judged by the clock before the audio is read, so the page gets its error at once and no
  // transcribing event. The later checks test it again to avoid a second error.
  const bool early_short = started_at && clock_.now() - *started_at < seconds(1);
  emit(bridge::event_message(kRecordingStoppedEvent));
  milliseconds tail{0};
  if (early_short) {
    emit_error("Recording too short");
    flags_->transcribing_active.store(true);
  } else {
    emit(bridge::event_message(kTranscribingStartedEvent));
    flags_->transcribing_active.store(true);
    // The sleep is left out in inline mode, where it would hold up the thread that delivered the
    // press.
    if (on_recording_controller_thread() && !quitting_) tail = env_.tail;
  }
  log(r + "stopping (press #" + std::to_string(press) + "), " + std::to_string(tail.count()) +
      "ms tail");
  // The microphone is still open here, so the end of a word spoken as the key is released is
  // recorded too.
  if (tail.count() > 0) clock_.sleep_for(tail, {});

  const Settings s = env_.load_settings();
  // The journal's last sync runs beside the pending save: once that copy is
  // durable the journal is not needed, and only when it fails is the
  // journal waited for.
  auto stopped = stop_mic_capture(*env_.audio, clock_, JournalFinish::kInBackground);
  std::unique_ptr<LiveResult> live;
  {
    std::lock_guard lock(live_mu_);
    live = std::move(live_result_slot_);
  }
  if (env_.live) env_.live->close_audio_feed();

  // Looks at `live`, so it has to be called before `end` resets it.
  auto finish_preview_if_live = [&] {
    if (live && env_.preview) env_.preview->finish(0);
  };
  // With the error code given, a file that is already gone or cannot be removed raises no
  // exception.
  auto drop_journal = [](const std::optional<std::filesystem::path>& p) {
    if (!p) return;
    std::error_code ec;
    std::filesystem::remove(*p, ec);
  };
  auto end = [&] {
    live.reset();
    flags_->transcribing_active.store(false);
  };

  if (!stopped) {
    const std::string& t = stopped.error();
    finish_preview_if_live();
    log(r + "stop failed: " + t);
    if (stopped.code() == ErrorCode::NoRecordingSession) {
      emit(bridge::event_message(kTranscribingCancelledEvent));
    } else if (stopped.code() == ErrorCode::TooShort) {
      if (!early_short) emit_error("Recording too short");
    } else {
      const std::string message =
          stopped.code() == ErrorCode::NoAudioSamples
              ? "The microphone didn't capture any audio. Check your input device in System "
                "Settings → Sound."
              : "Recording error: " + t;
      if (env_.update) env_.update->send_error_event(message, std::nullopt);
      emit_error(message);
    }
    return end();
  }

  CapturedAudio audio = std::move(*stopped);
  log(r +
      format(
          "stopped: %.1fs (incl. %lldms tail), %zu bytes, peak %.4f, avg %.4f, first audio after ",
          audio.duration_secs, static_cast<long long>(tail.count()), audio.ogg.size(),
          static_cast<double>(audio.peak_level), audio.avg_level) +
      (audio.first_audio_ms ? std::to_string(*audio.first_audio_ms) + "ms" : "never"));

  const double tail_secs = static_cast<double>(tail.count()) / 1000.0;
  // The tail is taken off first, so it cannot lift a short press over the limit: 1.2 s of audio
  // with a 300 ms tail counts as 0.9 s and is dropped.
  if (early_short || audio.duration_secs - tail_secs < 1.0) {
    finish_preview_if_live();
    log(r + format("too short (%.2fs); not sent", audio.duration_secs));
    drop_journal(audio.journal_path);
    if (env_.update) env_.update->send_error_event("Recording too short", audio.duration_secs);
    if (!early_short) emit_error("Recording too short");
    return end();
  }
  if (audio.peak_level < 0.003f) {
    finish_preview_if_live();
    drop_journal(audio.journal_path);
    log(r + format("silent (peak %.4f); not sent", static_cast<double>(audio.peak_level)));
    if (env_.update)
      env_.update->send_error_event("No speech detected (silence)", audio.duration_secs);
    emit_error("No speech detected. Check your microphone and try again.");
    return end();
  }

  const auto wall_ms = duration_cast<milliseconds>(clock_.system_now().time_since_epoch()).count();
  // The start is the present time less the audio's length: a stop at 10000 ms with 1.5 s of audio
  // gives 8500. Negative results become 0 because the job's field is unsigned.
  const std::int64_t start_ms =
      (wall_ms < 0 ? 0 : wall_ms) - static_cast<std::int64_t>(audio.duration_secs * 1000.0);
  DeliveryJob job;
  job.start_ms = start_ms < 0 ? 0 : static_cast<std::uint64_t>(start_ms);
  // The pending file takes the journal's name, so that the two copies of
  // one recording carry one id and a crash between them is told apart.
  if (audio.journal_path)
    if (auto ms = journal_name_ms(*audio.journal_path)) job.start_ms = *ms;
  auto saved = save_pending_recording(env_.pending_folder, audio.ogg, s.language, job.start_ms);
  job.recording_id = saved ? recording_id_of(*saved) : std::to_string(job.start_ms);
  if (!saved) {
    // Has to come before journal_complete is read, since the journal's last sync may still be
    // running in the background.
    finish_captured_journal(audio);
    // Said only of a journal that holds the whole recording on disk.
    if (audio.journal_complete)
      log(r + "could not save (" + saved.error() + "); journal kept for recovery");
    else
      log(r + "could not save (" + saved.error() + "); no whole journal on disk either");
  } else {
    log(r + "saved as " + saved->filename().string());
    // The claim marks the file as being sent, which keeps the delivery queue from sending it too.
    // It moves into the job and so lasts into the delivery.
    auto claim = env_.in_flight->claim(*saved);
    if (!claim) {
      drop_journal(audio.journal_path);
      finish_preview_if_live();
      log(r + saved->filename().string() +
          " already being sent by the delivery queue; not sent again");
      emit(bridge::event_message(kTranscribingCancelledEvent));
      return end();
    }
    job.in_flight_claim = std::move(claim);
    job.pending_path = *saved;
    // At this point both copies, the pending file and the journal, are on disk.
    reach_crash_point(kPendingSavedPoint);
  }
  if (quitting_) {
    // Nothing is sent while the program ends: the pending file (or the
    // journal) is sent by the next launch.
    finish_preview_if_live();
    if (saved) {
      // With a saved file the journal is a second copy and goes. With neither a file nor a whole
      // journal, the audio in memory is all there is and is handed on.
      drop_journal(audio.journal_path);
    } else if (!audio.journal_complete && env_.keep_unsaved) {
      // In no file: the queue's last try at quit saves it if it can.
      UnsavedRecording u;
      u.ogg = std::move(audio.ogg);
      u.language = s.language;
      u.start_ms = job.start_ms;
      u.duration_secs = audio.duration_secs;
      u.rec_number = n;
      u.recording_id = job.recording_id;
      u.journal_path = audio.journal_path;
      env_.keep_unsaved(std::move(u));
    }
    return end();
  }
  // From here the job owns the live result and `end` is no longer called: transcribing_active
  // stays up until the delivery task lowers it.
  job.live_result = std::move(live);
  job.ogg = std::move(audio.ogg);
  job.language = s.language;
  job.api_url = s.api_url;
  job.custom_words = s.custom_words;
  job.keep_samples = s.keep_dictation_samples;
  job.journal_path = audio.journal_path;
  job.journal_complete = audio.journal_complete;
  // A journal still syncing after the pending copy is durable ends with the
  // task, after the paste.
  job.finishing_journal = std::move(audio.finishing_journal);
  job.duration_secs = audio.duration_secs;
  job.rec_number = n;
  // std::function needs a callable that can be copied, while the job holds parts that can only be
  // moved, so the task shares a pointer to it. The task empties the job, so it can run only once.
  auto shared_job = std::make_shared<DeliveryJob>(std::move(job));
  auto flags = flags_;
  // The task may outlive the subsystem (it is still sending when the
  // program ends), so it holds its own copy of what it uses.
  auto env = std::make_shared<const DictationEnv>(env_);
  env_.post_task([shared_job, flags, env](std::stop_token stop) {
    run_dictation_delivery(std::move(*shared_job), *env, *flags, stop);
  });
  // The pending copy is durable: the journal goes, while the upload runs.
  if (saved) drop_journal(audio.journal_path);
}

}  // namespace tv::dictation
