/*
 * Checks the recording journal from its bytes on disk up to recovery after a crash. Most tests
 * follow the journal's own life: create_journal writes a header, packets are appended,
 * finish_journal ends the writing, and only then is the file read back and compared with what was
 * sent. Others feed handmade or damaged bytes straight to parse_journal, or make the writes fail.
 * Each test that touches files works in a temporary folder of its own, so the tests share no files
 * and can run in any order.
 */
#include "audio/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>

#include "audio/audio_folders.h"
#include "platform/app_log.h"
#include "support/hostile_files.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// Filler bytes, not encoded sound: the tests only need packets with a known size and recognisable
// content, since nothing here decodes them.
OpusPacket packet_of(std::size_t n, std::uint8_t fill) { return OpusPacket(n, fill); }

TEST(Journal, HeaderBytes) {
  // The length is passed because the text holds a NUL byte, where a plain C string would end. The
  // lookahead 104 is 0x68, stored in two bytes with the low one first.
  std::string want("TVR1\x68\x00", 6);
  // 1700000000123 = 0x18BCFE5687B, little-endian over eight bytes.
  want.append(std::string("\x7B\x68\xE5\xCF\x8B\x01\x00\x00", 8));
  // Two literals, because a hex escape takes in every hex digit that follows: "\x02en" would read
  // the e as part of the number.
  want.append(
      "\x02"
      "en");
  EXPECT_EQ(journal_header_bytes({104, 1700000000123, "en"}), want);
  EXPECT_EQ(want.size(), 17u);

  // The language length has a single byte, at offset 14 after 4 + 2 + 8 bytes, so a name of 300
  // characters is cut to 255 and the stored length agrees with the cut.
  auto long_lang = journal_header_bytes({0, 0, std::string(300, 'x')});
  EXPECT_EQ(long_lang.size(), 15u + 255u);
  EXPECT_EQ(static_cast<unsigned char>(long_lang[14]), 255);
}

TEST(Journal, WritesRecordsAndReadsThemBack) {
  testing::TempDir dir;
  // Neither "a" nor "a/b" exists yet; create_journal has to make both.
  auto j = create_journal(dir / "a/b", {104, 1700000000123, "en"});
  ASSERT_TRUE(j.ok()) << j.error();
  EXPECT_EQ(j->path, dir / "a/b/1700000000123.tvrj");
  // The header is on disk before any packet.
  EXPECT_EQ(testing::read_text(j->path), journal_header_bytes({104, 1700000000123, "en"}));
  std::vector<OpusPacket> sent;
  // Every seventh packet is empty, the others have 31 to 79 bytes. An empty one must come back as
  // a packet of its own, or all later ones would shift.
  for (int i = 0; i < 120; ++i) {
    sent.push_back(packet_of(static_cast<std::size_t>(i % 7 == 0 ? 0 : 30 + i % 50),
                             static_cast<std::uint8_t>(i)));
    append_journal_packet(*j, sent.back());
  }
  finish_journal(*j);
  append_journal_packet(*j, sent[0]);  // after finishing: dropped quietly
  auto bytes = testing::read_text(j->path);
  // 17 header bytes, then a four-byte length and the body for each packet. The late packet is
  // empty, but its length alone would make the file 4 bytes longer, so this sum also shows that it
  // was dropped.
  std::size_t expect = 17;
  for (auto& p : sent) expect += 4 + p.size();
  EXPECT_EQ(bytes.size(), expect);

  auto c = read_journal_file(j->path);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->language, "en");
  EXPECT_EQ(c->lookahead, 104);
  EXPECT_EQ(c->start_ms, 1700000000123u);
  EXPECT_EQ(c->packets, sent);
}

// Batches of any size (none included) read back as one run of packets in
// the order they were handed over.
TEST(Journal, BatchesReadBackInOrder) {
  testing::TempDir dir;
  auto j = create_journal(dir.path(), {104, 1700000000123, "en"});
  ASSERT_TRUE(j.ok()) << j.error();
  std::vector<OpusPacket> sent;
  std::uint8_t n = 0;
  // The counter n runs on across the batches, so the 66 packets carry the fills 0 to 65 and a
  // swapped, lost or doubled one shows up in the comparison.
  for (std::size_t size : {1u, 0u, 3u, 60u, 2u}) {
    JournalBatch batch;
    for (std::size_t i = 0; i < size; ++i, ++n) batch.push_back(packet_of(20 + n % 9, n));
    // Copied before the batch is moved away in the next statement.
    sent.insert(sent.end(), batch.begin(), batch.end());
    append_journal_packets(*j, std::move(batch));
  }
  // A single packet after the batches must land behind them: both append functions feed the same
  // queue order.
  append_journal_packet(*j, packet_of(5, 200));
  sent.push_back(packet_of(5, 200));
  finish_journal(*j);
  auto c = read_journal_file(j->path);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->packets, sent);
}

TEST(Journal, NeverTruncatesAnExistingFile) {
  testing::TempDir dir;
  testing::write_text(dir / "5000.tvrj", "somebody else's journal");
  // The name 5000 is taken, so the file gets the next free number. The header still says 5000, so
  // the start time must be read from there and not from the file name.
  auto j = create_journal(dir.path(), {104, 5000, "en"});
  ASSERT_TRUE(j.ok()) << j.error();
  EXPECT_EQ(j->path, dir / "5001.tvrj");
  finish_journal(*j);
  EXPECT_EQ(testing::read_text(dir / "5000.tvrj"), "somebody else's journal");
  EXPECT_EQ(read_journal_file(j->path)->start_ms, 5000u);
}

TEST(Journal, ReaderCases) {
  std::string head = journal_header_bytes({104, 42, "en"});
  // The length n is given apart from the body, so a record can claim more bytes than follow it, as
  // a write cut short would leave it.
  auto rec = [](std::uint32_t n, std::string body) {
    std::string r;
    for (int i = 0; i < 4; ++i) r.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    return r + body;
  };
  // `readable` depends on the header alone; `packets` counts the whole records after it. A record
  // that claims 50 bytes but has 20 is left out, while the one before it is kept.
  struct Case {
    const char* name;
    std::string bytes;
    bool readable;
    std::size_t packets;
  } cases[] = {
      {"14 bytes", head.substr(0, 14), false, 0},
      {"wrong magic", "TVR2" + head.substr(4), false, 0},
      {"language past the end", head.substr(0, 16), false, 0},
      {"header only", head, true, 0},
      {"cut-off last record", head + rec(3, "abc") + rec(50, std::string(20, 'x')), true, 1},
      {"three stray bytes", head + rec(3, "abc") + "\x01\x00\x00", true, 1},
      {"empty record", head + rec(0, "") + rec(1, "z"), true, 2},
  };
  for (auto& c : cases) {
    auto got = parse_journal(c.bytes);
    EXPECT_EQ(got.has_value(), c.readable) << c.name;
    if (got) {
      EXPECT_EQ(got->packets.size(), c.packets) << c.name;
    }
  }
  // The stray 0xFF and the unfinished sequence E2 82 each become one replacement character, EF BF
  // BD, so the language is valid UTF-8 whatever the file held.
  auto bad_utf8 = parse_journal(journal_header_bytes({0, 0,
                                                      "e\xff"
                                                      "n\xe2\x82"}));
  ASSERT_TRUE(bad_utf8);
  EXPECT_EQ(bad_utf8->language, "e\xEF\xBF\xBDn\xEF\xBF\xBD");
}

TEST(Journal, DamagedFilesNeverCrashTheReader) {
  std::string file = journal_header_bytes({104, 7, "de"});
  // A fixed seed, so a failure comes back on the next run with the same bytes.
  std::mt19937 rng(1234);
  for (int i = 0; i < 40; ++i) {
    std::uint32_t n = rng() % 60;
    for (int b = 0; b < 4; ++b) file.push_back(static_cast<char>((n >> (8 * b)) & 0xff));
    for (std::uint32_t k = 0; k < n; ++k) file.push_back(static_cast<char>(rng()));
  }
  // Every possible cut is tried. From 17 bytes on the header is whole, so the journal must be
  // readable wherever the records break off; below that it just must not crash.
  for (std::size_t len = 0; len <= file.size(); ++len) {
    auto c = parse_journal(std::string_view(file).substr(0, len));
    if (len >= 17) {
      ASSERT_TRUE(c.has_value()) << len;
    }
  }
  for (int i = 0; i < 3000; ++i) {
    std::string copy = file;
    // One flipped bit in a fresh copy each time. It may hit the header or a record length, so
    // being unreadable is allowed, but whatever does parse must also pass through the Ogg encoder.
    copy[rng() % copy.size()] ^= static_cast<char>(1u << (rng() % 8));
    if (auto c = parse_journal(copy)) {
      auto ogg = encode_ogg_opus(c->packets, c->lookahead);
      ASSERT_TRUE(ogg.ok());
    }
  }
}

// What a damaged disk or another user leaves in a journal's place is no
// journal: unreadable within a second, left where it is.
TEST(Journal, HostileFilesAreUnreadableJournals) {
  testing::TempDir dir;
  int n = 0;
  for (const auto& c : testing::hostile_files(600u * 1024 * 1024)) {
    SCOPED_TRACE(c.name);
    if (c.name == "oversize") continue;  // 600 MB of test data is not worth it
    const auto path = dir / ("j" + std::to_string(n++) + ".journal");
    c.plant(path);
    // Compared again after both calls: neither reading nor recovery may remove or alter what it
    // could not use.
    const auto before = testing::describe_entry(path);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(read_journal_file(path).has_value());
    EXPECT_FALSE(recover_journal_audio(path).ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(testing::describe_entry(path), before);
  }
}

TEST(Journal, RecoverBuildsOggOrReportsWhy) {
  testing::TempDir dir;
  auto j = create_journal(dir.path(), {104, 99, "en"});
  ASSERT_TRUE(j.ok());
  for (int i = 0; i < 250; ++i) append_journal_packet(*j, packet_of(40, 1));
  finish_journal(*j);
  auto r = recover_journal_audio(j->path);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->has_value());
  // 250 packets of 20 ms each.
  EXPECT_DOUBLE_EQ((*r)->duration_secs, 5.0);
  EXPECT_EQ((*r)->language, "en");
  EXPECT_EQ((*r)->start_ms, 99u);
  // The last page's granule: pre-skip 312 + 250 * 960.
  const std::string& ogg = (*r)->ogg;
  // The filler bytes are all 1, so "OggS" cannot turn up inside a packet and the last match is the
  // last page. Its granule is the eight bytes from offset 6, low byte first, hence the loop from
  // the top byte down. The pre-skip 312 is the lookahead 104 at 16 kHz counted at 48 kHz.
  auto last = ogg.rfind("OggS");
  std::int64_t granule = 0;
  for (int b = 7; b >= 0; --b)
    granule = (granule << 8) | static_cast<unsigned char>(ogg[last + 6 + b]);
  EXPECT_EQ(granule, 312 + 240000);

  // A readable journal without packets is a success with no value, which callers must tell apart
  // from the error for a file that is no journal.
  auto empty = create_journal(dir.path(), {104, 100, "en"});
  ASSERT_TRUE(empty.ok());
  finish_journal(*empty);
  auto none = recover_journal_audio(empty->path);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  testing::write_text(dir / "junk.tvrj", "not a journal at all");
  auto bad = recover_journal_audio(dir / "junk.tvrj");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "not a readable journal");
  EXPECT_EQ(recover_journal_audio(dir / "missing.tvrj").error(), "not a readable journal");
}

TEST(Journal, ListsJournalsOldestFirst) {
  testing::TempDir dir;
  // Empty files are listed too: the listing goes by name and leaves it to the reader to judge the
  // content.
  testing::write_text(dir / "1700000000000.tvrj", "");
  testing::write_text(dir / "1699999999999.tvrj", "");
  testing::write_text(dir / "notes.txt", "");
  testing::write_text(dir / "upper.TVRJ", "");
  auto list = list_journals(dir.path());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].filename(), "1699999999999.tvrj");
  EXPECT_EQ(list[1].filename(), "1700000000000.tvrj");
  EXPECT_TRUE(list_journals(dir / "missing").empty());
}

TEST(Journal, WriteFailureEndsTheWriterWithItsLogLine) {
  testing::TempDir dir;
  ::tv::testing::TestFolders folders{dir / "roaming", dir / "local"};
  // Opening /dev/full works, but every write to it fails with "no space left".
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto ch = std::make_shared<PacketChannel>(1000);
  ASSERT_TRUE(ch->try_send({packet_of(40, 1)}));
  auto intact = std::make_shared<std::atomic<bool>>(true);
  // Run on the test's own thread with the channel still open, so it is the failed write that makes
  // this call return.
  run_journal_writer(fd, ch, intact);
  EXPECT_FALSE(ch->try_send({packet_of(40, 2)}));  // the writer gave up its end
  EXPECT_FALSE(intact->load()) << "the file no longer holds the whole recording";
  auto log = testing::read_text(dir / "local/Talvoruna/Logs/talvoruna.log");
  EXPECT_NE(log.find("[journal] write failed; recording continues in memory only"),
            std::string::npos)
      << log;
}

// A disk that fills up: with the process's file size limit standing in for
// it (in a child process), a journal whose header does not fit leaves no
// empty file behind, and one that fills up later says it is not whole.
TEST(Journal, AFullDiskLeavesNoEmptyJournalAndAPartialOneIsNotWhole) {
  testing::TempDir dir;
  // The limit is set in a child because it holds for the whole process, and a lowered hard limit
  // cannot normally be raised again; later tests would fail on it.
  const auto limited = [](rlim_t bytes, const std::function<bool()>& check) {
    return testing::finishes_in_child(
        [&] {
          ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
          rlimit limit{bytes, bytes};
          // _exit ends the child at once, without running the exit handlers it inherited from the
          // test program.
          if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || !check()) ::_exit(1);
        },
        std::chrono::seconds(20));
  };
  // The header takes 17 bytes and the limit is 8.
  EXPECT_TRUE(limited(8, [&] {
    auto j = create_journal(dir / "a", {104, 1000, "en"});
    return !j.ok() && fs::is_empty(dir / "a");
  })) << "the header did not fit: no journal, no file";
  EXPECT_TRUE(fs::is_empty(dir / "a"));

  // The header fits, so the journal starts out intact. 200 records of 44 bytes need 8800 more, and
  // only 92 whole ones fit under 4096. The second answer is taken after finish_journal, when the
  // queued records have been tried.
  EXPECT_TRUE(limited(4096, [&] {
    auto j = create_journal(dir / "b", {104, 1000, "en"});
    if (!j.ok() || !journal_intact(*j)) return false;
    for (int i = 0; i < 200; ++i) append_journal_packet(*j, packet_of(40, 1));
    finish_journal(*j);
    return !journal_intact(*j);
  })) << "records past the limit: the journal is not whole";

  // The same 200 packets without a limit, to show that the limit is what made the journal above
  // incomplete.
  auto whole = create_journal(dir / "c", {104, 1000, "en"});
  ASSERT_TRUE(whole.ok());
  for (int i = 0; i < 200; ++i) append_journal_packet(*whole, packet_of(40, 1));
  finish_journal(*whole);
  EXPECT_TRUE(journal_intact(*whole));
}

TEST(Journal, FoldersReplaceOnlyTheBaseWhenUnknown) {
  {
    ::tv::testing::TestFolders folders{fs::path("/r"), std::nullopt};
    EXPECT_EQ(journal_dir(folders), fs::path("/r/com.talvoruna.desktop/recordings"));
    EXPECT_EQ(dictation_samples_dir(folders),
              fs::path("/r/com.talvoruna.desktop/dictation-samples"));
  }
  // With no folder known the base becomes the current directory, and the rest of the path stays
  // the same.
  const AppFolders none;
  EXPECT_EQ(journal_dir(none), fs::path("./com.talvoruna.desktop/recordings"));
  EXPECT_EQ(dictation_samples_dir(none), fs::path("./com.talvoruna.desktop/dictation-samples"));
}

// A process killed at any instant leaves a journal that reads back with
// every packet it had handed over, but those still queued.
TEST(Journal, SurvivesKillOfTheWritingProcess) {
  for (unsigned target : {3u, 50u, 137u}) {
    testing::TempDir dir;
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      // The writer is a separate program, so the kill hits a process with nothing of the test in
      // it. If it cannot be started, the pipe closes, the loop below ends with n at 0 and the test
      // fails instead of hanging.
      std::string tool = std::string(TALVORUNA_BINARY_DIR) + "/tests/journal_writer_child";
      ::execl(tool.c_str(), tool.c_str(), dir.path().c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    unsigned n = 0;
    while (n < target && std::fscanf(f, "%u", &n) == 1) {
    }
    ::kill(pid, SIGKILL);
    // Once the child has been waited for, nothing can still be writing to the journal that is read
    // next.
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::fclose(f);
    ASSERT_EQ(n, target);
    auto list = list_journals(dir.path());
    ASSERT_EQ(list.size(), 1u);
    auto c = read_journal_file(list[0]);
    ASSERT_TRUE(c.has_value());
    // Up to 5 packets may be missing: for 137 at least 132 must be there. The 5 is added on the
    // left because 3 - 5 would wrap around in unsigned arithmetic.
    EXPECT_GE(c->packets.size() + 5, target) << target;
    // The first bytes count up from 1, so the packets found are an unbroken run from the start;
    // only the end may be missing.
    for (std::size_t i = 0; i < c->packets.size(); ++i)
      ASSERT_EQ(c->packets[i][0], static_cast<std::uint8_t>(i + 1));
    // Just ok() is asked for, since the bound above lets the shortest run end with no packets, and
    // then there is no audio to return.
    auto r = recover_journal_audio(list[0]);
    ASSERT_TRUE(r.ok());
  }
}

}  // namespace
}  // namespace tv
