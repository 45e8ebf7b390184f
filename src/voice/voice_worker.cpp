// The voice worker: the one thread of a call's voices that does the heavy
// work. It loads the model, then takes the clip jobs one at a time: clip,
// trim, fingerprint, the book's decision, its events; saves the book a few
// seconds after changes and at the end, watches its own speed.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/atomic_file.h"
#include "runtime/log.h"
#include "voice/book_file.h"
#include "voice/voice_session.h"

namespace tv::voice {

namespace {

// 320 samples are 20 ms at 16 kHz, the step to which speech edges are rounded.
constexpr std::size_t kTrimChunk = 320;
// Bounds the sleep without jobs, so that a save falling due is noticed even when no line arrives.
constexpr auto kJobWait = std::chrono::seconds(1);
constexpr std::int64_t kSaveIntervalSecs = 5;
// Speed is judged on the latest 20 warm times at most, and not before 10 of them exist.
constexpr std::size_t kWarmWindow = 20;
constexpr std::size_t kSlownessFrom = 10;
constexpr std::uint32_t kSlownessLimitMs = 400;
// The nice value a below-normal thread runs at.
constexpr int kBelowNormalNice = 5;

// Nearest-rank percentile: 20 values give rank 19, so the second largest, while 10 values give
// rank ceil(9.5) = 10, the largest. The vector is taken by value because sorting must not disturb
// the caller's order.
std::uint32_t p95(std::vector<std::uint32_t> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(n)));
  return values[std::max<std::size_t>(rank, 1) - 1];
}

std::string one_decimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string two_decimals(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Fractions are cut off and a negative span becomes 0, which would otherwise turn into a huge
// unsigned number.
std::uint32_t whole_ms(std::chrono::nanoseconds d) {
  return static_cast<std::uint32_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
}

std::string event_line(const BookEvent& event) {
  if (auto* e = std::get_if<NewPersonEvent>(&event)) {
    return "[voice] new person " + std::to_string(e->person) + " (part " + std::to_string(e->part) +
           " label " + e->soniox + ")";
  }
  if (auto* e = std::get_if<AssignedEvent>(&event)) {
    return "[voice] part " + std::to_string(e->part) + " label " + e->soniox + " \u2192 person " +
           std::to_string(e->person) + " (score " + two_decimals(e->score) + ")";
  }
  // Whatever is left is taken to be a merge. A further event kind without its own branch would
  // make std::get throw here.
  const auto& m = std::get<MergedEvent>(event);
  return "[voice] merged person " + std::to_string(m.from) + " into " + std::to_string(m.to);
}

// Runs entirely on the voice thread, so its own fields need no lock; only what it reaches through
// s_ does.
class Worker {
 public:
  Worker(std::shared_ptr<VoiceSession> session, const Clock& clock)
      : s_(std::move(session)), clock_(clock) {}

  void run(VoiceModelLoader loader) {
    // Counts the save interval from the start, so the first change is not written until 5 s have
    // passed.
    last_save_ = clock_.now();
    auto loaded = loader();
    if (loaded) {
      model_ = std::move(loaded.value());
    } else {
      // A failed load does not end the thread. The loop goes on without a model, so that the stop
      // still gets its summary.
      switch_voice_off(*s_, "model didn't load: " + loaded.error());
    }
    for (;;) {
      std::optional<ClipJob> job;
      {
        std::unique_lock lock(s_->job_mu);
        for (;;) {
          // Stop is looked at before the queue, so no further job is begun once it is requested.
          if (s_->stop_requested) break;
          if (!s_->jobs.empty()) {
            job = std::move(s_->jobs.front());
            s_->jobs.pop_front();
            break;
          }
          const SteadyTime deadline = clock_.now() + kJobWait;
          // The clock turns its own deadline into a real time to sleep. Early or spurious wakeups
          // do no harm, as the loop checks stop and queue again.
          s_->job_signal.wait_for(
              lock, std::min<std::chrono::nanoseconds>(kJobWait, clock_.real_wait_slice(deadline)));
          // Leaves without a job, so that the save below runs after the job lock is released.
          if (save_due()) break;
        }
      }
      // Runs outside the job lock, so lines can queue new clips during a fingerprint.
      if (job) handle(std::move(*job));
      bool stopped;
      {
        std::lock_guard lock(s_->job_mu);
        stopped = s_->stop_requested;
      }
      if (stopped) {
        std::size_t persons;
        {
          std::lock_guard lock(s_->book_mu);
          persons = s_->book.persons.size();
        }
        // A book with persons is written at the end even when nothing changed since the last save
        // or the interval is not over.
        if (persons > 0 || save_due()) save();
        break;
      }
      if (save_due()) save();
    }
    summary();
    // Frees the model on this thread, before whoever joins it can go on.
    model_.reset();
  }

 private:
  bool save_due() const {
    // The cast drops fractions: 4.9 s counts as 4 and is not yet due.
    return dirty_ &&
           std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - last_save_).count() >=
               kSaveIntervalSecs;
  }

  // The job is owned here, so its `done` sender is released when it is destroyed, on every way
  // out. On the full path that comes after the book has decided, which lets the waiting line read
  // the new name.
  void handle(ClipJob job) {
    if (!model_ || !s_->enabled.load()) return;  // `done` goes with the job
    const SteadyTime t0 = clock_.now();
    std::uint64_t min_clip_ms, max_clip_ms;
    {
      std::lock_guard lock(s_->book_mu);
      min_clip_ms = s_->book.tuning.min_clip_ms;
      max_clip_ms = s_->book.tuning.max_clip_ms;
    }
    std::vector<float> clip;
    {
      // Held only for the copy. The audio thread never waits, so a chunk arriving meanwhile is
      // lost and counted as a tap.
      std::lock_guard lock(s_->ring_mu);
      clip = read_voice_clip(s_->ring, job.start_ms, job.end_ms);
    }
    clip = trim_to_speech(clip);
    // 16 samples make a millisecond. With a maximum of 10,000 ms, a clip of 200,000 samples
    // exceeds 160,000 by 40,000, so 20,000 go from each end and the middle is kept.
    const std::uint64_t max_samples = max_clip_ms * 16;
    if (clip.size() > max_samples) {
      const std::size_t drop = static_cast<std::size_t>((clip.size() - max_samples) / 2);
      clip = std::vector<float>(clip.begin() + static_cast<std::ptrdiff_t>(drop),
                                clip.begin() + static_cast<std::ptrdiff_t>(drop + max_samples));
    }
    const std::uint64_t clip_ms = clip.size() / 16;
    const std::size_t plans_before = model_->cached_plan_count();
    std::vector<float> fingerprint;
    if (clip.size() >= MIN_CLIP_SAMPLES && clip_ms >= min_clip_ms) {
      // A failed embedding leaves the fingerprint empty, and the book is still asked to decide
      // without one.
      if (auto fp = model_->embed_clip(clip)) fingerprint = std::move(fp.value());
    }
    const std::uint32_t took = whole_ms(clock_.now() - t0);
    // Must be read before the vector is moved into assign_person.
    const bool has_fingerprint = !fingerprint.empty();
    std::vector<BookEvent> events;
    {
      // Taken again only now, so names could be read from the book while the model was working.
      std::lock_guard lock(s_->book_mu);
      events = assign_person(s_->book, job.key, std::move(fingerprint), job.start_ms, clip_ms);
    }
    ++handled_;
    if (has_fingerprint) {
      std::size_t queued;
      {
        std::lock_guard lock(s_->job_mu);
        queued = s_->jobs.size();
      }
      // handled_ also counts jobs without a fingerprint, so a twentieth job that has none writes
      // no line.
      if (handled_ <= 5 || handled_ % 20 == 0) {
        append_log_line("[voice] fingerprint " + std::to_string(took) + "ms for " +
                        one_decimal(static_cast<double>(clip_ms) / 1000.0) + "s speech (queue " +
                        std::to_string(queued) + ")");
      }
      const std::size_t plans_after = model_->cached_plan_count();
      std::optional<std::uint32_t> too_slow;
      {
        std::lock_guard lock(s_->stats_mu);
        s_->stats.fingerprint_times.push_back(took);
        // An unchanged plan count means that no new plan was cached during this clip. Other clips
        // are left out, as their setup time would pass for slowness.
        if (plans_after == plans_before) {
          auto& warm = s_->stats.recent_warm_times;
          warm.push_back(took);
          if (warm.size() > kWarmWindow) warm.pop_front();
          if (warm.size() >= kSlownessFrom) {
            const std::uint32_t p = p95(std::vector<std::uint32_t>(warm.begin(), warm.end()));
            if (p > kSlownessLimitMs) too_slow = p;
          }
        }
      }
      // Done after the stats lock is released: switching off takes the job lock, and the stats
      // lock may only be taken inside that one, never the other way round.
      if (too_slow) {
        switch_voice_off(*s_, "fingerprints too slow (p95 " + std::to_string(*too_slow) +
                                  "ms over " + std::to_string(kSlownessFrom) + " clips)");
      }
    }
    for (BookEvent& event : events) {
      // The line is built first, because the event is moved away next.
      append_log_line(event_line(event));
      if (s_->events) s_->events->try_send(std::move(event));
    }
    dirty_ = true;
  }

  void save() {
    if (s_->save_path) {
      Result<std::string> bytes = err("");
      std::size_t persons;
      {
        // The book is locked for encoding only; the slow disk write follows without it.
        std::lock_guard lock(s_->book_mu);
        bytes = encode_voice_book(s_->book, kVoiceModelTag);
        persons = s_->book.persons.size();
      }
      if (!bytes) {
        append_log_line("[voice] couldn't save the book: " + bytes.error());
      } else {
        // The recording folder is not made again if it went away.
        const auto folder = s_->save_path->parent_path();
        std::error_code ec;
        // An empty folder means a bare file name, which needs no check. A vanished folder is
        // reported like any other failed write.
        Status written = folder.empty() || std::filesystem::is_directory(folder, ec)
                             ? write_file_atomically(*s_->save_path, *bytes)
                             : Status(err(std::strerror(ENOENT)));
        if (!written) {
          append_log_line("[voice] couldn't save the book: " + written.error());
        } else {
          // Logs the first successful save and after that only a changed number of people, not
          // every write.
          if (!saved_persons_ || *saved_persons_ != persons) {
            append_log_line("[voice] book saved (" + std::to_string(persons) + " people)");
          }
          saved_persons_ = persons;
        }
      }
    }
    // Reset after a failed write too, so a broken disk is tried again after a later job or at the
    // end, not on every pass.
    last_save_ = clock_.now();
    dirty_ = false;
  }

  void summary() {
    std::size_t people, labels, pending;
    std::uint32_t fingerprints, short_clips, merges, folded, conflicts, unsure, misguesses;
    {
      std::lock_guard lock(s_->book_mu);
      const VoiceBook& b = s_->book;
      people = b.persons.size();
      labels = b.keys.size();
      // Pending labels are the keys that do not point to a person yet.
      pending =
          static_cast<std::size_t>(std::count_if(b.keys.begin(), b.keys.end(), [](const auto& kv) {
            return !std::holds_alternative<AssignedKey>(kv.second);
          }));
      fingerprints = b.fingerprints;
      short_clips = b.short_clips;
      merges = b.merges;
      folded = b.folded;
      conflicts = b.conflicts;
      unsure = b.unsure;
      misguesses = b.misguesses;
    }
    std::uint32_t p, dropped;
    {
      std::lock_guard lock(s_->stats_mu);
      // Uses all times of the call, including those that built a plan, so it can exceed the p95
      // that switches voices off.
      p = p95(s_->stats.fingerprint_times);
      dropped = s_->stats.dropped;
    }
    const std::uint32_t taps = s_->taps.load();
    append_log_line("[voice] call summary: " + std::to_string(people) + " people, " +
                    std::to_string(labels) + " labels (" + std::to_string(pending) + " pending), " +
                    std::to_string(fingerprints) + " fingerprints (" + std::to_string(short_clips) +
                    " short), " + std::to_string(merges) + " merges, " + std::to_string(folded) +
                    " folded, " + std::to_string(conflicts) + " conflicts, " +
                    std::to_string(unsure) + " unsure, " + std::to_string(misguesses) +
                    " misguesses, p95 " + std::to_string(p) + "ms, dropped " +
                    std::to_string(dropped) + " jobs, " + std::to_string(taps) + " taps");
  }

  std::shared_ptr<VoiceSession> s_;
  const Clock& clock_;
  std::unique_ptr<SpeakerEmbedder> model_;
  bool dirty_ = false;
  SteadyTime last_save_;
  std::uint32_t handled_ = 0;
  // Empty until a save succeeds, so even a first book with 0 people is logged.
  std::optional<std::size_t> saved_persons_;
};

}  // namespace

// Each chunk is divided by its own length: 700 samples in chunks of 320 give lengths 320, 320 and
// 60.
std::vector<float> chunk_rms(const std::vector<float>& samples, std::size_t chunk) {
  std::vector<float> out;
  // A chunk of 0 would never advance the loop below.
  if (chunk == 0) return out;
  for (std::size_t at = 0; at < samples.size(); at += chunk) {
    const std::size_t len = std::min(chunk, samples.size() - at);
    float sum = 0;
    for (std::size_t k = 0; k < len; ++k) sum += samples[at + k] * samples[at + k];
    out.push_back(std::sqrt(sum / static_cast<float>(len)));
  }
  return out;
}

std::vector<float> trim_to_speech(const std::vector<float>& clip) {
  const auto r = chunk_rms(clip, kTrimChunk);
  if (r.empty()) return {};
  float peak = 0;
  bool any = false;
  for (float v : r) {
    // Chunks with NaN cannot set the peak, and they fail the comparison with the level below. A
    // clip of nothing else comes out empty.
    if (std::isnan(v)) continue;
    if (!any || v > peak) peak = v;
    any = true;
  }
  // A peak of 0.5 gives a level of 0.0158. A peak of 0.01 would give 0.000316, so the floor of
  // 0.001 applies and near silence is not taken for speech.
  const float level = std::max(peak * 0.0316f, 0.001f);
  std::optional<std::size_t> first, last;
  for (std::size_t k = 0; k < r.size(); ++k) {
    if (r[k] >= level) {
      // Only the outer loud chunks matter; pauses between them stay in the clip.
      if (!first) first = k;
      last = k;
    }
  }
  if (!first) return {};
  const std::size_t from = *first * kTrimChunk;
  // The last chunk may be short: with 1500 samples and loud chunks 2 to 4, the range is 640 to
  // 1500, not 1600.
  const std::size_t to = std::min((*last + 1) * kTrimChunk, clip.size());
  return std::vector<float>(clip.begin() + static_cast<std::ptrdiff_t>(from),
                            clip.begin() + static_cast<std::ptrdiff_t>(to));
}

void run_voice_worker(std::shared_ptr<VoiceSession> session, VoiceModelLoader loader,
                      WorkerOptions options) {
  // The result of the call is not checked, so if it fails the worker simply runs at normal
  // priority.
  if (options.lower_priority) {
    // Linux gives each thread its own nice value.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kBelowNormalNice);
  }
  // The worker keeps a reference to the clock, which must therefore outlive this call.
  Worker worker(std::move(session), *options.clock);
  worker.run(std::move(loader));
}

}  // namespace tv::voice
