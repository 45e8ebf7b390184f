#include "call/call_recording.h"

#include "runtime/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "call/recording_join.h"

namespace tv::call {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int e) { return std::strerror(e); }

std::uint64_t unix_ms(SystemTime t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

std::int16_t track_sample(float sample) {
  if (std::isnan(sample)) return 0;
  float v = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
  v = std::clamp(v, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(v);  // truncates toward zero
}

CallRecording::CallRecording(fs::path folder, SteadyTime started, RecordingMeta meta,
                             const Clock& clock, LogLine log)
    : folder_(std::move(folder)),
      started_(started),
      clock_(clock),
      log_(std::move(log)),
      meta_(std::move(meta)) {}

CallRecording::~CallRecording() {
  // A recording dropped without a finish still leaves valid track headers.
  close_track(them_);
  close_track(you_);
}

std::string_view CallRecording::track_name(SpeakerSide side) {
  return side == SpeakerSide::You ? kYouTrackName : kThemTrackName;
}

Status CallRecording::put(TrackWriter& w, const char* bytes, std::size_t n) {
  if (w.buffer.size() + n > kWriteBufferBytes)
    if (auto st = flush(w); !st) return st;
  w.buffer.insert(w.buffer.end(), bytes, bytes + n);
  return {};
}

Status CallRecording::flush(TrackWriter& w) {
  if (w.buffer.empty()) return {};
  auto st = write_all(w.fd, std::string_view(w.buffer.data(), w.buffer.size()));
  // What could not be written is dropped with the chunk it belonged to.
  w.buffer.clear();
  return st;
}

Status CallRecording::rewrite_header(TrackWriter& w) {
  if (auto st = flush(w); !st) return st;
  auto data = std::numeric_limits<std::uint64_t>::max() / 2 < w.samples
                  ? std::numeric_limits<std::uint64_t>::max()
                  : w.samples * 2;
  auto header = wav_header(1, data);
  // pwrite leaves the file position where the samples continue.
  std::size_t done = 0;
  while (done < header.size()) {
    ssize_t n =
        ::pwrite(w.fd, header.data() + done, header.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    if (n == 0) return err("write accepted no bytes");
    done += static_cast<std::size_t>(n);
  }
  w.last_rewrite = clock_.now();
  return {};
}

std::optional<CallRecording::TrackWriter> CallRecording::open_track(SpeakerSide side,
                                                                    std::size_t chunk_samples) {
  const std::string name(track_name(side));
  // The folder is this recording's own and each track opens once, so the
  // file must be new: whatever else lies there (a link, a FIFO, another
  // file) is never written through or truncated.
  int fd =
      ::open((folder_ / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    log_("[recording] couldn't open the " + name + " track");
    return std::nullopt;
  }
  TrackWriter w;
  w.fd = fd;
  w.buffer.reserve(kWriteBufferBytes);
  auto header = wav_header(1, 0);
  w.buffer.insert(w.buffer.end(), header.begin(), header.end());
  w.last_rewrite = clock_.now();

  // Align the track on the call's timeline: the chunk ends now.
  const double elapsed = std::chrono::duration<double>(clock_.now() - started_).count();
  const double at = elapsed * 16000.0;
  std::uint64_t position = 0;
  if (at >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
    position = std::numeric_limits<std::uint64_t>::max();
  else if (at > 0)
    position = static_cast<std::uint64_t>(at);
  if (position > chunk_samples) {
    const char zeros[2] = {0, 0};
    for (std::uint64_t i = position - chunk_samples; i > 0; --i) {
      if (!put(w, zeros, 2)) break;
      ++w.samples;
    }
  }
  return w;
}

void CallRecording::write_track(SpeakerSide side, std::span<const float> samples) {
  if (closed_.load()) return;
  Slot& s = slot(side);
  std::lock_guard lock(s.mu);
  // Tested again under the side's lock: a chunk that arrives during the
  // finish never reopens (and so truncates) a closed track.
  if (closed_.load()) return;
  if (!s.writer) {
    s.writer = open_track(side, samples.size());
    if (!s.writer) return;
  }
  TrackWriter& w = *s.writer;
  const std::string name(track_name(side));
  for (float f : samples) {
    const std::uint16_t v = static_cast<std::uint16_t>(track_sample(f));
    const char bytes[2] = {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
    if (auto st = put(w, bytes, 2); !st) {
      log_("[recording] write failed (" + name + "): " + st.error());
      return;
    }
    ++w.samples;
  }
  if (clock_.now() - w.last_rewrite >= kHeaderRewriteInterval) {
    if (auto st = rewrite_header(w); !st)
      log_("[recording] write failed (" + name + "): " + st.error());
  }
}

void CallRecording::close_track(Slot& s) {
  std::optional<TrackWriter> w;
  {
    std::lock_guard lock(s.mu);
    w.swap(s.writer);
  }
  if (!w) return;
  (void)rewrite_header(*w);
  (void)flush(*w);
  ::close(w->fd);
}

void CallRecording::mark(const std::string& reason) {
  {
    std::lock_guard lock(record_mu_);
    if (meta_.needs_recovery) return;
    meta_.needs_recovery = reason;
    if (!closed_.load()) {
      std::lock_guard file_lock(recording_meta_lock(folder_));
      (void)write_recording_meta(folder_, meta_);
      return;
    }
  }
  // Finishing has begun: the file now belongs to the finish and the join,
  // so only the reason is added to what it holds.
  (void)update_recording_meta_file(folder_, [&](RecordingMeta& m) {
    if (m.needs_recovery) return false;
    m.needs_recovery = reason;
    return true;
  });
}

std::optional<std::string> CallRecording::recovery_reason() const {
  std::lock_guard lock(record_mu_);
  return meta_.needs_recovery;
}

std::string CallRecording::id() const {
  std::lock_guard lock(record_mu_);
  return meta_.id;
}

void CallRecording::even_tracks() {
  std::scoped_lock lock(you_.mu, them_.mu);
  if (!you_.writer || !them_.writer) return;
  const std::uint64_t longest = std::max(you_.writer->samples, them_.writer->samples);
  const char zeros[2] = {0, 0};
  for (Slot* s : {&you_, &them_}) {
    TrackWriter& w = *s->writer;
    while (w.samples < longest) {
      if (!put(w, zeros, 2)) break;
      ++w.samples;
    }
  }
}

RecordingMeta CallRecording::finish() {
  closed_.store(true);
  // Both tracks end together, so the joined file has no side cut short.
  even_tracks();
  close_track(them_);
  close_track(you_);
  RecordingMeta copy;
  {
    std::lock_guard lock(record_mu_);
    copy = meta_;
  }
  copy.duration_secs = static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - started_).count()));
  copy.status = "processing";
  write_meta_keeping_marks(folder_, copy);
  return join_call_tracks(folder_, std::move(copy), clock_, log_);
}

std::shared_ptr<CallRecording> CallRecorder::start(const std::string& id, const std::string& mode,
                                                   SteadyTime started) const {
  if (!recordings_) return nullptr;
  // The id names a folder: one that breaks the id rule (and so could name
  // the recordings folder itself, or one outside it) gets no recording.
  auto folder = recording_folder(recordings_, id);
  if (!folder) {
    log_("[recording] couldn't create the recording folder: invalid recording id");
    return nullptr;
  }
  std::error_code ec;
  fs::create_directories(*recordings_, ec);
  if (ec) {
    log_("[recording] couldn't create the recording folder: " + ec.message());
    return nullptr;
  }
  // A session never reuses a folder: when the id's folder exists (an
  // earlier recording under the same id, or anything else of that name),
  // the next free part number is taken, as for a rejoined call.
  std::string used = id;
  for (int attempt = 0;; ++attempt) {
    if (::mkdir(folder->c_str(), 0755) == 0) break;
    const int e = errno;
    if (e != EEXIST || attempt >= 100) {
      log_("[recording] couldn't create the recording folder: " + errno_text(e));
      return nullptr;
    }
    used = rejoin_recording_id(*recordings_, id);
    folder = recording_folder(recordings_, used);
    if (!folder) {
      log_("[recording] couldn't create the recording folder: invalid recording id");
      return nullptr;
    }
  }
  if (used != id) log_("[recording] " + id + " is taken; recording as " + used);
  RecordingMeta meta;
  meta.id = used;
  meta.mode = mode;
  const auto now_ms = unix_ms(clock_.system_now());
  const auto ran = clock_.now() - started;
  const auto ran_ms =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(ran).count());
  meta.started_at_ms =
      now_ms > static_cast<std::uint64_t>(ran_ms) ? now_ms - static_cast<std::uint64_t>(ran_ms) : 0;
  meta.status = "recording";
  {
    std::lock_guard lock(recording_meta_lock(*folder));
    (void)write_recording_meta(*folder, meta);
  }
  log_("[recording] started (" + mode + " session)");
  return std::make_shared<CallRecording>(*folder, started, std::move(meta), clock_, log_);
}

}  // namespace tv::call
