/*
 * Exercises the voice session through its own functions: ring writes and reads, the naming of
 * lines, switching off, starting and rejoining a call, and the fetch of the voice memory flag. The
 * ring and name tests use a session with no worker thread, so queued jobs stay where they are and
 * the fields can be inspected without locks. The start tests run a real worker whose loader fails,
 * and end it with stop_voice_worker. Ring positions follow from call times at 16 samples per
 * millisecond, and log lines are compared through a LogCapture created before the action.
 */
#include "voice/voice_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "fake_service/fake_service.h"
#include "net/http_client.h"
#include "net/service_requests.h"
#include "platform/app_log.h"
#include "runtime/log.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"
#include "voice/book_file.h"

namespace tv::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::LogCapture;
using testing::TempDir;

// Gives a session with a fresh book and an event channel but no save path, so nothing here reaches
// the disk.
std::shared_ptr<VoiceSession> bare_session() {
  auto s = std::make_shared<VoiceSession>();
  s->book = fresh_voice_book(default_voice_tuning());
  s->events = std::make_shared<BookEvents>(100);
  return s;
}

// No thread is put in the handle, so a job leaves the queue only by being pushed out, switched off
// or stopped.
std::shared_ptr<VoiceHandle> bare_handle() {
  auto h = std::make_shared<VoiceHandle>();
  h->session = bare_session();
  return h;
}

// Options whose worker never loads a real model.
VoiceSessionOptions options_with_model(const fs::path& model) {
  VoiceSessionOptions o;
  o.model_path = model;
  // The error text matters: the worker puts it in its "[voice] off: model didn't load" line, which
  // a start test compares word for word.
  o.loader = VoiceModelLoader(
      []() -> Result<std::unique_ptr<SpeakerEmbedder>> { return err("not in this test"); });
  // Keeps the test's worker at the priority of the other threads, as run_voice_worker then skips
  // setpriority.
  o.worker.lower_priority = false;
  return o;
}

TEST(VoiceRing, ChunksLandAtTheirCallTimes) {
  auto s = bare_session();
  std::vector<float> chunk(1600, 1.0f);
  write_voice_ring(*s, 0, chunk.data(), chunk.size());
  EXPECT_EQ(s->ring.position, 1600u);
  EXPECT_EQ(s->ring.samples[0], 1.0f);

  auto late = bare_session();
  // The 9s mark cells nobody wrote. A start at 500 ms is sample 8000, so cells 0 to 7999 must be
  // silenced, or old audio would be read as part of this call time.
  late->ring.samples.assign(kRingCapacity, 9.0f);
  write_voice_ring(*late, 500, chunk.data(), chunk.size());
  EXPECT_EQ(late->ring.samples[0], 0.0f);
  EXPECT_EQ(late->ring.samples[7999], 0.0f);
  EXPECT_EQ(late->ring.samples[8000], 1.0f);
  EXPECT_EQ(late->ring.position, 9600u);

  // Within 32 samples of the position the chunk goes on at the position.
  for (std::uint64_t position : {15990u, 15960u}) {
    // The chunk's nominal start is 1000 ms, sample 16000. Position 15990 is 10 samples short, so
    // the chunk continues there and ends at 17590. Position 15960 is 40 short, beyond the
    // tolerance, so 15960 to 15999 become zeros and the chunk ends at 17600.
    auto r = bare_session();
    r->ring.position = position;
    r->ring.samples.assign(kRingCapacity, 9.0f);
    write_voice_ring(*r, 1000, chunk.data(), chunk.size());
    if (position == 15990) {
      EXPECT_EQ(r->ring.samples[15990], 1.0f);
      EXPECT_EQ(r->ring.position, 15990u + 1600);
    } else {
      EXPECT_EQ(r->ring.samples[15960], 0.0f);
      EXPECT_EQ(r->ring.samples[15999], 0.0f);
      EXPECT_EQ(r->ring.samples[16000], 1.0f);
      EXPECT_EQ(r->ring.position, 16000u + 1600);
    }
  }

  // Back in time: the position moves back and the chunk overwrites.
  auto back = bare_session();
  // Sample 16000 lies 1000 behind this position, far outside the tolerance, so the write restarts
  // at 16000 and ends at 17600.
  back->ring.position = 17000;
  write_voice_ring(*back, 1000, chunk.data(), chunk.size());
  EXPECT_EQ(back->ring.position, 17600u);

  // A gap of 100 s zeroes the ring once; an oversized chunk keeps its end.
  auto gap = bare_session();
  gap->ring.samples.assign(kRingCapacity, 9.0f);
  gap->ring.position = 16;
  // 100,000 ms is sample 1,600,000, which is more than the ring's 1,440,000 cells past position
  // 16. Every old cell is therefore stale and no 9 may survive.
  write_voice_ring(*gap, 100'000, chunk.data(), chunk.size());
  EXPECT_EQ(gap->ring.position, 1'600'000u + 1600);
  EXPECT_EQ(std::count(gap->ring.samples.begin(), gap->ring.samples.end(), 9.0f), 0);
  std::vector<float> big(2'000'000);
  // Each sample holds its own index, so a read shows exactly which part was kept. Floats represent
  // whole numbers of this size exactly.
  for (std::size_t k = 0; k < big.size(); ++k) big[k] = static_cast<float>(k);
  auto huge = bare_session();
  write_voice_ring(*huge, 0, big.data(), big.size());
  EXPECT_EQ(huge->ring.position, 2'000'000u);
  // The request runs past both ends of what is held. Of 2,000,000 samples the last 1,440,000
  // remain, so the clip starts at sample 560,000 and ends at 1,999,999.
  const auto clip = read_voice_clip(huge->ring, 0, 200'000);
  ASSERT_EQ(clip.size(), kRingCapacity);
  EXPECT_EQ(clip.front(), 560'000.0f);
  EXPECT_EQ(clip.back(), 1'999'999.0f);
}

TEST(VoiceRing, ClipReads) {
  auto s = bare_session();
  std::vector<float> second(16000);
  for (int t = 0; t < 100; ++t) {
    // Each second is filled with its own number, so a sample's value tells the second it came
    // from. After 100 seconds the position is 1,600,000 and the oldest sample held is 160,000, the
    // start of second 10.
    std::fill(second.begin(), second.end(), static_cast<float>(t));
    write_voice_ring(*s, 1000u * t, second.data(), second.size());
  }
  EXPECT_TRUE(read_voice_clip(s->ring, 1000, 9000).empty());        // ended more than 90 s ago
  EXPECT_TRUE(read_voice_clip(s->ring, 100'000, 101'000).empty());  // starts at the position
  const auto cut = read_voice_clip(s->ring, 0, 100'000);            // began 100 s ago
  EXPECT_EQ(cut.size(), kRingCapacity);
  EXPECT_EQ(cut.front(), 10.0f);
  // The clip straddles a second boundary: 8000 samples of second 50 followed by 8000 of second 51.
  const auto middle = read_voice_clip(s->ring, 50'500, 51'500);
  ASSERT_EQ(middle.size(), 16000u);
  EXPECT_EQ(middle.front(), 50.0f);
  EXPECT_EQ(middle.back(), 51.0f);
}

TEST(VoiceRing, ABusyRingCountsATap) {
  auto s = bare_session();
  std::vector<float> chunk(160, 1.0f);
  {
    std::lock_guard hold(s->ring_mu);
    // The write runs on another thread because this one already owns the mutex, and trying a
    // std::mutex again from its owner is undefined. The join happens under the lock, so a write
    // that waited for the ring would hang the test.
    std::thread([&] { write_voice_ring(*s, 0, chunk.data(), chunk.size()); }).join();
  }
  EXPECT_EQ(s->taps.load(), 1u);
  EXPECT_EQ(s->ring.position, 0u);
  // The ring is free again here, so only the enabled flag can keep the position at 0.
  s->enabled = false;
  write_voice_ring(*s, 0, chunk.data(), chunk.size());
  EXPECT_EQ(s->ring.position, 0u);
}

// The queue holds kMaxQueuedJobs, 8. The ninth request removes job "0", whose dropped sender
// releases its line, and "1" becomes the front.
TEST(VoiceNames, TheNinthRequestGivesUpTheOldest) {
  auto h = bare_handle();
  std::vector<Release::Receiver> done;
  for (std::uint32_t i = 0; i < 9; ++i) {
    auto label = speaker_label_for(h, SpeakerKey{0, std::to_string(i)}, 1000, 3000);
    ASSERT_TRUE(std::holds_alternative<LabelWait>(label));
    // The receiver is kept because the label itself is destroyed at the end of each pass.
    done.push_back(std::get<LabelWait>(label).done);
  }
  EXPECT_EQ(h->session->jobs.size(), 8u);
  EXPECT_EQ(h->session->stats.dropped, 1u);
  EXPECT_TRUE(done[0].released());
  EXPECT_FALSE(done[1].released());
  EXPECT_EQ(h->session->jobs.front().key.soniox, "1");
}

TEST(VoiceNames, AssignedKeysAreNamedAtOnceAndNewKeysTakeTheNextId) {
  auto h = bare_handle();
  VoiceSession& s = *h->session;
  s.book.next_id = 4;
  // An unassigned key takes the next id, 4, and keeps it when asked again, so next_id moves only
  // once. It still has no person, hence no display name below.
  EXPECT_EQ(name_for_key(s, SpeakerKey{0, "a"}, 0), "Speaker 4");
  EXPECT_EQ(s.book.next_id, 5u);
  EXPECT_EQ(name_for_key(s, SpeakerKey{0, "a"}, 0), "Speaker 4");
  EXPECT_EQ(person_display_name(s, SpeakerKey{0, "a"}), std::nullopt);

  Person p;
  p.id = 2;
  p.parts = {0};
  s.book.persons.push_back(p);
  s.book.keys[SpeakerKey{0, "b"}] = AssignedKey{2};
  // An assigned key needs no clip job: the variant holds the name itself, and names_given is set
  // from then on.
  auto label = speaker_label_for(h, SpeakerKey{0, "b"}, 0, 2000);
  ASSERT_TRUE(std::holds_alternative<std::string>(label));
  EXPECT_EQ(std::get<std::string>(label), "Speaker 2");
  EXPECT_TRUE(s.names_given.load());

  // Off and never named: no names at all; off after naming: names stay.
  auto fresh = bare_handle();
  // names_given is still false in this session, and that is what separates it from the one
  // switched off below, which goes on showing names.
  fresh->session->enabled = false;
  EXPECT_EQ(name_for_key(*fresh->session, SpeakerKey{0, "a"}, 0), std::nullopt);
  s.enabled = false;
  EXPECT_EQ(person_display_name(s, SpeakerKey{0, "b"}), "Speaker 2");
}

TEST(VoiceNames, LinesOfOneKeyAreNamedInOrder) {
  auto h = bare_handle();
  ManualClock clock;
  auto first = speaker_label_for(h, SpeakerKey{0, "a"}, 0, 2000, clock);
  // The second line of the same key receives the first line's link in `previous`, so it cannot be
  // named before the first is finished, whatever happens to its own job.
  auto second = speaker_label_for(h, SpeakerKey{0, "a"}, 2000, 4000, clock);
  ASSERT_TRUE(std::holds_alternative<LabelWait>(first) &&
              std::holds_alternative<LabelWait>(second));
  auto& w2 = std::get<LabelWait>(second);
  ASSERT_TRUE(w2.previous.has_value());
  std::atomic<bool> second_named{false};
  std::thread t([&] {
    wait_for_speaker_name(w2, clock);
    second_named = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(second_named.load());
  // The first line: its job is dropped by a stop, so it is named at once.
  stop_voice_worker(*h);
  auto& w1 = std::get<LabelWait>(first);
  EXPECT_EQ(wait_for_speaker_name(w1, clock), "Speaker 1");
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(second_named.load());  // still waiting on the first line's own link
  // `first` lives until the test ends, so without this explicit release the join below would wait
  // for a thread that is itself waiting for `first`.
  w1.own.release();
  t.join();
  EXPECT_TRUE(second_named.load());
}

TEST(VoiceSessionState, SwitchingOffOnceReleasesTheQueuedLines) {
  LogCapture log;
  auto h = bare_handle();
  std::vector<Release::Receiver> done;
  for (int i = 0; i < 3; ++i)
    done.push_back(std::get<LabelWait>(speaker_label_for(h, SpeakerKey{0, "x"}, 0, 1)).done);
  switch_voice_off(*h->session, "first");
  switch_voice_off(*h->session, "second");
  EXPECT_TRUE(h->session->jobs.empty());
  // Switching off is not a stop: a worker would keep looping, so that its summary still comes when
  // the call ends.
  EXPECT_FALSE(h->session->stop_requested);
  for (const auto& d : done) EXPECT_TRUE(d.released());
  EXPECT_EQ(log.lines("[voice]"), (std::vector<std::string>{"[voice] off: first"}));
  stop_voice_worker(*h);  // no worker: returns after emptying the queue
}

TEST(VoiceSessionStart, ModelMissingMeansNoVoices) {
  LogCapture log;
  TempDir dir;
  auto start = start_voice_session(std::nullopt, dir.path(), 0,
                                   options_with_model(dir.path() / "missing.onnx"));
  EXPECT_FALSE(start);
  // With neither a model path nor a folder to look in, the lookup has nothing to find and must end
  // in the same log line.
  VoiceSessionOptions no_resources;
  EXPECT_FALSE(start_voice_session(std::nullopt, dir.path(), 0, no_resources));
  EXPECT_EQ(log.lines("[voice]"), (std::vector<std::string>{"[voice] off: model not found",
                                                            "[voice] off: model not found"}));
}

TEST(VoiceSessionStart, NewAndRejoinedCalls) {
  TempDir dir;
  const fs::path model = dir.path() / "model.onnx";
  // Any content will do, since the start only needs the file to exist and the loader is replaced.
  std::ofstream(model) << "x";
  {
    LogCapture log;
    auto start = start_voice_session(std::nullopt, dir.path() / "S", 0, options_with_model(model));
    ASSERT_TRUE(start);
    EXPECT_EQ(highest_key_part(*start->handle), 0u);
    EXPECT_EQ(start->handle->session->book.next_id, 1u);
    EXPECT_EQ(start->handle->session->save_path, dir.path() / "S" / "voices.json");
    // Joining the worker first guarantees that its log lines are complete before they are read.
    stop_voice_worker(*start->handle);
    const auto lines = log.lines("[voice]");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[voice] off: model didn't load: not in this test");
  }
  // An earlier part with persons 1 to 4 and next id 5; the transcript shows 6.
  VoiceBook earlier = fresh_voice_book(default_voice_tuning());
  for (std::uint32_t id = 1; id <= 4; ++id) {
    Person p;
    p.id = id;
    earlier.persons.push_back(p);
    // Persons 1 to 3 get keys in part 1 and person 4 gets one in part 3, so the highest key part
    // after loading is 3, not the number of persons.
    earlier.keys[SpeakerKey{id == 4 ? 3u : 1u, std::to_string(id)}] = AssignedKey{id};
  }
  earlier.next_id = 5;
  const std::string text = encode_voice_book(earlier, kVoiceModelTag).value();
  fs::create_directories(dir.path() / "S");
  std::ofstream(dir.path() / "S" / "voices.json") << text;
  fs::create_directories(dir.path() / "S-2");
  {
    LogCapture log;
    auto start = start_voice_session(dir.path() / "S" / "voices.json", dir.path() / "S-2", 6,
                                     options_with_model(model));
    ASSERT_TRUE(start);
    EXPECT_EQ(log.lines("[voice]").at(0), "[voice] rejoined: book loaded (4 people)");
    // The copy is compared before the stop, because the worker writes the book again at the end
    // whenever it holds persons.
    std::ifstream copy(dir.path() / "S-2" / "voices.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), text);
    EXPECT_EQ(highest_key_part(*start->handle), 3u);
    stop_voice_worker(*start->handle);
    // The model stand-in did not load, so voices are off; the book is still set.
    std::lock_guard lock(start->handle->session->book_mu);
    // The book would offer 5, but the transcript already shows 6, so the next new speaker must be
    // 7 to avoid reusing a number on screen.
    EXPECT_EQ(shown_id_for(start->handle->session->book, SpeakerKey{2, "new"}, 0), 7u);
  }
  // A truncated earlier book: a fresh one, nothing copied.
  std::ofstream(dir.path() / "S" / "voices.json") << text.substr(0, 40);
  fs::create_directories(dir.path() / "S-3");
  {
    LogCapture log;
    // The highest shown number is the largest 32-bit value. Adding one would wrap to 0, so next_id
    // has to stay at that maximum.
    auto start = start_voice_session(dir.path() / "S" / "voices.json", dir.path() / "S-3",
                                     4294967295u, options_with_model(model));
    ASSERT_TRUE(start);
    EXPECT_EQ(log.lines("[voice]").at(0), "[voice] rejoined: starting a fresh book (Corrupt)");
    EXPECT_FALSE(fs::exists(dir.path() / "S-3" / "voices.json"));
    EXPECT_EQ(start->handle->session->book.next_id, 4294967295u);
    stop_voice_worker(*start->handle);
  }
}

TEST(VoiceMemoryFlag, OnlyAClearTrueTurnsVoicesOn) {
  testing::FakeService service;
  auto client = http::ClientBuilder().build();
  ASSERT_TRUE(client.ok());
  struct Case {
    const char* what;
    testing::FakeReply reply;
    bool flag;
  };
  // The body says true, so only the delay of 2.5 s can turn the result into false.
  testing::FakeReply slow = testing::FakeReply::json(200, R"({"data":{"voice_memory":true}})");
  slow.delay = 2500ms;
  // The 500 case carries a true body to show that the status counts too, and the string case that
  // "true" in quotes is not a boolean.
  const Case cases[] = {
      {"true", testing::FakeReply::json(200, R"({"data":{"voice_memory":true}})"), true},
      {"500", testing::FakeReply::json(500, R"({"data":{"voice_memory":true}})"), false},
      {"string", testing::FakeReply::json(200, R"({"data":{"voice_memory":"true"}})"), false},
      {"not JSON", testing::FakeReply::json(200, "voice_memory"), false},
      {"too slow", slow, false},
  };
  for (const Case& c : cases) {
    // A new capture for each case makes the comparison demand exactly one line per fetch.
    LogCapture log;
    service.on("GET", "/api/desktop/features", c.reply);
    EXPECT_EQ(
        tv::fetch_voice_memory_flag(*client, service.base_url(), "tok", "meeting", append_log_line),
        c.flag)
        << c.what;
    EXPECT_EQ(log.lines("[voice]"),
              (std::vector<std::string>{std::string("[voice] memory ") + (c.flag ? "on" : "off") +
                                        " for this call"}))
        << c.what;
  }
  const auto sent = service.requests_to("/api/desktop/features");
  // Proves that the fetches above reached the service, so the empty request list further down
  // means something.
  ASSERT_FALSE(sent.empty());
  service.clear_requests();
  LogCapture log;
  // These modes must return false without any request or log line. "Meeting" shows that the mode
  // is compared with its exact case.
  for (const char* mode : {"interview", "coding", "Meeting"}) {
    EXPECT_FALSE(
        tv::fetch_voice_memory_flag(*client, service.base_url(), "tok", mode, append_log_line));
  }
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(log.lines("[voice]").empty());
}

}  // namespace
}  // namespace tv::voice
