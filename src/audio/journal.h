// The crash-safe journal of a dictation: every Opus packet of the recording
// is appended to "<start_ms>.tvrj" by a "journal-writer" thread fed through
// a channel, so the audio thread never waits for the disk.
//
// Layout (little-endian, no padding): "TVR1", u16 lookahead, u64 start_ms,
// u8 L, L bytes of language, then records of (u32 n, n bytes) to the end.
//
// Durability: each record reaches the operating system as soon as the writer
// has caught up with the queue, so a killed process loses at most what was
// still queued; the file is synced to the disk every 50 packets (1 s of
// audio), which bounds what a power failure loses. The packets are handed
// over in batches (those of one wake-up of the capture thread), and each
// batch is written with one system call.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/ogg_opus.h"
#include "runtime/channel.h"
#include "runtime/result.h"

namespace tv {

inline constexpr std::string_view kJournalExtension = "tvrj";
inline constexpr std::string_view kJournalMagic = "TVR1";
inline constexpr int kJournalSyncEvery = 50;

// One hand-over to the writer: one or more packets, in order.
using JournalBatch = std::vector<OpusPacket>;
using PacketChannel = Channel<JournalBatch>;

struct JournalHeader {
  std::uint16_t lookahead = 0;
  std::uint64_t start_ms = 0;
  std::string language;
};

// The open journal. Releasing it finishes it (see finish_journal).
class Journal {
 public:
  Journal() = default;
  Journal(Journal&&) noexcept = default;
  Journal& operator=(Journal&& other) noexcept;
  ~Journal();

  std::shared_ptr<PacketChannel> sender;  // empty once finished
  std::filesystem::path path;
  // False from the first record, flush or sync the writer could not do: the
  // file then holds less than the recording.
  std::shared_ptr<std::atomic<bool>> intact;
  std::jthread writer;
};

// Whether the file holds every packet appended so far; after finish_journal,
// whether the whole recording reached the disk.
bool journal_intact(const Journal& journal);

struct JournalContents {
  std::string language;
  std::uint64_t start_ms = 0;
  std::uint16_t lookahead = 0;
  std::vector<OpusPacket> packets;
};

struct RecoveredJournal {
  std::string ogg;
  std::string language;
  std::uint64_t start_ms = 0;
  double duration_secs = 0;
};

// The header bytes for `header` (language cut to 255 bytes).
std::string journal_header_bytes(const JournalHeader& header);

// Creates the folder, then the file "<start_ms>.tvrj" exclusively: an
// existing file is never truncated; the next free millisecond name is taken
// instead. Writes and syncs the header and starts the writer thread. A file
// whose header could not be written is removed again: it holds nothing.
// Called on the thread that starts a recording; blocks on the disk.
Result<Journal> create_journal(const std::filesystem::path& folder, const JournalHeader& header);

// Queues a copy for the writer; never blocks. Dropped quietly once the writer
// has ended or the journal is finished.
void append_journal_packet(Journal& journal, std::span<const std::uint8_t> packet);
// The same for several packets at once (nothing for none): they reach the
// writer together and the file in one write.
void append_journal_packets(Journal& journal, JournalBatch packets);

// Closes the channel and waits until the writer has written and synced every
// queued packet. Blocks on the disk.
void finish_journal(Journal& journal);

// The writer thread's body: owns `fd` and closes it. Clears `intact` (when
// given) as soon as something could not be written or synced.
void run_journal_writer(int fd, std::shared_ptr<PacketChannel> packets,
                        std::shared_ptr<std::atomic<bool>> intact = nullptr);

// Nothing when the file is unreadable, too short, of another kind, or its
// language runs past the end. A cut-off last record is left out.
std::optional<JournalContents> read_journal_file(const std::filesystem::path& path);
std::optional<JournalContents> parse_journal(std::string_view bytes);

// An error ("not a readable journal" or the Ogg writer's), nothing for a
// journal without packets, or the recording as an Ogg Opus file.
Result<std::optional<RecoveredJournal>> recover_journal_audio(const std::filesystem::path& path);

// The journals of a folder in ascending path order; empty when the folder
// cannot be listed.
std::vector<std::filesystem::path> list_journals(const std::filesystem::path& folder);

// The entries of one folder that pass `keep`, in the order the system lists
// them; entries that cannot be read are skipped.
template <class Keep>
std::vector<std::filesystem::path> list_files_with_extension(const std::filesystem::path& folder,
                                                             Keep keep) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (keep(*it)) out.push_back(it->path());
  }
  return out;
}

}  // namespace tv
