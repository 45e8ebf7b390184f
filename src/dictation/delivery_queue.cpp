/*
 * Delivers recordings that could not be transcribed when they were made. Journals left by a crash
 * become files in the pending folder, and a worker thread goes through that folder in rounds,
 * sending what is due and recording the text in the history. Recordings that could not be saved
 * and texts the history did not take wait in memory and are tried again in later rounds. A
 * recording's file is removed only once its text is in the history, and the recording id shared by
 * file, journal and entry prevents a second delivery. The lists that other threads reach have
 * their own mutexes, and outside callbacks run without them.
 */
#include "dictation/delivery_queue.h"

#include <algorithm>
#include <cmath>

#include "audio/audio_folders.h"
#include "audio/journal.h"
#include "dictation/dictation_events.h"
#include "runtime/atomic_file.h"
#include "runtime/log.h"
#include "runtime/threads.h"

namespace tv::dictation {

namespace fs = std::filesystem;
using namespace std::chrono;
using Kind = TranscribeError::Kind;

std::vector<fs::path> list_pending_recordings(const fs::path& folder) {
  auto files = list_files_with_extension(folder, [](const fs::directory_entry& e) {
    // The error_code form turns a file that vanishes during the listing into "not a regular file"
    // instead of an exception.
    std::error_code ec;
    return e.is_regular_file(ec) && !ec && e.path().extension() == ".ogg";
  });
  // Directory order is unspecified; sorting by name gives the rounds a steady order.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return files;
}

// Takes the piece between the first and the second underscore: "1700_de_ab.ogg" has the stem
// "1700_de_ab", the rest after the first underscore is "de_ab", and that is cut to "de".
// "1700.ogg" and "1700__ab.ogg" have no such piece and give "en".
std::string pending_file_language(const fs::path& path) {
  const std::string stem = path.stem().native();
  const auto us = stem.find('_');
  if (us == std::string::npos) return "en";
  std::string piece = stem.substr(us + 1);
  const auto next = piece.find('_');
  if (next != std::string::npos) piece.resize(next);
  return piece.empty() ? "en" : piece;
}

// The wait doubles from 30 seconds: attempts 1 to 5 give 30, 60, 120, 240 and 480, and from
// attempt 6 on 30 << 5 = 960 is cut to 900. Capping the exponent at 5 also keeps the shift in
// range for large counts. 0 is treated like 1.
std::uint32_t delivery_retry_delay_secs(std::uint32_t attempts) {
  const std::uint32_t exp = std::min<std::uint32_t>(attempts == 0 ? 0 : attempts - 1, 5);
  return std::min<std::uint32_t>(30u << exp, 900u);
}

// The body of the list reads `env_`, not the parameter `env`, which has been moved from by then.
DeliveryQueue::DeliveryQueue(DictationEnv env, QueueEnv queue_env)
    : env_(std::move(env)),
      queue_env_(std::move(queue_env)),
      clock_(env_.clock ? *env_.clock : real_clock()) {}

// The worker thread holds a shared_ptr to the queue, so after start() this runs only when that
// thread has set `finished_`, and the wait in stop() ends at once.
DeliveryQueue::~DeliveryQueue() { stop(); }

void DeliveryQueue::log(const std::string& line) const {
  if (env_.log) env_.log(line);
}

void DeliveryQueue::set_is_held_path(std::function<bool(const fs::path&)> is_held) {
  std::lock_guard lock(held_mu_);
  is_held_path_ = std::move(is_held);
}

// The function is copied under the lock and called after it is released, so the callback may take
// its own locks or set a new callback without a deadlock.
bool DeliveryQueue::is_held(const fs::path& path) {
  std::function<bool(const fs::path&)> fn;
  {
    std::lock_guard lock(held_mu_);
    fn = is_held_path_;
  }
  return fn && fn(path);
}

std::uint32_t DeliveryQueue::schedule_delivery_retry(const fs::path& path) {
  std::lock_guard lock(retry_mu_);
  // The first failure of a path creates its entry; later ones raise the count and with it the
  // wait.
  Retry& r = retries_[path];
  ++r.attempts;
  const std::uint32_t delay = delivery_retry_delay_secs(r.attempts);
  r.next_try = clock_.now() + seconds(delay);
  return delay;
}

void DeliveryQueue::forget_delivery_retry(const fs::path& path) {
  std::lock_guard lock(retry_mu_);
  retries_.erase(path);
}

// Two separate bars: a path the service refused with 403 is held back without a time limit, and a
// path that failed otherwise waits for its next try. A path with no entry in either is due at
// once. The two locks are taken one after the other, never together.
bool DeliveryQueue::is_due_for_delivery(const fs::path& path) {
  {
    std::lock_guard lock(holdback_mu_);
    if (holdback_.count(path)) return false;
  }
  std::lock_guard lock(retry_mu_);
  auto it = retries_.find(path);
  return it == retries_.end() || clock_.now() >= it->second.next_try;
}

// Lifts only the 403 bar; the times set by schedule_delivery_retry stay in force. The wake comes
// after the lock is released, so the round it starts does not run into it.
void DeliveryQueue::clear_refusal_holdback() {
  {
    std::lock_guard lock(holdback_mu_);
    holdback_.clear();
  }
  wake_.notify();
}

void DeliveryQueue::wake() { wake_.notify(); }

// Counts the files again from disk instead of keeping a counter, and leaves out held ones. The
// event is sent even when the number has not changed.
void DeliveryQueue::emit_pending_changed() {
  std::size_t count = 0;
  for (const auto& p : list_pending_recordings(env_.pending_folder))
    if (!is_held(p)) ++count;
  if (env_.emit_all) env_.emit_all(bridge::event_message(kPendingChangedEvent, count));
}

int DeliveryQueue::recover_journals() {
  return recover_journal_list(list_journals(queue_env_.journal_folder));
}

int DeliveryQueue::recover_fresh_journals() {
  std::vector<fs::path> fresh;
  {
    std::lock_guard lock(fresh_mu_);
    // Swapping empties the list and lets the recovery run without the lock. recover_journal_list
    // sets the list and the due time again if some journals are still too fresh.
    fresh.swap(fresh_journals_);
    fresh_due_.reset();
  }
  return recover_journal_list(fresh);
}

std::optional<SteadyTime> DeliveryQueue::fresh_journals_due() const {
  std::lock_guard lock(fresh_mu_);
  return fresh_due_;
}

// Turns journals into pending files and returns how many it saved. The order of the checks
// matters: the journal in use is skipped first, then copies of recordings already queued or
// already turned into text are deleted, and only then do age and content count. Journals that are
// too fresh replace the list in `fresh_journals_`, together with the time of the next look.
int DeliveryQueue::recover_journal_list(const std::vector<fs::path>& journals) {
  const std::optional<fs::path> active =
      queue_env_.active_journal ? queue_env_.active_journal() : std::nullopt;
  const SystemTime now = clock_.system_now();
  constexpr long long kMinAge = 10;
  std::vector<fs::path> fresh;
  long long soonest = 0;  // ms until the first fresh one is old enough
  int recovered = 0;
  for (const auto& journal : journals) {
    if (active && *active == journal) continue;
    std::error_code ec;
    // Killed after its recording was kept another way: the journal is a
    // second copy, and recovering it would send the dictation twice.
    const std::string id = recording_id_of(journal);
    if (auto queued = pending_file_of(env_.pending_folder, id)) {
      fs::remove(journal, ec);
      log("[delivery] journal " + outside_text(journal.filename().string()) +
          " is already queued as " + outside_text(queued->filename().string()) + "; removed");
      continue;
    }
    if (kept_holds(id) || history_holds(id)) {
      fs::remove(journal, ec);
      log("[delivery] journal " + outside_text(journal.filename().string()) +
          " is already in the history; removed");
      continue;
    }
    const auto mtime = fs::last_write_time(journal, ec);
    if (ec) continue;  // gone, or not a file whose age can be read
    const long long age_ms = duration_cast<milliseconds>(now - file_clock::to_sys(mtime)).count();
    // An age of 4000 ms gives a wait of 6000 ms. A file dated in the future has a negative age and
    // would wait until that date plus ten seconds, so the wait is capped at 24 hours.
    if (age_ms < kMinAge * 1000) {
      // Still being written, or from the future: looked at again once the
      // rule lets it through (whole seconds of age, as the rule counts).
      const long long wait = std::min<long long>(kMinAge * 1000 - age_ms, 24 * 3600 * 1000LL);
      // The test for an empty list lets the first wait replace the initial 0, which would
      // otherwise win as the smallest.
      if (fresh.empty() || wait < soonest) soonest = wait;
      fresh.push_back(journal);
      continue;
    }
    // There are three outcomes: an error moves the journal to the failed folder, an empty value
    // means there is nothing to send and deletes it, and audio is saved as a pending file.
    auto audio = recover_journal_audio(journal);
    if (!audio) {
      const fs::path failed = env_.pending_folder / "failed";
      fs::create_directories(failed, ec);
      const fs::path target = failed / journal.filename();
      fs::rename(journal, target, ec);
      log("[delivery] unreadable journal kept at " + target.string() + " (" + audio.error() + ")");
      continue;
    }
    if (!*audio) {
      fs::remove(journal, ec);
      continue;
    }
    const RecoveredJournal& r = **audio;
    // Named after the journal, so both carry the recording's id (a journal
    // of an older version that has no such name keeps its start time).
    auto saved = save_pending_recording(env_.pending_folder, r.ogg, r.language,
                                        journal_name_ms(journal).value_or(r.start_ms));
    if (!saved) {
      // The journal is then the only copy, so it stays on disk. It is not added to `fresh`, so the
      // second look does not take it up again.
      log("[delivery] could not save recovered recording (" + saved.error() + "); journal kept");
      continue;
    }
    log("[delivery] recovered unfinished recording: " +
        std::to_string(std::llround(r.duration_secs)) + "s → " + saved->string());
    // Removed only after the pending file is saved. If the process dies in between, both exist,
    // and the check for a queued file above deletes the journal next time.
    fs::remove(journal, ec);
    ++recovered;
  }
  // File ages come from the system clock, but the due time is set on the steady clock, so a later
  // change of the system time does not move it.
  std::lock_guard lock(fresh_mu_);
  fresh_journals_ = std::move(fresh);
  if (fresh_journals_.empty())
    fresh_due_.reset();
  else
    fresh_due_ = clock_.now() + milliseconds(soonest);
  return recovered;
}

// Takes over a recording that could not be written to disk. On false nothing is stored, because
// the limit for audio held in memory would be exceeded.
bool DeliveryQueue::keep_unsaved(UnsavedRecording recording) {
  const std::size_t bytes = recording.ogg.size();
  std::lock_guard lock(unsaved_mu_);
  // Subtracting from the limit avoids the overflow that adding `bytes` to the sum could cause; it
  // relies on `unsaved_bytes_` never being above the limit, which this check ensures.
  if (bytes > kMaxUnsavedBytes - unsaved_bytes_) {
    log("[delivery] no memory left to hold recording #" + std::to_string(recording.rec_number));
    return false;
  }
  unsaved_bytes_ += bytes;
  Unsaved u;
  u.recording = std::move(recording);
  // The stop step's own send has just failed: the first retry waits.
  u.next_try = clock_.now() + seconds(delivery_retry_delay_secs(1));
  unsaved_.push_back(std::move(u));
  return true;
}

void DeliveryQueue::set_offer_text(std::function<void(HeldRecording, std::string)> offer) {
  std::lock_guard lock(held_mu_);
  offer_text_ = std::move(offer);
}

bool DeliveryQueue::kept_holds(const std::string& recording_id) const {
  // An empty id matches nothing; otherwise a file without an id could be taken for a delivered one
  // and removed.
  if (recording_id.empty()) return false;
  std::lock_guard lock(kept_mu_);
  return std::any_of(kept_texts_.begin(), kept_texts_.end(),
                     [&](const KeptText& k) { return k.entry.recording_id == recording_id; });
}

bool DeliveryQueue::history_holds(const std::string& recording_id) const {
  // Without a history callback the answer is no, so the recording is sent rather than dropped.
  return !recording_id.empty() && env_.history_has_recording &&
         env_.history_has_recording(recording_id);
}

bool DeliveryQueue::text_is_kept(const std::string& recording_id) const {
  return kept_holds(recording_id) || history_holds(recording_id);
}

std::size_t DeliveryQueue::kept_text_count() const {
  std::lock_guard lock(kept_mu_);
  return kept_texts_.size();
}

std::string DeliveryQueue::kept_log_prefix(const KeptText& kept) {
  // A queued file has no recording number of this run: its name tells it.
  if (kept.rec_number != 0 || kept.files.empty())
    return "[delivery] recording #" + std::to_string(kept.rec_number);
  return "[delivery] " + outside_text(kept.files.front().filename().string());
}

void DeliveryQueue::keep_text(KeptText kept) {
  // Worked out before `kept` is moved into the list. An empty `ogg` together with a file means the
  // audio was sent from that file, which still holds it.
  const bool on_disk = kept.ogg.empty() && !kept.files.empty();
  const std::string r = kept_log_prefix(kept);
  log(r + ": its text is kept in memory until the history takes it; its recording " +
      (on_disk ? "stays at " + kept.files.front().string() : std::string("is in memory only")));
  bool first = false;
  {
    std::lock_guard lock(kept_mu_);
    // The user is told only when the list was empty before, so a history that fails for many texts
    // in a row does not raise a notice for every one.
    first = kept_texts_.empty();
    kept_texts_.push_back(std::move(kept));
  }
  if (first && env_.notify)
    env_.notify("Talvoruna", on_disk ? kTextKeptRecordingOnDisk : kTextKeptInMemoryOnly);
}

// Returns true when the history took the text. Without a history callback this counts as success,
// and the files are deleted too.
bool DeliveryQueue::record_or_keep(KeptText kept) {
  const Status st = env_.record_transcription ? env_.record_transcription(kept.entry) : Status{};
  if (!st) {
    keep_text(std::move(kept));
    return false;
  }
  std::error_code ec;
  // Deleted only after the history has the entry. If the process ends in between, the file is left
  // over, and history_holds finds it before it would be sent again.
  for (const auto& f : kept.files) fs::remove(f, ec);
  return true;
}

// Offers the kept texts to the history again. `last` is set at shutdown: then audio that exists
// only in memory is saved as a pending file, so the recording can be sent anew by a later run even
// though its text is lost.
void DeliveryQueue::write_kept_texts(bool last) {
  std::vector<KeptText> items;
  {
    std::lock_guard lock(kept_mu_);
    items.swap(kept_texts_);
  }
  if (items.empty()) return;
  std::vector<KeptText> left;
  for (auto& k : items) {
    const std::string r = kept_log_prefix(k);
    const Status st = env_.record_transcription ? env_.record_transcription(k.entry) : Status{};
    if (st) {
      std::error_code ec;
      for (const auto& f : k.files) fs::remove(f, ec);
      log(r + ": its text is in the history now");
      if (k.entry.recovered && env_.emit_all)
        env_.emit_all(bridge::event_message(kRecordingRecoveredEvent));
      continue;
    }
    // An empty `ogg` means the audio is still in its file, so there is nothing to save and the
    // text is counted among those left.
    if (last && !k.ogg.empty()) {
      auto saved = save_pending_recording(env_.pending_folder, k.ogg, k.entry.language, k.start_ms);
      if (saved) {
        log(r + ": its text is not in the history; its recording is saved as " + saved->string() +
            " and sent again at the next launch");
        std::error_code ec;
        // The old files, such as the journal, hold the same recording as the one just saved;
        // leaving them would make a second copy to recover.
        for (const auto& f : k.files) fs::remove(f, ec);
        continue;
      }
    }
    left.push_back(std::move(k));
  }
  std::lock_guard lock(kept_mu_);
  // Texts that arrived during the writes go behind the older ones, so the order of arrival is
  // kept.
  for (auto& k : kept_texts_) left.push_back(std::move(k));
  kept_texts_ = std::move(left);
}

std::size_t DeliveryQueue::unsaved_count() const {
  std::lock_guard lock(unsaved_mu_);
  return unsaved_.size();
}

void DeliveryQueue::drop_unsaved_bytes(const Unsaved& u) {
  std::lock_guard lock(unsaved_mu_);
  // The minimum keeps the unsigned sum from wrapping below zero.
  unsaved_bytes_ -= std::min(unsaved_bytes_, u.recording.ogg.size());
}

// For every recording held in memory the disk is tried first, and sending is only the way out
// while saving still fails. With `send` false, as at shutdown, nothing goes over the network.
void DeliveryQueue::save_or_send_unsaved(bool send) {
  std::vector<Unsaved> items;
  {
    std::lock_guard lock(unsaved_mu_);
    // `unsaved_bytes_` is not reduced here: recordings being worked on still use memory and must
    // count against the limit until they are saved or delivered.
    items.swap(unsaved_);
  }
  if (items.empty()) return;
  auto drop_journal = [](const UnsavedRecording& rec) {
    std::error_code ec;
    if (rec.journal_path) fs::remove(*rec.journal_path, ec);
  };
  std::optional<std::string> token;
  bool token_read = false;
  Settings settings;
  std::vector<Unsaved> left;
  for (auto& u : items) {
    const UnsavedRecording& rec = u.recording;
    const std::string r = "[delivery] recording #" + std::to_string(rec.rec_number);
    // A recording the service refused for good is kept where such files go.
    const fs::path folder = rec.send ? env_.pending_folder : env_.pending_folder / "failed";
    auto saved = save_pending_recording(folder, rec.ogg, rec.language, rec.start_ms);
    if (saved) {
      log(r + " held in memory is saved as " + saved->string());
      // The saved file now holds the recording, so its journal would be a second copy.
      drop_journal(rec);
      drop_unsaved_bytes(u);
      continue;
    }
    // Saving is tried in every round; the flag keeps the log to one line per recording.
    if (!u.save_failure_logged) {
      log(r + " is held in memory: it could not be saved (" + saved.error() + ")");
      u.save_failure_logged = true;
    }
    if (send && rec.send && clock_.now() >= u.next_try) {
      // The token and settings are read at most once per call, and only when a recording is due.
      // `token_read` is set before the attempt, so a failed read is not repeated for the next
      // recording.
      if (!token_read && env_.load_auth_token) {
        token_read = true;
        if (auto t = env_.load_auth_token(); t && *t) token = std::string((*t)->view());
        settings = env_.load_settings ? env_.load_settings() : Settings{};
      }
      if (token && send_unsaved(u, *token, settings)) {
        drop_unsaved_bytes(u);
        continue;
      }
    }
    left.push_back(std::move(u));
  }
  std::lock_guard lock(unsaved_mu_);
  // Recordings handed in meanwhile come after the older ones.
  for (auto& u : unsaved_) left.push_back(std::move(u));
  unsaved_ = std::move(left);
}

// Returns true as soon as the service has given a text, even if the history did not take it,
// because record_or_keep then holds both text and audio. False leaves the recording with the
// caller, with `next_try` or `rec.send` updated.
bool DeliveryQueue::send_unsaved(Unsaved& u, const std::string& token, const Settings& settings) {
  UnsavedRecording& rec = u.recording;
  const std::string r = "[delivery] recording #" + std::to_string(rec.rec_number);
  const SteadyTime began = clock_.now();
  auto out = env_.transcribe(settings.api_url, token, rec.ogg, rec.language, settings.custom_words,
                             true, std::nullopt);
  if (out.ok()) {
    const auto ms =
        static_cast<std::uint64_t>(duration_cast<milliseconds>(clock_.now() - began).count());
    log(r + " held in memory is delivered (" + std::to_string(rec.ogg.size()) + " bytes, " +
        std::to_string(ms) + "ms)");
    // The user never had this text: it waits for the next press, as a
    // held dictation's text that came in the background does.
    std::function<void(HeldRecording, std::string)> offer;
    {
      std::lock_guard lock(held_mu_);
      offer = offer_text_;
    }
    if (offer)
      offer(HeldRecording{{}, rec.language, rec.rec_number, rec.duration_secs},
            out.data->transcript);
    KeptText kept;
    kept.entry = DictationText{
        out.data->transcript, out.data->raw_transcript, rec.duration_secs, rec.language, true,
        rec.recording_id};
    kept.rec_number = rec.rec_number;
    // record_or_keep deletes the journal with the other files once the history has the text, not
    // before.
    if (rec.journal_path) kept.files.push_back(*rec.journal_path);
    kept.start_ms = rec.start_ms;
    // Its audio stays with the text until the history has it.
    kept.ogg = rec.ogg;
    kept.ogg.shrink_to_fit();
    const bool written = record_or_keep(std::move(kept));
    if (env_.update)
      env_.update->send_success_event(rec.duration_secs, rec.ogg.size(), ms, rec.language, "groq");
    if (written && env_.emit_all) env_.emit_all(bridge::event_message(kRecordingRecoveredEvent));
    return true;
  }
  const TranscribeError& e = *out.error;
  const std::uint16_t s = e.status;
  // Failures that may pass are tried again: no connection, an unusable answer, and the listed
  // statuses. 403 is among them here, unlike in send_one, because the holdback set works on file
  // paths and this recording has none.
  const bool retry = e.kind == Kind::SendFailed || e.kind == Kind::Unusable ||
                     (e.kind == Kind::Rejected && (s == 401 || s == 403 || s == 408 || s == 425 ||
                                                   s == 429 || (s >= 500 && s <= 599)));
  if (!retry) {
    // With this cleared, the next round saves the audio in the failed folder and does not send it
    // again.
    rec.send = false;
    log(r + " held in memory is not retryable: " + e.display());
    return false;
  }
  const std::uint32_t delay = delivery_retry_delay_secs(++u.attempts);
  u.next_try = clock_.now() + seconds(delay);
  log(r + " held in memory: retry later (" + std::to_string(delay) + "s): " + e.display());
  return false;
}

void DeliveryQueue::send_one(const fs::path& path, const std::string& token,
                             const Settings& settings) {
  // The claim lasts until this method returns, so other holders of claims cannot send the same
  // file meanwhile.
  auto claim = env_.in_flight ? env_.in_flight->claim(path) : nullptr;
  if (env_.in_flight && !claim) return;  // another task sends it
  const std::string id = recording_id_of(path);
  // Its text waits here for the history; the file goes once it is written.
  if (kept_holds(id)) return;
  if (history_holds(id)) {
    // Killed after the history entry and before the file went: sent once.
    std::error_code ec;
    fs::remove(path, ec);
    forget_delivery_retry(path);
    log("[delivery] " + outside_text(path.filename().string()) +
        " is already in the history; removed without sending it again");
    return;
  }
  std::string bytes;
  {
    std::error_code ec;
    // The file may have gone since the round listed it.
    if (!fs::is_regular_file(path, ec)) return;
    auto read = read_file(path);
    if (!read) return;  // tried again next round
    bytes = std::move(*read);
  }
  const std::string language = pending_file_language(path);
  const SteadyTime began = clock_.now();
  auto out = env_.transcribe(settings.api_url, token, bytes, language, settings.custom_words, true,
                             std::nullopt);
  if (out.ok()) {
    // The file does not tell its length, so it is estimated at 2000 bytes per second: 60000 bytes
    // count as 30 seconds.
    const double duration = static_cast<double>(bytes.size()) / 2000.0;
    const auto ms =
        static_cast<std::uint64_t>(duration_cast<milliseconds>(clock_.now() - began).count());
    // `ogg` stays empty because the file still holds the audio; keep_text and write_kept_texts
    // take that as a sign that nothing needs saving.
    KeptText kept;
    kept.entry =
        DictationText{out.data->transcript, out.data->raw_transcript, duration, language, true, id};
    kept.files.push_back(path);
    // Said to be recovered once its text is in the history; until then the
    // file stays, and the queue leaves it alone.
    const bool written = record_or_keep(std::move(kept));
    if (env_.update) env_.update->send_success_event(duration, bytes.size(), ms, language, "groq");
    // If the history did not take the text, the file is due again next round, but the kept_holds
    // check above stops it before a second send.
    forget_delivery_retry(path);
    if (written && env_.emit_all) env_.emit_all(bridge::event_message(kRecordingRecoveredEvent));
    log("[delivery] delivered saved recording (" + std::to_string(bytes.size()) + " bytes, " +
        std::to_string(ms) + "ms)");
    return;
  }
  const TranscribeError& e = *out.error;
  const std::uint16_t s = e.status;
  // Handled before the retry rule: repeating a refused request on a timer would only be refused
  // again. The path goes into a set in memory, so clear_refusal_holdback or a restart makes it
  // due.
  if (e.kind == Kind::Rejected && s == 403) {
    forget_delivery_retry(path);
    {
      std::lock_guard lock(holdback_mu_);
      holdback_.insert(path);
    }
    log("[delivery] the service refused " + outside_text(path.filename().string()) +
        " (status 403); it stays queued and is not sent again until a dictation succeeds or "
        "the next launch");
    return;
  }
  const bool retry = e.kind == Kind::SendFailed || e.kind == Kind::Unusable ||
                     (e.kind == Kind::Rejected &&
                      (s == 401 || s == 408 || s == 425 || s == 429 || (s >= 500 && s <= 599)));
  if (retry) {
    const auto delay = schedule_delivery_retry(path);
    log("[delivery] retry later (" + std::to_string(delay) + "s): " + outside_text(e.display()));
    return;
  }
  // From here on the failure is final, so the retry entry would only be left behind for a path
  // that is moved away.
  forget_delivery_retry(path);
  auto moved = move_to_failed(env_.pending_folder, path);
  if (moved) {
    if (env_.update)
      env_.update->send_error_event("Saved recording kept, not retryable: " + e.display(),
                                    std::nullopt);
    log("[delivery] not retryable, kept at " + moved->string() + ": " + outside_text(e.display()));
  } else {
    log("[delivery] could not move to failed/ (" + moved.error() +
        "): " + outside_text(e.display()));
  }
}

// The order lets one round finish more work: writing kept texts first removes their files before
// the folder is listed, and recordings saved from memory appear as files that the same listing can
// pick up.
void DeliveryQueue::run_round() {
  write_kept_texts(false);
  save_or_send_unsaved(true);
  std::vector<fs::path> due;
  for (const auto& p : list_pending_recordings(env_.pending_folder))
    if (is_due_for_delivery(p) && !is_held(p)) due.push_back(p);
  // The token is loaded only when there is something to send. Without one, the files stay where
  // they are until a later round.
  if (!due.empty() && env_.load_auth_token) {
    auto token = env_.load_auth_token();
    if (token && *token) {
      const std::string tok((*token)->view());
      const Settings settings = env_.load_settings ? env_.load_settings() : Settings{};
      for (const auto& p : due) send_one(p, tok, settings);
    }
  }
  emit_pending_changed();
}

void DeliveryQueue::run(std::stop_token stop) {
  log("[delivery] worker started");
  // Runs before the first round, so recovered recordings are among the files that round sends.
  if (recover_journals() > 0 && env_.notify)
    env_.notify("Talvoruna", "Recovered an unfinished recording — transcribing it now.");
  // The second look at journals too fresh at launch keeps its own time: a
  // round that waits on a slow upload (up to minutes) must not hold it up.
  std::jthread second_look;
  if (fresh_journals_due()) {
    second_look = spawn_named("journal-look",
                              [this, stop](std::stop_token own) { run_second_look(stop, own); });
  }
  while (!stop.stop_requested()) {
    run_round();
    // A round follows after the set wait or earlier on a wake; a stop ends the loop without
    // another round.
    if (wake_.wait_for(queue_env_.round_wait, stop, clock_) == WakeResult::Stopped) break;
  }
  // Ended and joined before the last save below, so no journal is being recovered while the worker
  // finishes up.
  if (second_look.joinable()) {
    second_look.request_stop();
    second_look.join();
  }
  // What is held in memory is lost with the process: one last try to save it.
  write_kept_texts(true);
  // Passing false keeps shutdown from waiting on an upload; only the disk is tried.
  save_or_send_unsaved(false);
  if (const std::size_t lost = unsaved_count(); lost > 0)
    log("[delivery] quitting with " + std::to_string(lost) +
        " recording(s) held in memory that could not be saved: they are lost");
  if (const std::size_t texts = kept_text_count(); texts > 0)
    log("[delivery] quitting with " + std::to_string(texts) +
        " text(s) the history could not take: their recordings stay on disk where they could be "
        "kept, and are sent again at the next launch");
}

// Sleeps until the fresh journals are old enough and then recovers them, on its own thread beside
// the rounds. A journal written to in the meantime is fresh again and sets a new due time, so the
// loop goes on until none is left or a stop comes.
void DeliveryQueue::run_second_look(std::stop_token queue_stop, std::stop_token own_stop) {
  // The sleep takes a single token, so both stop signals are joined into this source. It is
  // declared before the two callbacks because they refer to it and must be destroyed first.
  std::stop_source both;
  std::stop_callback on_queue(queue_stop, [&both] { both.request_stop(); });
  std::stop_callback on_own(own_stop, [&both] { both.request_stop(); });
  while (auto due = fresh_journals_due()) {
    if (!clock_.sleep_until(*due, both.get_token())) return;
    if (recover_fresh_journals() > 0) {
      if (env_.notify)
        env_.notify("Talvoruna", "Recovered an unfinished recording — transcribing it now.");
      wake_.notify();  // the round sends them at once
    }
  }
}

// Starts the worker once; later calls return without effect.
void DeliveryQueue::start() {
  {
    std::lock_guard lock(run_mu_);
    if (started_) return;
    started_ = true;
  }
  // The queue must be owned by a shared_ptr, or this throws. The copy held by the detached thread
  // keeps the queue alive even when stop() gives up waiting and the owner lets go.
  auto self = shared_from_this();
  std::thread([self] {
    set_current_thread_name("delivery-queue");
    self->run(self->stop_.get_token());
    // Set under the same mutex that stop() waits with, so the end of the run cannot slip in
    // between its check and its wait.
    std::lock_guard lock(self->run_mu_);
    self->finished_ = true;
    self->run_cv_.notify_all();
  }).detach();
}

// Asks the worker to stop and waits for at most `limit`. A running upload can take longer; the
// thread then goes on by itself after this returns.
void DeliveryQueue::stop(std::chrono::milliseconds limit) {
  stop_.request_stop();
  std::unique_lock lock(run_mu_);
  // The wait releases `run_mu_` so that the worker can set `finished_`. The condition is checked
  // first, so a worker that has already ended causes no wait, and a queue that was never started
  // is not waited for.
  if (started_) run_cv_.wait_for(lock, limit, [this] { return finished_; });
}

}  // namespace tv::dictation
