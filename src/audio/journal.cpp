/*
 * Writes a recording's packets to disk while it runs and reads them back after a crash. Batches go
 * from the caller through a channel to a writer thread, which frames and buffers them, while a
 * second thread does the periodic syncs on the same descriptor. A shared flag carries any write or
 * sync failure back to the journal's owner. Finishing closes the channel first and then joins the
 * writer, which drains the queue. Recovery parses as many whole records as the file holds and
 * wraps them as Ogg Opus.
 */
#include "audio/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "runtime/atomic_file.h"
#include "runtime/log.h"
#include "runtime/read_file.h"
#include "runtime/text.h"
#include "runtime/threads.h"

namespace tv {

namespace {

constexpr std::size_t kBufferBytes = 8192;
// Successive millisecond names to try before giving up.
constexpr int kNameAttempts = 1000;

// Lowest byte first: 320 in two bytes is 0x40, 0x01.
void put_le(std::string& s, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Starts at the highest byte and shifts down. The caller must have checked that `at + bytes` lies
// inside `s`. The unsigned cast keeps bytes from 0x80 up from being sign-extended.
std::uint64_t get_le(std::string_view s, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// A file descriptor behind an 8192-byte buffer.
class BufferedFile {
 public:
  // Takes over `fd`, which the destructor closes after a last flush.
  explicit BufferedFile(int fd) : fd_(fd) { buf_.reserve(kBufferBytes); }
  ~BufferedFile() {
    if (fd_ >= 0) {
      (void)flush();
      ::close(fd_);
    }
  }
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  bool write(std::string_view bytes) {
    // Older bytes must leave first to keep the order: with 8000 pending, 300 new ones force a
    // flush and are then buffered. A block of 8192 or more finds the buffer empty by now and skips
    // it.
    if (buf_.size() + bytes.size() > kBufferBytes && !flush()) return false;
    if (bytes.size() >= kBufferBytes) return write_all(bytes);
    buf_.append(bytes);
    return true;
  }
  bool flush() {
    if (buf_.empty()) return true;
    bool ok = write_all(buf_);
    // Cleared even after a failure, so that the destructor's flush does not write the same bytes
    // again behind a partial write.
    buf_.clear();
    return ok;
  }
  bool sync() { return ::fsync(fd_) == 0; }

 private:
  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      // The system may take only part of the bytes, so the loop goes on with the rest. A signal
      // means a retry; a result of 0 counts as failure, or the loop might not end.
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  int fd_;
  std::string buf_;
};

}  // namespace

Journal& Journal::operator=(Journal&& other) noexcept {
  if (this != &other) {
    // The old writer must end first. It holds its own reference to its channel and ignores the
    // stop token, so replacing `writer` while that channel is open would wait in the join forever.
    finish_journal(*this);
    sender = std::move(other.sender);
    path = std::move(other.path);
    intact = std::move(other.intact);
    writer = std::move(other.writer);
  }
  return *this;
}

Journal::~Journal() { finish_journal(*this); }

// A journal that was never opened, or was moved from, has no flag and counts as not intact.
bool journal_intact(const Journal& journal) { return journal.intact && journal.intact->load(); }

std::string journal_header_bytes(const JournalHeader& header) {
  std::string h(kJournalMagic);
  put_le(h, header.lookahead, 2);
  put_le(h, header.start_ms, 8);
  // The length is stored in one byte. The cut may split a UTF-8 character, which the lossy
  // conversion in parse_journal copes with.
  std::size_t len = std::min<std::size_t>(header.language.size(), 255);
  h.push_back(static_cast<char>(len));
  h.append(header.language, 0, len);
  return h;
}

Result<Journal> create_journal(const std::filesystem::path& folder, const JournalHeader& header) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return err(ec.message());

  // Never truncate: a file of the same name may be another recording's
  // journal still waiting for recovery.
  std::filesystem::path path;
  int fd = -1;
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    // If 1700.tvrj exists, 1701.tvrj is tried. The header keeps the original start_ms, so name and
    // content can differ.
    path = folder / (std::to_string(header.start_ms + static_cast<std::uint64_t>(attempt)) + "." +
                     std::string(kJournalExtension));
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Only a taken name is worth another attempt; any other error would meet the next name too.
    if (fd < 0 && errno != EEXIST) return err(std::strerror(errno));
  }
  if (fd < 0) return err(std::strerror(EEXIST));

  {
    std::string head = journal_header_bytes(header);
    std::string_view rest = head;
    while (!rest.empty()) {
      ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Saved before the clean-up calls, which may overwrite errno.
        int e = n < 0 ? errno : EIO;
        ::close(fd);
        ::unlink(path.c_str());
        return err(std::strerror(e));
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0) {
      int e = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return err(std::strerror(e));
    }
    // The file's own sync does not cover its name; the folder entry has to reach the disk as well.
    fsync_folder(folder);
  }

  Journal j;
  j.path = path;
  j.sender = std::make_shared<PacketChannel>(std::numeric_limits<std::size_t>::max());
  j.intact = std::make_shared<std::atomic<bool>>(true);
  try {
    // The thread captures the descriptor and shared pointers, nothing of `j` itself, so the
    // Journal can be moved while it runs.
    j.writer =
        spawn_named("journal-writer", [fd, ch = j.sender, intact = j.intact](std::stop_token) {
          run_journal_writer(fd, ch, intact);
        });
  } catch (const std::system_error& e) {
    ::close(fd);
    ::unlink(path.c_str());
    // The writer never started, so the descriptor was closed here, and the destructor of `j` finds
    // nothing to finish.
    j.sender.reset();
    return err(e.what());
  }
  return j;
}

void append_journal_packet(Journal& journal, std::span<const std::uint8_t> packet) {
  if (!journal.sender) return;
  (void)journal.sender->try_send(JournalBatch{OpusPacket(packet.begin(), packet.end())});
}

void append_journal_packets(Journal& journal, JournalBatch packets) {
  if (!journal.sender || packets.empty()) return;
  (void)journal.sender->try_send(std::move(packets));
}

void finish_journal(Journal& journal) {
  if (journal.sender) {
    // Closing comes before the join because the writer leaves its loop only when the channel gives
    // no more batches. A second call finds no sender and no joinable thread and does nothing.
    journal.sender->close();
    journal.sender.reset();
  }
  if (journal.writer.joinable()) journal.writer.join();
}

void run_journal_writer(int fd, std::shared_ptr<PacketChannel> packets,
                        std::shared_ptr<std::atomic<bool>> intact) {
  auto lost = [&] {
    if (intact) intact->store(false);
  };
  // Declared before the syncer and so destroyed after it: the descriptor must not close while a
  // sync may be using it.
  BufferedFile file(fd);
  // The periodic sync to the disk runs beside the writer: a sync can take
  // hundreds of milliseconds on a busy disk, and records queued behind it
  // would be lost if the process were killed meanwhile.
  std::mutex sync_mu;
  std::condition_variable_any sync_cv;
  bool sync_wanted = false;
  std::jthread syncer = spawn_named("journal-sync", [&](std::stop_token stop) {
    std::unique_lock lock(sync_mu);
    // A stop request ends the wait, but a sync already wanted at that moment is still done before
    // the loop ends.
    while (sync_cv.wait(lock, stop, [&] { return sync_wanted; })) {
      sync_wanted = false;
      // Unlocked during the sync, so the writer can ask again without waiting. Several requests
      // made meanwhile merge into one further sync.
      lock.unlock();
      if (::fdatasync(fd) != 0) lost();
      lock.lock();
    }
  });
  auto stop_syncer = [&] {
    syncer.request_stop();
    if (syncer.joinable()) syncer.join();
  };
  std::size_t count = 0;
  std::string record;
  for (;;) {
    auto batch = packets->recv();
    if (!batch) {
      // The syncer ends first; then the rest is flushed and synced here. The sync runs even after
      // a failed flush, to secure what did get written.
      stop_syncer();
      const bool flushed = file.flush();
      if (!file.sync() || !flushed) lost();
      return;  // the file closes with `file`
    }
    record.clear();
    for (const OpusPacket& packet : *batch) {
      // Each packet is framed by its length: 3 bytes of packet make 7 bytes in the file.
      put_le(record, packet.size(), 4);
      record.append(reinterpret_cast<const char*>(packet.data()), packet.size());
    }
    // Hand the bytes to the system as soon as the queue is drained, so that
    // a killed process leaves every record it had written.
    bool ok = file.write(record) && (packets->size() > 0 || file.flush());
    if (!ok) {
      lost();
      append_log_line("[journal] write failed; recording continues in memory only");
      // Nobody will read the queue any more, so closing it keeps packets from piling up for the
      // rest of the recording.
      packets->close();
      stop_syncer();
      return;
    }
    count += batch->size();
    // Counts packets, not batches, so it can jump past the threshold: batches of 3 reach it at 51.
    if (count >= static_cast<std::size_t>(kJournalSyncEvery)) {
      // A sync covers only bytes the system already has, so the buffer is emptied before asking
      // for one.
      if (!file.flush()) lost();
      {
        std::lock_guard lock(sync_mu);
        sync_wanted = true;
      }
      sync_cv.notify_one();
      count = 0;
    }
  }
}

std::optional<JournalContents> parse_journal(std::string_view bytes) {
  // 15 bytes are fixed: magic 4, lookahead 2, start time 8, language length 1. With a two-byte
  // language the records begin at offset 17.
  if (bytes.size() < 15 || bytes.substr(0, 4) != kJournalMagic) return std::nullopt;
  std::size_t len = static_cast<unsigned char>(bytes[14]);
  if (15 + len > bytes.size()) return std::nullopt;
  JournalContents c;
  c.lookahead = static_cast<std::uint16_t>(get_le(bytes, 4, 2));
  c.start_ms = get_le(bytes, 6, 8);
  c.language = text::lossy_utf8(bytes.substr(15, len));
  std::size_t at = 15 + len;
  // `at` never passes the end, so the subtraction cannot wrap. One to three bytes left over are a
  // length field that was cut off.
  while (bytes.size() - at > 3) {
    std::uint64_t n = get_le(bytes, at, 4);
    at += 4;
    // Compared with what is left rather than as a sum, so a huge length cannot overflow.
    if (n > bytes.size() - at) break;  // a record cut off by a crash
    auto p = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
    c.packets.emplace_back(p, p + n);
    at += n;
  }
  return c;
}

std::optional<JournalContents> read_journal_file(const std::filesystem::path& path) {
  // A journal holds one recording's Opus packets (a few kB a second); far
  // more than any recording, a FIFO or a device in its place is unreadable.
  constexpr std::size_t kMaxJournalBytes = 512 * 1024 * 1024;
  // Its audio is sent for transcription: a link in its place is never read.
  auto bytes = read_regular_file(path, kMaxJournalBytes, nullptr, LinkRule::kRefuse);
  if (!bytes) return std::nullopt;
  try {
    return parse_journal(*bytes);
  } catch (const std::bad_alloc&) {
    // Many tiny records need far more memory as vectors than they take in the file, so parsing can
    // run out where reading did not.
    return std::nullopt;
  }
}

Result<std::optional<RecoveredJournal>> recover_journal_audio(const std::filesystem::path& path) {
  auto contents = read_journal_file(path);
  if (!contents) return err("not a readable journal");
  // A valid header without packets is no error, which lets the caller tell it from an unreadable
  // file.
  if (contents->packets.empty()) return std::optional<RecoveredJournal>{};
  auto ogg = encode_ogg_opus(contents->packets, contents->lookahead);
  if (!ogg) return ogg.failure();
  RecoveredJournal r;
  r.ogg = std::move(*ogg);
  r.language = std::move(contents->language);
  r.start_ms = contents->start_ms;
  // Each packet counts as 320 samples at 16000 Hz, or 20 ms: 50 packets give 1.0 s.
  r.duration_secs = static_cast<double>(contents->packets.size()) * 320.0 / 16000.0;
  return std::optional<RecoveredJournal>(std::move(r));
}

std::vector<std::filesystem::path> list_journals(const std::filesystem::path& folder) {
  auto out = list_files_with_extension(folder, [](const std::filesystem::directory_entry& e) {
    return e.path().extension() == ".tvrj";
  });
  // Paths compare as text, so this is order of time only among names with equally many digits:
  // 10.tvrj sorts before 9.tvrj.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tv
