/*
 * Turns a call's two mono tracks into one stereo file and records the outcome in meta.json. Both
 * tracks are opened and measured from their file sizes, read in step chunk by chunk, interleaved
 * through a small write buffer, and deleted only once the whole output has been written. Each
 * outcome, ready or failed, reaches the disk through write_meta_keeping_marks, which merges under
 * the recording's lock. The recovery class walks the recordings folder on its own thread and sends
 * the unfinished ones that don't belong to the running call through the same join.
 */
#include "call/recording_join.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "runtime/threads.h"

namespace tv::call {

namespace fs = std::filesystem;

namespace {

// A frame is one 16-bit sample from each side, so a full chunk reads 65536 bytes from each track.
constexpr std::size_t kChunkFrames = 32768;
constexpr std::size_t kWriteBufferBytes = 8192;

// Opens a track we wrote, for the join: only a regular file, never through
// a link, and without blocking (a FIFO in its place would wait for a
// writer). Its length comes from the opened file itself.
int open_regular(const fs::path& p, int access, std::uint64_t* size) {
  int fd = ::open(p.c_str(), access | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  // errno stays as open set it; open_track_for_join reads it to decide whether a read-only attempt
  // makes sense.
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // Set after the close, which may change errno itself. EINVAL also keeps the caller from
    // retrying read-only on something that isn't a regular file.
    errno = EINVAL;
    return -1;
  }
  if (size) *size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  return fd;
}

// Samples are two bytes each. A size below the header gives 0 instead of wrapping around, and an
// odd last byte is dropped: 45 bytes give 0 samples, 32044 give 16000.
std::uint64_t samples_of_size(std::uint64_t size) {
  return size < kWavHeaderBytes ? 0 : (size - kWavHeaderBytes) / 2;
}

Status write_all(int fd, const char* p, std::size_t left) {
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(std::strerror(errno));
    }
    // Without this a write that keeps returning 0 would loop forever.
    if (n == 0) return err("write accepted no bytes");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

// Reads up to `want` bytes; stops at the end of the file or a read error.
std::size_t read_up_to(int fd, char* into, std::size_t want) {
  // A read error looks the same as the end of the file to the caller; the join fills what is
  // missing with silence.
  std::size_t got = 0;
  while (got < want) {
    ssize_t n = ::read(fd, into + got, want - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Gathers the join's 4-byte frames so that each doesn't cost a system call. It doesn't own the
// descriptor and has no flushing destructor: the user must call flush() before closing, or the
// last bytes are lost.
class BufferedFile {
 public:
  explicit BufferedFile(int fd) : fd_(fd) { buf_.reserve(kWriteBufferBytes); }
  Status put(const char* p, std::size_t n) {
    // Flushes before the buffer would pass its limit. After the 44-byte header exactly 2037 frames
    // fit (44 + 8148 = 8192), and the next one triggers the write.
    if (buf_.size() + n > kWriteBufferBytes)
      if (auto st = flush(); !st) return st;
    buf_.insert(buf_.end(), p, p + n);
    return {};
  }
  Status flush() {
    auto st = write_all(fd_, buf_.data(), buf_.size());
    // Emptied after a failed write too, so a failure can't be retried from here; the join gives up
    // at the first one.
    buf_.clear();
    return st;
  }

 private:
  int fd_;
  std::vector<char> buf_;
};

}  // namespace

// The header's own length field isn't consulted, so a track whose header was never completed still
// measures right: 96044 bytes are 48000 samples.
std::uint64_t track_length_samples(const fs::path& track) {
  std::uint64_t size = 0;
  const int fd = open_regular(track, O_RDONLY, &size);
  if (fd < 0) return 0;
  ::close(fd);
  return samples_of_size(size);
}

int open_track_for_join(const fs::path& track, std::uint64_t* samples) {
  if (samples) *samples = 0;
  std::uint64_t size = 0;
  int fd = open_regular(track, O_RDWR, &size);
  if (fd >= 0) {
    // A file shorter than a header is left as it is; writing one would make it grow.
    if (size >= kWavHeaderBytes) {
      // pwrite leaves the file position alone, and its result may be ignored because the join
      // counts samples from the file size, not from this header.
      auto header = wav_header(1, size - kWavHeaderBytes);
      (void)!::pwrite(fd, header.data(), header.size(), 0);
    }
  } else if (errno == EACCES || errno == EROFS) {
    // A track we may only read is joined as it is.
    fd = open_regular(track, O_RDONLY, &size);
  }
  if (fd < 0) return -1;
  // For a file shorter than the header this lands past its end, where reads return nothing.
  if (::lseek(fd, static_cast<off_t>(kWavHeaderBytes), SEEK_SET) < 0) {
    ::close(fd);
    return -1;
  }
  if (samples) *samples = samples_of_size(size);
  return fd;
}

// Reading and writing under one lock keeps another writer that takes it from slipping in between.
// The disk fills only those three fields, and only where `meta` has none; everything else on disk
// is replaced by `meta`.
void write_meta_keeping_marks(const fs::path& folder, RecordingMeta& meta) {
  std::lock_guard lock(recording_meta_lock(folder));
  if (auto disk = read_recording_meta(folder)) {
    if (!meta.needs_recovery) meta.needs_recovery = disk->needs_recovery;
    if (!meta.transcript_file) meta.transcript_file = disk->transcript_file;
    if (!meta.cloud) meta.cloud = disk->cloud;
  }
  (void)write_recording_meta(folder, meta);
}

RecordingMeta join_call_tracks(const fs::path& folder, RecordingMeta meta, const Clock& clock,
                               const LogLine& log) {
  const auto began = clock.now();
  const fs::path them_path = folder / kThemTrackName;
  const fs::path you_path = folder / kYouTrackName;
  std::uint64_t them_samples = 0, you_samples = 0;
  int them = open_track_for_join(them_path, &them_samples);
  int you = open_track_for_join(you_path, &you_samples);
  // The longer track sets the length. One that couldn't be opened counts as 0 samples.
  const std::uint64_t frames = std::max(them_samples, you_samples);
  // Decided before anything is unlinked, so a recording.wav already there survives a join with
  // nothing to read.
  if (frames == 0) {
    if (them >= 0) ::close(them);
    if (you >= 0) ::close(you);
    meta.status = "failed";
    log("[recording] nothing was recorded");
    write_meta_keeping_marks(folder, meta);
    return meta;
  }

  // The joined file is always a new one of ours: what lies under its name
  // (a join cut short, or a planted link) is removed first, never written
  // through; a folder there makes the join fail.
  const fs::path out_path = folder / kJoinedFileName;
  ::unlink(out_path.c_str());
  int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  // Resetting the descriptors to -1 makes a second call harmless.
  auto close_all = [&] {
    if (them >= 0) ::close(them);
    if (you >= 0) ::close(you);
    if (out >= 0) ::close(out);
    them = you = out = -1;
  };
  auto fail = [&](const std::string& why) {
    close_all();
    meta.status = "failed";
    log("[recording] couldn't join the tracks: " + why);
    write_meta_keeping_marks(folder, meta);
    return meta;
  };
  // The message is built from errno before fail() closes the descriptors, which could change it.
  if (out < 0) return fail(std::strerror(errno));

  BufferedFile writer(out);
  // Comparing by division keeps frames * 4 from overflowing. 16000 frames declare 64000 bytes;
  // past the limit the header states the largest size it can, while the loop below still writes
  // every frame.
  auto header = wav_header(2, frames > kMaxWavDataBytes / 4 ? kMaxWavDataBytes : frames * 4);
  if (auto st = writer.put(header.data(), header.size()); !st) return fail(st.error());

  std::vector<char> them_buf(kChunkFrames * 2, 0), you_buf(kChunkFrames * 2, 0);
  std::uint64_t left = frames;
  while (left > 0) {
    // 40000 frames take two rounds, 32768 and then 7232. read_up_to fills each request unless the
    // track ends or fails, so both tracks stay aligned.
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunkFrames));
    const std::size_t them_got = them >= 0 ? read_up_to(them, them_buf.data(), chunk * 2) : 0;
    const std::size_t you_got = you >= 0 ? read_up_to(you, you_buf.data(), chunk * 2) : 0;
    char frame[4];
    for (std::size_t i = 0; i < chunk; ++i) {
      // A sample counts only when both its bytes were read in this chunk.
      const bool l = 2 * i + 1 < them_got, r = 2 * i + 1 < you_got;
      // Left is the other side, right is the user; the bytes are copied in the order they had in
      // the track.
      frame[0] = l ? them_buf[2 * i] : 0;
      frame[1] = l ? them_buf[2 * i + 1] : 0;
      frame[2] = r ? you_buf[2 * i] : 0;
      frame[3] = r ? you_buf[2 * i + 1] : 0;
      if (auto st = writer.put(frame, 4); !st) return fail(st.error());
    }
    left -= chunk;
  }
  // Up to 8192 bytes are still in the buffer here, and the tracks may go only after these are
  // written too.
  if (auto st = writer.flush(); !st) return fail(st.error());
  struct stat written {};
  // Taken while the descriptor is still open, so it measures the file just written and not
  // whatever its name leads to.
  const std::uint64_t out_size =
      ::fstat(out, &written) == 0 ? static_cast<std::uint64_t>(written.st_size) : 0;
  close_all();

  // Errors are ignored: a track that never existed is no failure, and the joined file is already
  // complete. A link under a track's name is removed itself, not its target.
  std::error_code ec;
  fs::remove(them_path, ec);
  fs::remove(you_path, ec);
  meta.file = std::string(kJoinedFileName);
  meta.size_bytes = out_size;
  meta.status = "ready";
  write_meta_keeping_marks(folder, meta);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - began).count();
  log("[recording] saved: " + std::to_string(meta.duration_secs) + "s of audio, " +
      std::to_string(meta.size_bytes / 1024) + " KB, ready in " + std::to_string(took) + "ms");
  return meta;
}

bool belongs_to_live_call(const std::string& id, const std::optional<LiveRecording>& live) {
  if (!live) return false;
  if (!live->recording_id.empty() && id == live->recording_id) return true;
  // With an empty session id the prefix would be just "-", and an id such as "-5" would match.
  if (live->session_id.empty()) return false;
  if (id == live->session_id) return true;
  // Any later part of the running call, "{session}-{n}".
  const std::string prefix = live->session_id + "-";
  // The length test turns away "{session}-" with nothing after it, for which all_of would answer
  // true.
  if (id.size() <= prefix.size() || id.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(id.begin() + static_cast<std::ptrdiff_t>(prefix.size()), id.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// The clock is held by reference and must outlive this object. Nothing runs until start().
RecordingRecovery::RecordingRecovery(std::optional<fs::path> recordings, const Clock& clock,
                                     LiveRecordingQuery live, LogLine log)
    : recordings_(std::move(recordings)),
      clock_(clock),
      live_(std::move(live)),
      log_(std::move(log)) {}

RecordingRecovery::~RecordingRecovery() { stop(); }

// thread_ stays joinable after its pass has ended, so another pass can start only once stop() or
// wait() has joined it.
void RecordingRecovery::start() {
  if (thread_.joinable()) return;
  thread_ = spawn_named("recording-recovery", [this](std::stop_token st) { run(st); });
}

void RecordingRecovery::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void RecordingRecovery::wait() {
  if (thread_.joinable()) thread_.join();
}

void RecordingRecovery::run(std::stop_token stop) {
  if (!recordings_) return;
  // The error_code forms keep a missing or unreadable folder from throwing on this thread, which
  // would end the process.
  std::error_code ec;
  fs::directory_iterator it(*recordings_, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (stop.stop_requested()) return;
    const fs::path folder = it->path();
    std::error_code type_ec;
    // is_directory follows links, hence the second test: a linked folder is skipped, as are loose
    // files.
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    auto meta = read_recording_meta(folder);
    if (!meta || (meta->status != "recording" && meta->status != "processing")) continue;
    // The folder's name and the record's id both identify the recording.
    const auto live = live_ ? live_() : std::nullopt;
    // Without a query nothing counts as live, and every unfinished recording is joined.
    if (belongs_to_live_call(meta->id, live) ||
        belongs_to_live_call(folder.filename().string(), live))
      continue;
    log_("[recording] finishing a recording left by an unexpected quit");
    // Must come before the join, which deletes the tracks. The longer one counts, at 16000 samples
    // a second and rounded down: 48000 samples give 3, 47999 give 2.
    if (meta->duration_secs == 0) {
      meta->duration_secs = std::max(track_length_samples(folder / kThemTrackName),
                                     track_length_samples(folder / kYouTrackName)) /
                            16000;
    }
    (void)join_call_tracks(folder, std::move(*meta), clock_, log_);
  }
}

}  // namespace tv::call
