// The ring of "them" audio, the clip job queue and the speaker names.
#include <algorithm>

#include "runtime/log.h"
#include "voice/voice_session.h"

namespace tv::voice {

// ------------------------------------------------------------------ release

void Release::Sender::release() {
  // The state is dropped at the end of a release, so a second call does nothing.
  if (!state_) return;
  {
    // The flag is set under the mutex that waiters hold while they check it. Otherwise a waiter
    // could check, miss the notify and then sleep on.
    std::lock_guard lock(state_->mu);
    state_->released = true;
  }
  state_->cv.notify_all();
  state_.reset();
}

bool Release::Receiver::released() const {
  // A receiver without a state counts as released, so nobody can block on it.
  if (!state_) return true;
  std::lock_guard lock(state_->mu);
  return state_->released;
}

// Gives true once released and false at the deadline. The wait goes in slices that the clock hands
// out, and the flag and the time are checked again after each, so an early wake-up does no harm
// and a clock other than the system's can decide when time is up.
bool Release::Receiver::wait_until(SteadyTime deadline, const Clock& clock) const {
  if (!state_) return true;
  std::unique_lock lock(state_->mu);
  while (!state_->released) {
    if (clock.now() >= deadline) return false;
    const auto slice = clock.real_wait_slice(deadline);
    if (slice <= std::chrono::nanoseconds::zero()) return false;
    state_->cv.wait_for(lock, slice);
  }
  return true;
}

void Release::Receiver::wait() const {
  if (!state_) return;
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->released; });
}

std::pair<Release::Sender, Release::Receiver> Release::make() {
  auto state = std::make_shared<State>();
  return {Sender(state), Receiver(state)};
}

// --------------------------------------------------------------- switch off

void switch_voice_off(VoiceSession& session, const std::string& reason) {
  // The exchange lets just one caller through to log the reason and empty the queue.
  if (!session.enabled.exchange(false)) return;
  append_log_line("[voice] off: " + reason);
  // Declared outside the locked block so that the jobs are destroyed, and their waiters woken,
  // after job_mu is free.
  std::deque<ClipJob> removed;
  {
    std::lock_guard lock(session.job_mu);
    removed.swap(session.jobs);
  }
  // Dropping the jobs releases the lines waiting on them.
}

// --------------------------------------------------------------------- ring

void write_voice_ring(VoiceSession& session, std::uint64_t start_ms, const float* samples,
                      std::size_t n) {
  if (n == 0 || !session.enabled.load()) return;
  // The audio writer doesn't wait for the ring. If the lock is taken, the block is dropped and
  // counted in taps, and the next write sees the jump and fills the hole with silence.
  std::unique_lock lock(session.ring_mu, std::try_to_lock);
  if (!lock.owns_lock()) {
    session.taps.fetch_add(1);
    return;
  }
  VoiceRing& ring = session.ring;
  const std::uint64_t cap = ring.samples.size();
  // Positions count samples since the start of the call, 16 to a millisecond: 2000 ms is sample
  // 32000.
  const std::uint64_t target = start_ms * 16;
  const std::uint64_t distance =
      target > ring.position ? target - ring.position : ring.position - target;
  // A start within 32 samples (2 ms) of the write position is joined on directly, so small timing
  // jitter leaves no gaps or overlaps. A larger jump moves the position: forward with zeros in
  // between, backward by writing over what was there. Position 0 means nothing is written yet, so
  // the start time is taken as given.
  if (!(ring.position != 0 && distance <= 32)) {
    if (target > ring.position) {
      // Zeroing more than cap samples would only go over the same slots again.
      const std::uint64_t gap = std::min(target - ring.position, cap);
      for (std::uint64_t i = target - gap; i < target; ++i) ring.samples[i % cap] = 0.0f;
    }
    ring.position = target;
  }
  // Of a block longer than the ring only the last cap samples can stay, but the position still
  // counts the skipped ones, so times keep matching.
  if (n > cap) {
    ring.position += n - cap;
    samples += n - cap;
    n = cap;
  }
  const std::size_t at = ring.position % cap;
  // The copy is split where the ring ends: with cap 100, at 90 and n 30, 10 samples go to the end
  // and 20 to the front.
  const std::size_t first = std::min<std::size_t>(n, cap - at);
  std::copy_n(samples, first, ring.samples.begin() + static_cast<std::ptrdiff_t>(at));
  std::copy_n(samples + first, n - first, ring.samples.begin());
  ring.position += n;
}

// Takes no lock itself, so the caller has to keep writers out through ring_mu while it runs.
std::vector<float> read_voice_clip(const VoiceRing& ring, std::uint64_t start_ms,
                                   std::uint64_t end_ms) {
  const std::uint64_t cap = ring.samples.size();
  // Older samples are overwritten: with cap 1000 and position 1500, sample 500 is the oldest left.
  // The asked range is cut to what the ring holds, so a clip can come out shorter than its line.
  const std::uint64_t oldest = ring.position >= cap ? ring.position - cap : 0;
  const std::uint64_t from = std::max(oldest, start_ms * 16);
  const std::uint64_t to = std::min(end_ms * 16, ring.position);
  std::vector<float> out;
  // A range already overwritten, or not yet written, gives an empty clip.
  if (from >= to) return out;
  out.reserve(to - from);
  const std::size_t a = from % cap;
  const std::size_t len = to - from;
  const std::size_t first = std::min<std::size_t>(len, cap - a);
  out.insert(out.end(), ring.samples.begin() + static_cast<std::ptrdiff_t>(a),
             ring.samples.begin() + static_cast<std::ptrdiff_t>(a + first));
  out.insert(out.end(), ring.samples.begin(),
             ring.samples.begin() + static_cast<std::ptrdiff_t>(len - first));
  return out;
}

// -------------------------------------------------------------------- names

std::optional<std::string> person_display_name(VoiceSession& session, const SpeakerKey& key) {
  // A session switched off goes on naming lines if it has named one before; one that never did
  // gives no names.
  if (!session.enabled.load() && !session.names_given.load()) return std::nullopt;
  std::optional<std::uint32_t> person;
  {
    std::lock_guard lock(session.book_mu);
    person = assigned_person_of(session.book, key);
  }
  if (!person) return std::nullopt;
  session.names_given.exchange(true);
  return "Speaker " + std::to_string(*person);
}

// Unlike person_display_name, this doesn't need an assigned person: shown_id_for gives a number in
// either case.
std::optional<std::string> name_for_key(VoiceSession& session, const SpeakerKey& key,
                                        std::uint64_t start_ms) {
  if (!session.enabled.load() && !session.names_given.load()) return std::nullopt;
  std::uint32_t id;
  {
    std::lock_guard lock(session.book_mu);
    id = shown_id_for(session.book, key, start_ms);
  }
  session.names_given.exchange(true);
  return "Speaker " + std::to_string(id);
}

std::vector<std::pair<std::uint32_t, std::uint64_t>> list_persons(VoiceSession& session) {
  std::lock_guard lock(session.book_mu);
  return person_list(session.book);
}

// Queues the line's clip for the worker and ties the line to the one before it of the same key.
// The result is a name if one can be given now, else a LabelWait for wait_for_speaker_name.
SpeakerLabel speaker_label_for(const std::shared_ptr<VoiceHandle>& handle, const SpeakerKey& key,
                               std::uint64_t start_ms, std::uint64_t end_ms, const Clock& clock) {
  VoiceSession& session = *handle->session;
  auto [done, done_wait] = Release::make();
  if (session.enabled.load()) {
    std::deque<ClipJob> removed;  // released after the lock
    {
      std::lock_guard lock(session.job_mu);
      if (!session.stop_requested) {
        // A full queue gives up its oldest job to make room. The line waiting on that job is let
        // go when removed is destroyed, after job_mu is free.
        if (session.jobs.size() >= kMaxQueuedJobs) {
          removed.push_back(std::move(session.jobs.front()));
          session.jobs.pop_front();
          std::lock_guard stats(session.stats_mu);
          ++session.stats.dropped;
        }
        session.jobs.push_back(ClipJob{key, start_ms, end_ms, std::move(done)});
      } else {
        // No worker will take the job any more, so the line must not wait for it.
        done.release();
      }
    }
    session.job_signal.notify_one();
  } else {
    done.release();
  }

  auto [own, own_wait] = Release::make();
  std::optional<Release::Receiver> previous;
  {
    std::lock_guard lock(handle->links_mu);
    // links keeps the newest line's receiver for each key. Each new line takes over the old
    // receiver as previous and leaves its own, which makes the lines of a key a chain.
    auto [it, fresh] = handle->links.try_emplace(key, own_wait);
    if (!fresh) {
      if (!it->second.released()) previous = it->second;
      it->second = own_wait;
    }
  }
  // While an earlier line of the key is still waiting, this one may not be named at once, or it
  // would overtake it.
  if (!previous) {
    if (auto name = person_display_name(session, key))
      return *name;  // own link and done let go here
  }
  LabelWait wait;
  wait.previous = std::move(previous);
  wait.own = std::move(own);
  wait.key = key;
  wait.start_ms = start_ms;
  // The deadline runs from here, so time spent waiting for the previous line counts against it.
  wait.deadline = clock.now() + kLabelWait;
  wait.handle = handle;
  wait.done = done_wait;
  return wait;
}

std::optional<std::string> wait_for_speaker_name(LabelWait& wait, const Clock& clock) {
  // This wait has no deadline of its own; it ends when the earlier line lets its own link go.
  if (wait.previous) wait.previous->wait();
  VoiceSession& session = *wait.handle->session;
  if (!person_display_name(session, wait.key)) wait.done.wait_until(wait.deadline, clock);
  return name_for_key(session, wait.key, wait.start_ms);
}

void stop_voice_worker(VoiceHandle& handle) {
  VoiceSession& session = *handle.session;
  std::deque<ClipJob> removed;
  {
    // speaker_label_for checks the flag under the same lock, so no job can slip in after the queue
    // is emptied.
    std::lock_guard lock(session.job_mu);
    session.stop_requested = true;
    removed.swap(session.jobs);
  }
  // Cleared before the join, so lines waiting on queued jobs needn't wait for the worker to
  // finish.
  removed.clear();
  session.job_signal.notify_all();
  {
    std::lock_guard lock(handle.worker_mu);
    // A repeated stop finds no worker and skips the join.
    if (handle.worker) {
      if (handle.worker->joinable()) handle.worker->join();
      handle.worker.reset();
    }
  }
  // The worker has sent its last change: the people task reads what is
  // left and then learns that no more will come.
  if (session.events) session.events->close();
}

}  // namespace tv::voice
