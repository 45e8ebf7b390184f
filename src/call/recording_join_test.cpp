/*
 * Exercises the join and the recovery pass on real files in a temporary folder, comparing the
 * output byte by byte and the records as read back from disk. Tracks are either written by hand,
 * with headers that may lie about their length, or produced by a real recorder, once in a child
 * process that is killed halfway. Recovery runs on its own thread, and the tests wait for it
 * before they look at the disk. The last test sets a finish against a mark on the same recording,
 * over many rounds with shifting timing.
 */
#include "call/recording_join.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "call/call_recording.h"
#include "support/hostile_files.h"
#include "support/log_capture.h"
#include "support/recording_test_support.h"
#include "support/temp_dir.h"

namespace tv::call {
namespace {

namespace fs = std::filesystem;

using test::meta_of;
using namespace std::chrono_literals;

using test::read_bytes;
using test::u32;
// A mono track of `samples` samples of value `v`, its header claiming `header_samples`.
void write_track_file(const fs::path& p, std::size_t samples, std::int16_t v,
                      std::size_t header_samples) {
  // The header's claim is independent of the samples that follow, so a test can imitate a track
  // whose header was never completed.
  auto h = wav_header(1, header_samples * 2);
  std::string bytes(h.begin(), h.end());
  // Low byte first, as WAV stores it: -2000 is 0xF830 and goes out as 0x30, 0xF8.
  for (std::size_t i = 0; i < samples; ++i) {
    bytes.push_back(static_cast<char>(v & 0xff));
    bytes.push_back(static_cast<char>((v >> 8) & 0xff));
  }
  testing::write_text(p, bytes);
}

// `at` is a byte offset, not a sample index. The casts to unsigned char matter: a low byte of 0x80
// or more would otherwise be sign-extended and spoil the high one.
std::int16_t sample_at(const std::string& bytes, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<unsigned char>(bytes[at]) |
                                   (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// The manual clock moves only when a test advances it, so the time a join reports is exactly 0ms.
class JoinTest : public ::testing::Test {
 protected:
  LogLine log() { return log_.log(); }
  std::vector<std::string> lines() { return log_.lines(); }
  // A duration of 0 is what makes recovery estimate one from the tracks; tests that check the
  // estimate rely on this default.
  fs::path make_folder(const std::string& id, const std::string& status,
                       std::uint64_t duration = 0) {
    fs::path folder = recordings() / id;
    fs::create_directories(folder);
    RecordingMeta m = meta_of(id, 1000, duration, status);
    EXPECT_TRUE(write_recording_meta(folder, m));
    return folder;
  }
  fs::path recordings() const { return tmp_ / "recordings"; }

  testing::TempDir tmp_;
  ManualClock clock_;
  testing::LogLines log_;
};

// them.wav holds one second and you.wav half of one. The result must have 16000 frames of 4 bytes,
// which is 64000 bytes after the 44-byte header.
TEST_F(JoinTest, TracksOfUnequalLengthJoinIntoTheLongerOne) {
  fs::path folder = make_folder("j", "processing", 1);
  write_track_file(folder / "them.wav", 16000, 1000, 16000);
  write_track_file(folder / "you.wav", 8000, -2000, 8000);
  auto meta = join_call_tracks(folder, *read_recording_meta(folder), clock_, log());
  ASSERT_EQ(meta.status, "ready");
  const fs::path out = folder / "recording.wav";
  ASSERT_EQ(fs::file_size(out), 44u + 64000u);
  const std::string bytes = read_bytes(out, 0, 44 + 64000);
  // The size at offset 4 covers the file without its first 8 bytes: 36 + 64000. Offset 40 holds
  // the sample bytes, 22 the channels, 28 the bytes per second (16000 * 4) and 32 the bytes per
  // frame.
  EXPECT_EQ(u32(bytes, 4), 64036u);
  EXPECT_EQ(u32(bytes, 40), 64000u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[22]), 2);
  EXPECT_EQ(u32(bytes, 28), 64000u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[32]), 4);
  // Left is the other side, right the user; the user's last 8000 frames are silent.
  EXPECT_EQ(sample_at(bytes, 44), 1000);
  // Frame f starts at 44 + f * 4, with its right sample two bytes further on.
  EXPECT_EQ(sample_at(bytes, 46), -2000);
  // Frame 7999 is the last one you.wav can fill, and 8000 the first that must be silent.
  EXPECT_EQ(sample_at(bytes, 44 + 7999 * 4 + 2), -2000);
  EXPECT_EQ(sample_at(bytes, 44 + 8000 * 4 + 2), 0);
  EXPECT_EQ(sample_at(bytes, 44 + 15999 * 4), 1000);
  EXPECT_EQ(sample_at(bytes, 44 + 15999 * 4 + 2), 0);
  EXPECT_FALSE(fs::exists(folder / "them.wav"));
  EXPECT_FALSE(fs::exists(folder / "you.wav"));
  EXPECT_EQ(meta.file, "recording.wav");
  EXPECT_EQ(meta.size_bytes, 64044u);
  // The record handed back and the one on disk must be the same, marks included.
  EXPECT_EQ(read_recording_meta(folder), meta);
  ASSERT_FALSE(lines().empty());
  // 64044 / 1024 rounds down to 62.
  EXPECT_EQ(lines().back(), "[recording] saved: 1s of audio, 62 KB, ready in 0ms");

  // A second opinion from an independent reader, so this test needs the sox command. Its error
  // output is captured as well and appears in the failure message.
  std::string info;
  if (FILE* p = ::popen(("sox --i '" + out.string() + "' 2>&1").c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) info += buf;
    ::pclose(p);
  }
  EXPECT_NE(info.find("Channels       : 2"), std::string::npos) << info;
  EXPECT_NE(info.find("Sample Rate    : 16000"), std::string::npos) << info;
  EXPECT_NE(info.find("16000 samples"), std::string::npos) << info;
}

TEST_F(JoinTest, OneTrackOnlyLeavesTheOtherChannelSilent) {
  fs::path folder = make_folder("only-you", "processing");
  write_track_file(folder / "you.wav", 40000, 7, 40000);  // longer than one chunk
  auto meta = join_call_tracks(folder, *read_recording_meta(folder), clock_, log());
  ASSERT_EQ(meta.status, "ready");
  const std::string bytes = read_bytes(folder / "recording.wav", 0, 44 + 40000 * 4);
  ASSERT_EQ(bytes.size(), 44u + 40000 * 4);
  // The first and last frames, and the two on either side of the chunk boundary at 32768, where a
  // slip between rounds would show.
  for (std::size_t f : {0u, 32767u, 32768u, 39999u}) {
    EXPECT_EQ(sample_at(bytes, 44 + f * 4), 0) << f;
    EXPECT_EQ(sample_at(bytes, 44 + f * 4 + 2), 7) << f;
  }
  EXPECT_FALSE(fs::exists(folder / "them.wav"));
  EXPECT_FALSE(fs::exists(folder / "you.wav"));
}

TEST_F(JoinTest, NothingRecordedFails) {
  struct Case {
    const char* id;
    // Two header-sized files hold no samples, and a 45-byte one has half a sample, which counts as
    // none. The bytes are all 'x', so only the size can decide.
    int them_bytes, you_bytes;  // -1: no file
  } cases[] = {{"none", -1, -1}, {"headers", 44, 44}, {"stray", 45, -1}};
  for (const auto& c : cases) {
    fs::path folder = make_folder(c.id, "processing");
    if (c.them_bytes >= 0) testing::write_text(folder / "them.wav", std::string(c.them_bytes, 'x'));
    if (c.you_bytes >= 0) testing::write_text(folder / "you.wav", std::string(c.you_bytes, 'x'));
    auto meta = join_call_tracks(folder, *read_recording_meta(folder), clock_, log());
    EXPECT_EQ(meta.status, "failed") << c.id;
    EXPECT_FALSE(fs::exists(folder / "recording.wav")) << c.id;
    EXPECT_EQ(read_recording_meta(folder)->status, "failed") << c.id;
    EXPECT_EQ(lines().back(), "[recording] nothing was recorded") << c.id;
  }
  EXPECT_EQ(track_length_samples(recordings() / "stray" / "them.wav"), 0u);
}

TEST_F(JoinTest, AHeaderLeftByACrashIsRepairedFromTheFileSize) {
  fs::path track = tmp_ / "them.wav";
  // 1000 samples under a header that claims none, as when the recorder had no chance to complete
  // it.
  write_track_file(track, 1000, 5, 0);
  int fd = open_track_for_join(track);
  ASSERT_GE(fd, 0);
  char first[2];
  ASSERT_EQ(::read(fd, first, 2), 2) << "positioned at the first sample";
  // The low byte of the first sample, which is 5. Reading from the file's start would give the
  // header's first byte instead.
  EXPECT_EQ(first[0], 5);
  ::close(fd);
  const std::string header = read_bytes(track, 0, 44);
  // 1000 samples of two bytes, and 36 more for the field at offset 4.
  EXPECT_EQ(u32(header, 40), 2000u);
  EXPECT_EQ(u32(header, 4), 2036u);
  EXPECT_EQ(open_track_for_join(tmp_ / "missing.wav"), -1);
}

TEST_F(JoinTest, AJoinThatCannotWriteKeepsTheTracks) {
  fs::path folder = make_folder("blocked", "processing");
  write_track_file(folder / "you.wav", 100, 1, 100);
  // unlink doesn't remove a folder, so creating the file under the same name fails.
  fs::create_directories(folder / "recording.wav");  // can't be created as a file
  auto meta = join_call_tracks(folder, *read_recording_meta(folder), clock_, log());
  EXPECT_EQ(meta.status, "failed");
  EXPECT_FALSE(meta.file);
  EXPECT_TRUE(fs::exists(folder / "you.wav"));
  // Only the beginning is compared, since the rest is the system's own error text.
  EXPECT_EQ(lines().back().rfind("[recording] couldn't join the tracks: ", 0), 0u)
      << lines().back();
}

TEST(LiveCall, TheRunningCallsRecordingsAreRecognised) {
  // "sess-3" is the part being written. "sess-2" and "sess-17" match through their digits alone,
  // while "sessa-2" shares only the first letters of the session.
  LiveRecording live{"sess", "sess-3"};
  struct Case {
    const char* id;
    bool live;
  } cases[] = {{"sess", true},    {"sess-3", true}, {"sess-2", true},
               {"sess-17", true}, {"sess-", false}, {"sess-x", false},
               {"sess2", false},  {"other", false}, {"sessa-2", false}};
  for (const auto& c : cases) EXPECT_EQ(belongs_to_live_call(c.id, live), c.live) << c.id;
  EXPECT_FALSE(belongs_to_live_call("sess", std::nullopt));
  // Without a session id the recording id must still match by itself.
  EXPECT_TRUE(belongs_to_live_call("x-9", LiveRecording{"", "x-9"}));
}

TEST_F(JoinTest, RecoveryJoinsWhatAKilledProcessLeftAndSkipsTheRunningCall) {
  // A process that records for three seconds and is killed mid-call.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ManualClock clock;
    CallRecorder recorder(recordings(), clock, [](std::string_view) {});
    auto rec = recorder.start("crashed", "meeting", clock.now());
    // _exit leaves at once, so the child never runs the parent's cleanup or goes on with the
    // tests. Codes 3 and 4 tell a recorder that didn't start from a signal that didn't kill.
    if (!rec) ::_exit(3);
    // 1600 samples are a tenth of a second, so thirty rounds hand 48000 samples to each track.
    std::vector<float> chunk(1600, 0.25f);
    for (int i = 0; i < 30; ++i) {
      clock.advance(100ms);
      rec->write_track(SpeakerSide::You, chunk);
      rec->write_track(SpeakerSide::Them, chunk);
    }
    ::raise(SIGKILL);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Proves that the child died by the signal, with no destructor or finish() run; the status left
  // on disk is therefore still "recording".
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_EQ(read_recording_meta(recordings() / "crashed")->status, "recording");

  // The running call, rejoined: its first part and the part it writes now.
  CallRecorder live_recorder(recordings(), clock_, log());
  // "live" is protected as the session id and "live-2" as the recording id in the query below.
  // Both stay open for the whole pass.
  auto first = live_recorder.start("live", "meeting", clock_.now());
  auto part = live_recorder.start("live-2", "meeting", clock_.now());
  ASSERT_TRUE(first && part);
  part->write_track(SpeakerSide::You, std::vector<float>(16000, 0.1f));
  first->write_track(SpeakerSide::You, std::vector<float>(16000, 0.1f));
  // Folders that recovery leaves alone.
  make_folder("done", "ready");
  make_folder("given-up", "failed");
  // A folder without meta.json, and below it a loose file in the recordings folder itself; the
  // pass must step over both.
  fs::create_directories(recordings() / "half-made");
  testing::write_text(recordings() / "1700000000000.tvrj", "TVR1");
  // A folder cut off with only a track of three seconds.
  fs::path cut = make_folder("cut", "recording");
  // The header claims 0 samples, so the 3 seconds expected later can only come from the file size.
  write_track_file(cut / "them.wav", 48000, 3, 0);

  RecordingRecovery recovery(
      recordings(), clock_,
      [] {
        return std::optional<LiveRecording>({"live", "live-2"});
      },
      log());
  recovery.start();
  // Joins the thread, so everything read from here on is the pass's final result.
  recovery.wait();

  auto crashed = read_recording_meta(recordings() / "crashed");
  ASSERT_TRUE(crashed);
  EXPECT_EQ(crashed->status, "ready");
  // A result of 2 means that the longer track held at least 32000 but fewer than 48000 samples
  // when the process died.
  EXPECT_EQ(crashed->duration_secs, 2u) << "estimated from the longer track's size";
  EXPECT_TRUE(fs::exists(recordings() / "crashed" / "recording.wav"));
  EXPECT_GE(fs::file_size(recordings() / "crashed" / "recording.wav"), 44u + 2 * 16000 * 4);

  auto c = read_recording_meta(cut);
  EXPECT_EQ(c->status, "ready");
  EXPECT_EQ(c->duration_secs, 3u);
  EXPECT_EQ(read_recording_meta(recordings() / "done")->status, "ready");
  EXPECT_EQ(read_recording_meta(recordings() / "given-up")->status, "failed");
  EXPECT_FALSE(fs::exists(recordings() / "done" / "recording.wav"));
  EXPECT_EQ(testing::read_text(recordings() / "1700000000000.tvrj"), "TVR1");
  for (const char* id : {"live", "live-2"}) {
    EXPECT_EQ(read_recording_meta(recordings() / id)->status, "recording") << id;
    EXPECT_FALSE(fs::exists(recordings() / id / "recording.wav")) << id;
  }
  int finishing = 0;
  for (const auto& l : lines()) {
    if (l == "[recording] finishing a recording left by an unexpected quit") ++finishing;
  }
  // Exactly "crashed" and "cut"; a higher count would mean that a finished or live recording was
  // touched.
  EXPECT_EQ(finishing, 2);
  bool three = false;
  for (const auto& l : lines()) three |= l.rfind("[recording] saved: 3s of audio, ", 0) == 0;
  EXPECT_TRUE(three);

  // The live call's tracks are still writable and whole.
  auto meta = part->finish();
  EXPECT_EQ(meta.status, "ready");
}

// Files planted in a recording left behind are never waited on, written
// through or believed: recovery joins what is really there. It runs in a
// child process, so a hang shows as a failure instead of stopping the test.
TEST_F(JoinTest, RecoveryOfFoldersWithPlantedFiles) {
  // A large file elsewhere: a track believed through a link would make a
  // joined file of its length.
  const fs::path victim = tmp_ / "victim.wav";
  testing::write_text(victim, "");
  // 64 MiB of zeros. Believed as a track it would count 33554410 samples, against the 1600 that
  // are really there.
  fs::resize_file(victim, 64u << 20);
  const auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  const auto link = [&](const fs::path& p) { fs::create_symlink(victim, p); };
  struct Case {
    const char* id;
    const char* planted;
    std::function<void(const fs::path&)> plant;
  };
  // The first two stand in for a track, which must be refused and its channel left silent. The
  // other two hold the output's name and must give way to a new file.
  const Case cases[] = {
      {"you-fifo", "you.wav", fifo},
      {"you-link", "you.wav", link},
      {"out-fifo", "recording.wav", fifo},
      {"out-link", "recording.wav", link},
  };
  for (const auto& c : cases) {
    fs::path folder = make_folder(c.id, "recording");
    // Every folder has one genuine track, so each join can succeed, with 1600 frames.
    write_track_file(folder / "them.wav", 1600, 9, 1600);
    c.plant(folder / c.planted);
  }
  EXPECT_TRUE(testing::finishes_in_child(
      [&] {
        // The empty query means that no call is running. The child shares no memory with the
        // parent, so the results are checked through the disk.
        RecordingRecovery recovery(recordings(), clock_, {}, [](std::string_view) {});
        recovery.start();
        recovery.wait();
      },
      std::chrono::seconds(20)))
      << "recovery hung or failed";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const fs::path folder = recordings() / c.id;
    auto meta = read_recording_meta(folder);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->status, "ready");
    // symlink_status looks at the name itself; a plain status would follow a link and take its
    // target for the output.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "recording.wav")));
    EXPECT_EQ(meta->size_bytes, 44u + 1600u * 4);
    EXPECT_EQ(fs::file_size(folder / "recording.wav"), 44u + 1600u * 4);
  }
  EXPECT_EQ(fs::file_size(victim), 64u << 20);
  // Repairing a header through the link would have put bytes at the start of this file.
  EXPECT_EQ(read_bytes(victim, 0, 44), std::string(44, '\0')) << "never written through";
}

// No path at all ends the pass at once, and a path that doesn't exist ends it when the folder is
// opened. Neither may log anything or throw.
TEST_F(JoinTest, RecoveryWithoutARecordingsFolderDoesNothing) {
  RecordingRecovery none(std::nullopt, clock_, {}, log());
  none.start();
  none.wait();
  RecordingRecovery missing(tmp_ / "nowhere", clock_, {}, log());
  missing.start();
  missing.stop();
  EXPECT_TRUE(lines().empty());
}

// The join writes meta.json at its end while a late mark rewrites it from
// disk; neither may lose the other's fields.
TEST_F(JoinTest, AMarkAndAJoinRacingKeepBothWrites) {
  CallRecorder recorder(recordings(), clock_, [](std::string_view) {});
  for (int round = 0; round < 60; ++round) {
    auto rec = recorder.start("race-" + std::to_string(round), "meeting", clock_.now());
    ASSERT_NE(rec, nullptr);
    rec->write_track(SpeakerSide::You, std::vector<float>(3200, 0.2f));
    // Holds both threads back until each exists, so that their work really overlaps.
    std::atomic<bool> go{false};
    std::thread finisher([&] {
      while (!go.load()) std::this_thread::yield();
      rec->finish();
    });
    std::thread marker([&] {
      while (!go.load()) std::this_thread::yield();
      // Mostly after the finish began, sometimes before.
      for (int i = 0; i < round % 7; ++i) std::this_thread::yield();
      rec->mark("lines-unsent");
    });
    go.store(true);
    finisher.join();
    marker.join();
    auto disk = read_recording_meta(rec->folder());
    ASSERT_TRUE(disk) << round;
    EXPECT_EQ(disk->status, "ready") << round;
    EXPECT_EQ(disk->file, "recording.wav") << round;
    // The 3200 samples become 12800 bytes after the header. The file and its size come from the
    // join and needs_recovery from the mark, so a lost update on either side shows here.
    EXPECT_EQ(disk->size_bytes, 44u + 3200u * 4) << round;
    EXPECT_EQ(disk->needs_recovery, "lines-unsent") << round;
  }
}

}  // namespace
}  // namespace tv::call
