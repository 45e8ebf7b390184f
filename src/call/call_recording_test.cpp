/*
 * Runs call recordings against real files in a temporary folder, with a manual clock standing in
 * for time. A test starts a recording, feeds it chunks, then either finishes it to get the joined
 * file or drops the pointer to close the tracks unjoined, and reads back the bytes, the record and
 * the captured log. Leading silence, header rewrites and durations follow the clock, so an advance
 * has to come before the call it is meant to affect.
 */
#include "call/call_recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

#include "call/recording_join.h"
#include "support/log_capture.h"
#include "support/recording_test_support.h"
#include "support/temp_dir.h"

namespace tv::call {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::read_bytes;
using test::u32;
// Collects only what the command prints to its standard output; a caller that wants errors too
// redirects them in the command. The exit status is dropped, and a pipe that can't be opened gives
// an empty string, so callers judge by the text alone.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

class CallRecordingTest : public ::testing::Test {
 protected:
  LogLine log() { return log_.log(); }
  std::vector<std::string> lines() { return log_.lines(); }
  fs::path recordings() const { return tmp_ / "recordings"; }

  testing::TempDir tmp_;
  ManualClock clock_;
  testing::LogLines log_;
  // Stays the last member: its initialiser uses tmp_, clock_ and log_, and members are built in
  // declaration order. It also keeps a reference to clock_, which reverse destruction leaves valid
  // until the recorder is gone.
  CallRecorder recorder_{recordings(), clock_, log()};
};

TEST_F(CallRecordingTest, StartWritesAFreshRecord) {
  // Taken before the advance, so the recording starts with a call already 2500 ms old. The wall
  // clock then reads 1'700'000'002'500, and taking off the 2500 ms gives the start time expected
  // below.
  const auto started = clock_.now();
  clock_.advance(2500ms);  // a rejoined call that already ran 2.5 s
  auto rec = recorder_.start("sess_1", "meeting", started);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->folder(), recordings() / "sess_1");
  auto meta = read_recording_meta(rec->folder());
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->id, "sess_1");
  EXPECT_EQ(meta->status, "recording");
  // The wall clock moved with the steady one: the start is when the call began.
  EXPECT_EQ(meta->started_at_ms, 1'700'000'000'000ull);
  EXPECT_FALSE(meta->file);
  // Searches the raw text because the key itself must be absent; an empty optional in the parsed
  // record wouldn't show that.
  EXPECT_EQ(testing::read_text(rec->folder() / "meta.json").find("needs_recovery"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(rec->folder() / "you.wav")) << "tracks open with their first chunk";
  EXPECT_EQ(lines(), std::vector<std::string>{"[recording] started (meeting session)"});
  EXPECT_EQ(rec->id(), "sess_1");
}

TEST_F(CallRecordingTest, StartRefusesIdsThatBreakTheRule) {
  for (const char* id : {"", "...", "../x", "a/b"}) {
    EXPECT_EQ(recorder_.start(id, "meeting", clock_.now()), nullptr) << id;
  }
  // Built from a letter that accepted ids use as well, so only its length can be what refuses it.
  EXPECT_EQ(recorder_.start(std::string(65, 'a'), "meeting", clock_.now()), nullptr);
  // Joined to the recordings folder, an empty id would name that folder itself and "../x" would
  // name a sibling of it, so both places are checked for leftovers.
  EXPECT_FALSE(fs::exists(recordings() / "meta.json")) << "never the recordings folder itself";
  EXPECT_FALSE(fs::exists(tmp_ / "x"));
  CallRecorder none(std::nullopt, clock_, log());
  EXPECT_EQ(none.start("abc", "meeting", clock_.now()), nullptr);
}

TEST_F(CallRecordingTest, FirstChunkIsAlignedOnTheCallsTimeline) {
  auto rec = recorder_.start("s", "meeting", clock_.now());
  ASSERT_NE(rec, nullptr);
  std::vector<float> you(1600, 0.25f);
  rec->write_track(SpeakerSide::You, you);  // at the start: no leading silence
  // At 16 samples per millisecond, 3000 ms is 48000 samples. The 1600 samples handed over now end
  // at the present moment, so 48000 - 1600 = 46400 samples of silence go in front of them.
  clock_.advance(3000ms);
  std::vector<float> them(1600, 0.5f);
  rec->write_track(SpeakerSide::Them, them);
  // A copy, since folder() answers a reference into the recording, which the reset destroys.
  const fs::path folder = rec->folder();
  rec.reset();  // closes the tracks without a join

  EXPECT_EQ(fs::file_size(folder / "them.wav"), 44u + 48000u * 2);
  EXPECT_EQ(track_length_samples(folder / "them.wav"), 48000u);
  // Offset 40 of the 44-byte WAV header holds the data size in bytes: 48000 samples of 2 bytes
  // each.
  EXPECT_EQ(u32(read_bytes(folder / "them.wav", 0, 44), 40), 96000u);
  // 46400 zero samples, then the chunk.
  EXPECT_EQ(read_bytes(folder / "them.wav", 44 + 46399 * 2, 2), std::string(2, '\0'));
  // WAV samples are stored low byte first: 16383 is 0x3fff, so 0xff comes before 0x3f.
  const std::int16_t half = track_sample(0.5f);
  std::string first(2, '\0');
  first[0] = static_cast<char>(half & 0xff);
  first[1] = static_cast<char>(half >> 8);
  EXPECT_EQ(read_bytes(folder / "them.wav", 44 + 46400 * 2, 2), first);
  // Still shorter than the other track: evening the lengths belongs to finish(), not to closing.
  EXPECT_EQ(track_length_samples(folder / "you.wav"), 1600u);
}

TEST_F(CallRecordingTest, SampleConversion) {
  // Truncation shows in the fractions: 0.99999 × 32767 is about 32766.67 and becomes 32766, while
  // -0.5 gives -16383.5 and becomes -16383, not -16384. Clamping comes first, so -32768 is never
  // produced.
  struct Case {
    float in;
    std::int16_t out;
  } cases[] = {{1.5f, 32767},
               {1.0f, 32767},
               {-1.0f, -32767},
               {-2.0f, -32767},
               {0.99999f, 32766},
               {0.0f, 0},
               {0.5f, 16383},
               {-0.5f, -16383},
               {std::numeric_limits<float>::quiet_NaN(), 0},
               {std::numeric_limits<float>::infinity(), 32767}};
  for (const auto& c : cases) EXPECT_EQ(track_sample(c.in), c.out) << c.in;
}

TEST_F(CallRecordingTest, HeaderIsBroughtUpToDateEveryFiveSeconds) {
  auto rec = recorder_.start("s", "meeting", clock_.now());
  ASSERT_NE(rec, nullptr);
  // 8000 samples are 16000 bytes against a buffer of 8192, so sample data reaches the file while
  // the header still says 0.
  std::vector<float> chunk(8000, 0.1f);  // more than the write buffer holds
  rec->write_track(SpeakerSide::You, chunk);
  clock_.advance(4900ms);
  rec->write_track(SpeakerSide::You, chunk);
  const fs::path you = rec->folder() / "you.wav";
  EXPECT_EQ(u32(read_bytes(you, 0, 44), 40), 0u) << "4.9 s: not yet";
  clock_.advance(100ms);
  rec->write_track(SpeakerSide::You, chunk);
  const auto header = read_bytes(you, 0, 44);
  // Only a track's first chunk is aligned to the clock. The 4.9 s gap adds no silence, and the
  // size is just the three chunks: 48000 bytes.
  EXPECT_EQ(u32(header, 40), 3u * 8000u * 2) << "every sample so far";
  // The size at offset 4 leaves out its own 8 leading bytes, so it is the data plus 44 - 8 = 36.
  EXPECT_EQ(u32(header, 4), u32(header, 40) + 36);
  EXPECT_EQ(fs::file_size(you), 44u + u32(header, 40)) << "the buffer went out before it";
}

TEST_F(CallRecordingTest, FinishJoinsIntoAStereoFileSoxCanRead) {
  auto rec = recorder_.start("sess", "interview", clock_.now());
  ASSERT_NE(rec, nullptr);
  std::vector<float> tone(1600);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.5f * std::sin(2 * 3.14159265f * 440.0f * static_cast<float>(i) / 16000.0f);
  // The clock moves before each write, so the first chunk ends exactly at 100 ms and needs no
  // leading silence. Twenty chunks make 32000 samples, 2 s, on each side.
  for (int i = 0; i < 20; ++i) {
    clock_.advance(100ms);
    rec->write_track(SpeakerSide::You, tone);
    rec->write_track(SpeakerSide::Them, tone);
  }
  // Neither side writes during this second, yet the expected duration is 3: the call's running
  // time counts, not just the sound received.
  clock_.advance(1000ms);
  auto meta = rec->finish();
  EXPECT_EQ(meta.status, "ready");
  EXPECT_EQ(meta.duration_secs, 3u);
  EXPECT_EQ(meta.file, "recording.wav");
  const fs::path out = rec->folder() / "recording.wav";
  EXPECT_EQ(meta.size_bytes, fs::file_size(out));
  EXPECT_FALSE(fs::exists(rec->folder() / "you.wav"));
  EXPECT_FALSE(fs::exists(rec->folder() / "them.wav"));
  EXPECT_EQ(read_recording_meta(rec->folder()), meta);

  // Needs sox on the machine. Its error output is merged in, so a failed check prints what went
  // wrong.
  const std::string info = run("sox --i '" + out.string() + "' 2>&1");
  EXPECT_NE(info.find("Channels       : 2"), std::string::npos) << info;
  EXPECT_NE(info.find("Sample Rate    : 16000"), std::string::npos) << info;
  EXPECT_NE(info.find("16-bit"), std::string::npos) << info;

  // A chunk after the finish never reopens (and so truncates) a track.
  rec->write_track(SpeakerSide::You, tone);
  EXPECT_FALSE(fs::exists(rec->folder() / "you.wav"));
}

TEST_F(CallRecordingTest, MarksKeepTheFirstReasonAlsoAfterTheFinish) {
  auto rec = recorder_.start("m1", "meeting", clock_.now());
  ASSERT_NE(rec, nullptr);
  EXPECT_FALSE(rec->recovery_reason());
  rec->mark("not-saved");
  rec->mark("lines-unsent");
  EXPECT_EQ(rec->recovery_reason(), "not-saved");
  EXPECT_EQ(read_recording_meta(rec->folder())->needs_recovery, "not-saved");

  auto late = recorder_.start("m2", "meeting", clock_.now());
  ASSERT_NE(late, nullptr);
  late->write_track(SpeakerSide::You, std::vector<float>(1600, 0.1f));
  auto meta = late->finish();
  EXPECT_EQ(meta.status, "ready");
  // The record on disk already carries the join's result here, so a late mark has to add its
  // reason without putting back the earlier status.
  late->mark("lines-refused");
  auto disk = read_recording_meta(late->folder());
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->needs_recovery, "lines-refused");
  EXPECT_EQ(disk->status, "ready") << "the join's fields stay";
  EXPECT_EQ(disk->file, "recording.wav");
  late->mark("not-saved");
  EXPECT_EQ(read_recording_meta(late->folder())->needs_recovery, "lines-refused");
}

TEST_F(CallRecordingTest, NothingRecordedFails) {
  auto rec = recorder_.start("empty", "meeting", clock_.now());
  ASSERT_NE(rec, nullptr);
  // No chunk ever came, so no track was opened and there is nothing to join; finish() still
  // answers a record.
  auto meta = rec->finish();
  EXPECT_EQ(meta.status, "failed");
  EXPECT_FALSE(fs::exists(rec->folder() / "recording.wav"));
  EXPECT_EQ(lines().back(), "[recording] nothing was recorded");
}

// A link or a second name planted where a track is about to open is never
// written through: a track is always a new file of the recording's own.
TEST_F(CallRecordingTest, APlantedTrackIsNeverWrittenThrough) {
  struct Case {
    const char* id;
    void (*plant)(const fs::path& victim, const fs::path& at);
  };
  // Opening through the symlink would reach the victim by its path. A hard link is the same file
  // under another name, so refusing to follow symlinks wouldn't be enough.
  const Case cases[] = {
      {"symlink", [](const fs::path& v, const fs::path& at) { fs::create_symlink(v, at); }},
      {"hard-link", [](const fs::path& v, const fs::path& at) { fs::create_hard_link(v, at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const fs::path victim = tmp_ / (std::string("victim-") + c.id);
    testing::write_text(victim, "precious");
    auto rec = recorder_.start(c.id, "meeting", clock_.now());
    ASSERT_NE(rec, nullptr);
    const fs::path folder = rec->folder();
    // Planted after start() has made the folder and before the first chunk, which is when the
    // track opens.
    c.plant(victim, folder / "you.wav");
    rec->write_track(SpeakerSide::You, std::vector<float>(1600, 0.5f));
    rec->write_track(SpeakerSide::Them, std::vector<float>(1600, 0.5f));
    // Each chunk is 3200 bytes, less than the write buffer, so the tracks are read only after
    // closing has written them out.
    rec.reset();
    EXPECT_EQ(testing::read_text(victim), "precious");
    EXPECT_EQ(track_length_samples(folder / "them.wav"), 1600u) << "the other track is written";
    const auto l = lines();
    EXPECT_NE(std::find(l.begin(), l.end(), "[recording] couldn't open the you.wav track"),
              l.end());
  }
}

// A call handed the id of a recording that is already here records beside
// it under the next free part number, as a rejoined call does.
TEST_F(CallRecordingTest, ANewCallNeverReusesAFolderThatHoldsARecording) {
  auto first = recorder_.start("sess", "meeting", clock_.now());
  ASSERT_NE(first, nullptr);
  first->write_track(SpeakerSide::You, std::vector<float>(16000, 0.25f));
  ASSERT_EQ(first->finish().status, "ready");
  const fs::path kept = recordings() / "sess";
  // Audio and record are kept from before the second start, to compare once that call has written
  // and joined its own files.
  const std::string audio = testing::read_text(kept / "recording.wav");
  const auto meta = read_recording_meta(kept);

  auto second = recorder_.start("sess", "meeting", clock_.now());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->folder(), recordings() / "sess-2");
  EXPECT_EQ(second->id(), "sess-2");
  EXPECT_EQ(read_recording_meta(second->folder())->id, "sess-2");
  second->write_track(SpeakerSide::You, std::vector<float>(1600, 0.5f));
  EXPECT_EQ(second->finish().status, "ready");
  EXPECT_EQ(testing::read_text(kept / "recording.wav"), audio);
  EXPECT_EQ(read_recording_meta(kept), meta);
  const auto l = lines();
  EXPECT_NE(std::find(l.begin(), l.end(), "[recording] sess is taken; recording as sess-2"),
            l.end());

  // The next one takes the next part; a file of the id's name counts as taken too.
  auto third = recorder_.start("sess", "meeting", clock_.now());
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->id(), "sess-3");
  testing::write_text(recordings() / "plain", "not a folder");
  auto fourth = recorder_.start("plain", "meeting", clock_.now());
  ASSERT_NE(fourth, nullptr);
  EXPECT_EQ(fourth->id(), "plain-2");
  EXPECT_EQ(testing::read_text(recordings() / "plain"), "not a folder");
}

}  // namespace
}  // namespace tv::call
