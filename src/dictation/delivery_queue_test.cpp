/*
 * Runs DeliveryQueue on real files in temporary folders with a faked service, and checks what was
 * sent, stored, moved, deleted and logged. Tests either call recover_journals() and run_round()
 * themselves, so that each step ends before its results are read, or let run() or start() work on
 * another thread. Recordings and journals are tiny invented files whose content selects the
 * service's answer. Where time matters it comes from a ManualClock, and a journal's age is the
 * distance between its file time and that clock. The last groups add a real HistoryStore on a disk
 * that can be filled, and a gate that holds an upload open.
 */
#include "dictation/delivery_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "audio/journal.h"
#include "dictation/held_dictation.h"
#include "history/history_store.h"
#include "runtime/threads.h"
#include "support/dictation_env.h"
#include "support/event_journal.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv::dictation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = TranscribeError::Kind;

TEST(DeliveryQueueFiles, NamesLanguagesAndListing) {
  testing::TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    // Three saves with the same start time and language: the later ones get "-1" and "-2" after
    // the time instead of overwriting the first file.
    auto p = save_pending_recording(dir.path(), "OggS", "en", 1000);
    ASSERT_TRUE(p);
    names.push_back(p->filename().string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"1000_en.ogg", "1000-1_en.ogg", "1000-2_en.ogg"}));
  // The language loses its underscore on the way into the name, because "_" marks where the
  // language begins when the name is read back.
  EXPECT_EQ(save_pending_recording(dir.path(), "x", "pt_BR", 2000)->filename(), "2000_ptBR.ogg");
  // With underscores and the space dropped nothing is left, so the name ends in a bare "_";
  // pending_file_language() reads such a name as "en".
  EXPECT_EQ(save_pending_recording(dir.path(), "x", "__ ", 3000)->filename(), "3000_.ogg");
  // Neither a half-written file nor anything inside "failed" may be listed, or a round would send
  // it.
  testing::write_text(dir / "4000_en.ogg.tmp", "partial");
  fs::create_directories(dir / "failed");
  testing::write_text(dir / "failed" / "5000_en.ogg", "gone");
  std::vector<std::string> listed;
  for (const auto& p : list_pending_recordings(dir.path())) listed.push_back(p.filename().string());
  // Byte order, not order of saving: "-" (0x2D) sorts before "_" (0x5F), so 1000-1 and 1000-2 come
  // ahead of 1000.
  EXPECT_EQ(listed, (std::vector<std::string>{"1000-1_en.ogg", "1000-2_en.ogg", "1000_en.ogg",
                                              "2000_ptBR.ogg", "3000_.ogg"}));
  // A folder that does not exist yet counts as empty and is no error.
  EXPECT_TRUE(list_pending_recordings(dir / "missing").empty());

  // The counter in "1-2_de" stays out of the language, and a hyphen inside the language survives.
  // Both an empty piece and a name without "_" fall back to "en".
  const std::pair<const char*, const char*> langs[] = {{"1_en.ogg", "en"},
                                                       {"1-2_de.ogg", "de"},
                                                       {"1_.ogg", "en"},
                                                       {"17.ogg", "en"},
                                                       {"1_fr-CA.ogg", "fr-CA"}};
  for (const auto& [name, lang] : langs) EXPECT_EQ(pending_file_language(name), lang) << name;
}

// The delay is 30 s doubled per attempt: attempt 5 gives 30 × 16 = 480. Attempt 6 would give 960
// and is cut to 900, where it stays.
TEST(DeliveryQueueFiles, BackOffForAttemptsOneToSeven) {
  std::vector<std::uint32_t> got;
  for (std::uint32_t a = 1; a <= 7; ++a) got.push_back(delivery_retry_delay_secs(a));
  EXPECT_EQ(got, (std::vector<std::uint32_t>{30, 60, 120, 240, 480, 900, 900}));
}

struct RecordingTelemetry : UpdateAndTelemetry {
  std::vector<std::string> errors;
  std::vector<std::string> engines;
  bool update_required() const override { return false; }
  void send_error_event(const std::string& text, std::optional<double>) override {
    errors.push_back(text);
  }
  void send_success_event(double, std::uint64_t, std::uint64_t, const std::string&,
                          const std::string& engine) override {
    engines.push_back(engine);
  }
};

// The fakes capture this rig by pointer and write down what the queue asks of them. Tests steer it
// by changing outcomes, signed_in or the clock between rounds.
struct QueueRig {
  std::shared_ptr<RecordingTelemetry> telemetry = std::make_shared<RecordingTelemetry>();
  testing::TempDir dir;
  ManualClock clock;
  std::mutex mu;
  testing::EventJournal journal;
  std::vector<std::pair<std::string, bool>> history;
  std::vector<std::string> sent;
  std::vector<std::string> notices;
  std::map<std::string, TranscribeOutcome> outcomes;  // by file content
  bool signed_in = true;
  bool history_full = false;
  // Declared after the records its callbacks write to, so it is destroyed before them. It is not
  // owned by a shared_ptr, which start() needs, so tests using this rig call run_round() or run()
  // themselves.
  std::unique_ptr<DeliveryQueue> queue;
  fs::path journals = dir / "recordings";

  QueueRig() {
    DictationEnv env = testing::dictation_env(clock, dir.path(), journal);
    env.notify = [this](std::string_view, std::string_view body) { notices.emplace_back(body); };
    // Being signed out is a successful result without a token, not an error.
    env.load_auth_token = [this]() -> Result<std::optional<SecretText>> {
      if (!signed_in) return std::optional<SecretText>();
      return std::optional<SecretText>(SecretText("tok"));
    };
    env.transcribe = [this](std::string_view, std::string_view, std::string_view ogg,
                            const std::string& language, const std::vector<std::string>&, bool,
                            const std::optional<std::string>&) {
      // Noted before the outcome is chosen, so failed tries count as sent too. An entry is the
      // content and the language, such as "busy/de".
      sent.push_back(std::string(ogg) + "/" + language);
      // Content without an entry in outcomes succeeds, with a text made from the content so that a
      // test can tell which file it came from.
      auto it = outcomes.find(std::string(ogg));
      if (it != outcomes.end()) return it->second;
      return TranscribeOutcome{TranscriptionData{"text of " + std::string(ogg), std::nullopt},
                               std::nullopt};
    };
    env.record_transcription = [this](DictationText t) -> Status {
      if (history_full) return err("failed to save history: write temp: No space left on device");
      history.emplace_back(t.text, t.recovered);
      return {};
    };
    env.update = telemetry;
    QueueEnv qe;
    qe.journal_folder = journals;
    queue = std::make_unique<DeliveryQueue>(env, qe);
  }
  // Writes the file directly under the given name, because the name decides both the order of
  // sending and the language.
  fs::path add(const std::string& name, const std::string& content) {
    fs::create_directories(dir / "pending");
    testing::write_text(dir / "pending" / name, content);
    return dir / "pending" / name;
  }
  bool logged(std::string_view s) { return !journal.lines_with(s).empty(); }
  // The payload of the latest event, as text; empty when no round has announced a count yet.
  std::string last_pending_count() {
    const auto counts = journal.events_named("pending-changed");
    return counts.empty() ? "" : counts.back();
  }
};

// A refusal by the service, with no text. Status and detail both show up in the log line, as in
// "Transcription failed (503): nope".
TranscribeOutcome rejected(std::uint16_t status) {
  TranscribeError e;
  e.kind = Kind::Rejected;
  e.status = status;
  e.detail = "nope";
  return TranscribeOutcome{std::nullopt, e};
}

// One file for each way a send can end, all in a single round: delivered, retried, given up, held
// back, and unreachable service.
TEST(DeliveryQueue, OutcomeTable) {
  QueueRig rig;
  rig.outcomes["busy"] = rejected(503);
  rig.outcomes["toolong"] = rejected(413);
  rig.outcomes["refused"] = rejected(403);
  TranscribeError offline;
  offline.kind = Kind::SendFailed;
  offline.text = "no route";
  rig.outcomes["offline"] = {std::nullopt, offline};
  const auto ok = rig.add("1_en.ogg", "good");
  const auto busy = rig.add("2_de.ogg", "busy");
  const auto toolong = rig.add("3_en.ogg", "toolong");
  const auto refused = rig.add("4_en.ogg", "refused");
  const auto down = rig.add("5_en.ogg", "offline");
  rig.queue->run_round();

  // Files go out in name order, and a failure does not end the round: the four after the first are
  // still tried.
  EXPECT_EQ(rig.sent, (std::vector<std::string>{"good/en", "busy/de", "toolong/en", "refused/en",
                                                "offline/en"}));
  EXPECT_FALSE(fs::exists(ok));
  ASSERT_EQ(rig.history.size(), 1u);
  EXPECT_EQ(rig.history[0], (std::pair<std::string, bool>{"text of good", true}));
  EXPECT_TRUE(rig.logged("[delivery] delivered saved recording (4 bytes, "));
  // Nothing is deleted before the service returned its text.
  EXPECT_TRUE(fs::exists(busy));
  EXPECT_TRUE(fs::exists(refused));
  EXPECT_TRUE(fs::exists(down));
  EXPECT_TRUE(rig.logged("[delivery] retry later (30s): Transcription failed (503): nope"));
  EXPECT_TRUE(
      rig.logged("[delivery] retry later (30s): Failed to send transcription request: no route"));
  // A 413 would fail the same way each time, so the file leaves "pending" but its audio is kept in
  // "failed".
  EXPECT_FALSE(fs::exists(toolong));
  EXPECT_TRUE(fs::exists(rig.dir / "pending" / "failed" / "3_en.ogg"));
  EXPECT_TRUE(rig.logged("[delivery] not retryable, kept at "));
  // Of the four failures, just the permanent one is reported as an error event; the 503, the 403
  // and the failed connection leave none.
  EXPECT_EQ(rig.telemetry->errors,
            (std::vector<std::string>{"Saved recording kept, not retryable: Transcription failed "
                                      "(413): nope"}));
  EXPECT_EQ(rig.telemetry->engines, (std::vector<std::string>{"groq"}));
  EXPECT_TRUE(rig.logged("403"));
  // Busy, refused and offline are still queued. The delivered file is gone and the one in "failed"
  // is not counted.
  EXPECT_EQ(rig.last_pending_count(), "3");
  bool recovered_event = false;
  for (const auto& [e, p] : rig.journal.events())
    recovered_event |= e == "recording-recovered" && p == "null";
  EXPECT_TRUE(recovered_event);

  // Next round: the retries are not due yet, the 403 is held back.
  rig.sent.clear();
  rig.queue->run_round();
  EXPECT_TRUE(rig.sent.empty());
  // Exactly 30 s after the first failure, so a retry is due at its time and not merely past it.
  // The refused file has no due time and stays back.
  rig.clock.advance(30s);
  rig.queue->run_round();
  EXPECT_EQ(rig.sent, (std::vector<std::string>{"busy/de", "offline/en"}));
  // The second failure of the same file doubles its delay, which shows that the attempt count
  // survives from round to round.
  EXPECT_TRUE(rig.logged("[delivery] retry later (60s): "));
  rig.sent.clear();
  // The clock has not moved since the second failures, so busy and offline have 60 s to wait and
  // the released file goes out alone.
  rig.queue->clear_refusal_holdback();
  rig.queue->run_round();
  EXPECT_EQ(rig.sent, (std::vector<std::string>{"refused/en"}));
}

TEST(DeliveryQueue, NoTokenSendsNothingAndHeldFileIsLeftOut) {
  QueueRig rig;
  rig.signed_in = false;
  rig.add("1_en.ogg", "a");
  const auto held = rig.add("2_en.ogg", "b");
  // Set before the first round, because a held file must be missing from the count as well as from
  // the sends: two files exist, one is counted.
  rig.queue->set_is_held_path([held](const fs::path& p) { return p == held; });
  rig.queue->run_round();
  EXPECT_TRUE(rig.sent.empty());
  EXPECT_EQ(rig.last_pending_count(), "1");
  rig.signed_in = true;
  // The clock stands still between the two rounds. That the file goes out at once shows that a
  // round without a token costs it no attempt and no delay.
  rig.queue->run_round();
  EXPECT_EQ(rig.sent, (std::vector<std::string>{"a/en"}));
  EXPECT_TRUE(fs::exists(held));
}

// Builds a journal the way a recording leaves it: the header, then each packet behind its length.
// With zero packets just the header remains, which is the "no audio" case below.
std::string journal_bytes(std::uint64_t start_ms, const std::string& lang, int packets) {
  std::string out = journal_header_bytes({312, start_ms, lang});
  for (int i = 0; i < packets; ++i) {
    // Filler of 20 equal bytes, a different value per packet, starting at 1 so that no packet is
    // all zeros.
    const std::string pkt(20, static_cast<char>(i + 1));
    const std::uint32_t n = static_cast<std::uint32_t>(pkt.size());
    // The length takes four bytes, lowest first: 20 becomes 14 00 00 00 in hex.
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((n >> (8 * b)) & 0xff));
    out += pkt;
  }
  return out;
}

// Sets the file's modification time to `age` before `now`; a negative age puts it in the future.
// File times have a clock of their own, hence the conversion from system time.
void age_file(const fs::path& p, SystemTime now, std::chrono::seconds age) {
  fs::last_write_time(p, std::chrono::file_clock::from_sys(now - age));
}

TEST(JournalRecovery, AgeRuleEmptyAndUnreadableJournals) {
  QueueRig rig;
  fs::create_directories(rig.journals);
  const SystemTime now = std::chrono::system_clock::now();
  // The queue's clock and the file times start from the same `now`, so the ages in the table are
  // what recovery measures, however long the test takes.
  rig.clock.set_system_now(now);
  struct J {
    const char* name;
    std::string bytes;
    std::chrono::seconds age;
  };
  // The 9 s and 10 s rows sit on either side of the age limit and show that 10 s itself is old
  // enough. A journal from the future has a negative age and therefore counts as too fresh.
  const J journals[] = {
      {"100.tvrj", journal_bytes(100, "en", 50), 9s},    // too young: stays
      {"200.tvrj", journal_bytes(200, "de", 50), 10s},   // recovered
      {"201.tvrj", journal_bytes(200, "de", 100), 60s},  // same start: named after its journal
      {"300.tvrj", journal_bytes(300, "en", 0), 60s},    // no audio: deleted quietly
      {"400.tvrj", "garbage", 60s},                      // unreadable: to failed/
      {"500.tvrj", journal_bytes(500, "en", 50), -5s},   // from the future: stays
  };
  for (const auto& j : journals) {
    testing::write_text(rig.journals / j.name, j.bytes);
    age_file(rig.journals / j.name, now, j.age);
  }
  // Counts just the journals turned into queued files, 200 and 201. The deleted empty one and the
  // unreadable one do not add to it.
  EXPECT_EQ(rig.queue->recover_journals(), 2);
  EXPECT_TRUE(fs::exists(rig.journals / "100.tvrj"));
  EXPECT_TRUE(fs::exists(rig.journals / "500.tvrj"));
  EXPECT_FALSE(fs::exists(rig.journals / "200.tvrj"));
  EXPECT_FALSE(fs::exists(rig.journals / "300.tvrj"));
  EXPECT_TRUE(fs::exists(rig.dir / "pending" / "200_de.ogg"));
  // Both journals carry start 200 and "de", so naming by the header alone would make them compete
  // for 200_de.ogg.
  EXPECT_TRUE(fs::exists(rig.dir / "pending" / "201_de.ogg"));
  EXPECT_TRUE(fs::exists(rig.dir / "pending" / "failed" / "400.tvrj"));
  EXPECT_TRUE(rig.logged("[delivery] unreadable journal kept at "));
  EXPECT_TRUE(rig.logged("(not a readable journal)"));
  // 50 packets make 1 s and 100 make 2 s, so a packet stands for 20 ms whatever its size in bytes.
  EXPECT_TRUE(rig.logged("[delivery] recovered unfinished recording: 1s → "));
  EXPECT_TRUE(rig.logged("[delivery] recovered unfinished recording: 2s → "));
  // One line per recovered journal and one for the unreadable one, which holds both its path and
  // the reason.
  EXPECT_EQ(rig.journal.lines().size(), 3u);  // the empty journal leaves no line
}

// Takes the whole path of a launch on a second thread: journals become queued files, the user gets
// one notice for both, and the first rounds deliver them.
TEST(JournalRecovery, TheTaskRecoversNotifiesOnceAndSends) {
  QueueRig rig;
  fs::create_directories(rig.journals);
  const SystemTime now = std::chrono::system_clock::now();
  rig.clock.set_system_now(now);
  for (const char* name : {"1.tvrj", "2.tvrj"}) {
    testing::write_text(rig.journals / name, journal_bytes(name[0] == '1' ? 1 : 2, "en", 10));
    age_file(rig.journals / name, now, 30s);
  }
  std::stop_source stop;
  std::thread t([&] { rig.queue->run(stop.get_token()); });
  // Waits in real time for both deliveries before asking for the stop, which would otherwise end
  // the rounds early.
  testing::wait_until([&] { return !(rig.history.size() < 2); }, std::chrono::milliseconds(2000),
                      std::chrono::milliseconds(10));
  stop.request_stop();
  t.join();
  EXPECT_EQ(rig.notices,
            (std::vector<std::string>{"Recovered an unfinished recording — transcribing it now."}));
  ASSERT_EQ(rig.history.size(), 2u);
  EXPECT_TRUE(rig.history[0].second);
  // The worker line is written before recovery begins, so it comes ahead of the lines about the
  // two journals.
  EXPECT_EQ(rig.journal.lines().front(), "[delivery] worker started");
  // Both recovered files were deleted after their texts reached the history.
  EXPECT_TRUE(list_pending_recordings(rig.dir / "pending").empty());
}

// A relaunch right after a crash finds the journal too fresh to take; it is
// looked at again once it is old enough, on the queue's clock, instead of
// waiting for the next launch. A journal that appears later is this run's
// own and is left to its recording.
TEST(JournalRecovery, AJournalTooFreshAtLaunchIsRecoveredOnceOldEnough) {
  QueueRig rig;
  fs::create_directories(rig.journals);
  const SystemTime now = std::chrono::system_clock::now();
  rig.clock.set_system_now(now);
  testing::write_text(rig.journals / "1.tvrj", journal_bytes(1, "en", 10));
  age_file(rig.journals / "1.tvrj", now, 2s);
  auto count = [&](const std::string& event) { return rig.journal.events_named(event).size(); };
  // The queue's worker on virtual time: the clock moves only when the test
  // lets it, and then only once the worker waits.
  std::jthread worker;
  {
    ActivityGroup::Member member(&rig.clock.group());
    worker = spawn_named("test-queue", [&](std::stop_token st) { rig.queue->run(st); });
  }
  // Once the worker waits, launch recovery and its first round are over, so the checks below see a
  // settled state.
  ASSERT_TRUE(rig.clock.wait_idle());
  ASSERT_GE(count("pending-changed"), 1u) << "a first round";
  EXPECT_TRUE(fs::exists(rig.journals / "1.tvrj")) << "too fresh at launch";
  const auto due = rig.queue->fresh_journals_due();
  ASSERT_TRUE(due);
  // The journal is 2 s old and the limit is 10 s, which leaves 8 s; up to one more second is
  // accepted.
  EXPECT_GE(*due - rig.clock.now(), 8s);  // when it turns 10 s old
  EXPECT_LE(*due - rig.clock.now(), 9s);
  // By its file time this journal is 60 s old and would pass the age rule. What keeps it out is
  // that the second look goes through the list made at launch and does not read the folder again.
  testing::write_text(rig.journals / "2.tvrj", journal_bytes(2, "en", 10));
  age_file(rig.journals / "2.tvrj", now, 60s);

  const SteadyTime due_at = *due;
  const bool recovered = rig.clock.run_until([&] { return count("recording-recovered") >= 1; });
  // Joined before the history, the sends and the notices are read, since the worker's thread
  // writes them.
  worker.request_stop();
  worker.join();
  EXPECT_TRUE(recovered);
  EXPECT_GE(rig.clock.now(), due_at) << "recovered before it was old enough";
  EXPECT_FALSE(fs::exists(rig.journals / "1.tvrj"));
  ASSERT_EQ(rig.history.size(), 1u);
  EXPECT_EQ(rig.sent.size(), 1u);
  EXPECT_TRUE(fs::exists(rig.journals / "2.tvrj")) << "made after the launch: not the queue's";
  EXPECT_EQ(rig.notices,
            (std::vector<std::string>{"Recovered an unfinished recording — transcribing it now."}));
  // With its one fresh journal recovered the list is empty, so no further look is planned.
  EXPECT_FALSE(rig.queue->fresh_journals_due());
}

}  // namespace
}  // namespace tv::dictation

namespace tv::dictation {
namespace {

// The program's exit never waits for a slow upload of the queue.
TEST(DeliveryQueue, StopDoesNotWaitForASlowSend) {
  testing::TempDir dir;
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool sending = false, release = false;
  };
  // Shared with the transcribe callback, and so with the copy of env inside the queue. The use
  // count therefore tells, at the end, when the queue has really been destroyed.
  auto gate = std::make_shared<Gate>();
  DictationEnv env;
  env.pending_folder = dir / "pending";
  env.in_flight = std::make_shared<InFlightSet>();
  env.load_settings = [] { return Settings{}; };
  env.load_auth_token = []() -> Result<std::optional<SecretText>> {
    return std::optional<SecretText>(SecretText("tok"));
  };
  env.transcribe = [gate](std::string_view, std::string_view, std::string_view, const std::string&,
                          const std::vector<std::string>&, bool,
                          const std::optional<std::string>&) {
    std::unique_lock lock(gate->mu);
    gate->sending = true;
    gate->cv.notify_all();
    // Blocks until the test opens the gate and pays no heed to a stop request, like an upload that
    // cannot be interrupted.
    gate->cv.wait(lock, [&] { return gate->release; });
    TranscribeError e;
    e.kind = Kind::SendFailed;
    return TranscribeOutcome{std::nullopt, e};
  };
  QueueEnv qe;
  qe.journal_folder = dir / "recordings";
  fs::create_directories(dir / "pending");
  testing::write_text(dir / "pending" / "1_en.ogg", "OggS");
  // A shared_ptr, because start() has the task take its own share of the queue.
  auto queue = std::make_shared<DeliveryQueue>(env, qe);
  queue->start();
  {
    std::unique_lock lock(gate->mu);
    // Stopping before the upload has begun would test an idle queue, so wait until the send is
    // inside the gate.
    ASSERT_TRUE(gate->cv.wait_for(lock, 5s, [&] { return gate->sending; }));
  }
  const auto began = std::chrono::steady_clock::now();
  // The limit is far below the 2 s allowed, which leaves room for a slow machine yet stays under
  // the default limit of 3 s.
  queue->stop(300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  // Drops the test's share while the upload is still blocked; the task's share must keep the
  // queue, its env and the gate alive until the send returns.
  queue.reset();  // the task keeps what it uses
  {
    std::lock_guard lock(gate->mu);
    gate->release = true;
    gate->cv.notify_all();
  }
  // The released task ends on its own; wait until it has let go of what it
  // kept, so it never runs on while the test process exits.
  env.transcribe = nullptr;
  // With the callback in the local env cleared, the remaining holders are this test and the queue.
  // A count of 1 means that the queue is gone.
  testing::wait_until([&] { return gate.use_count() == 1; }, 5s, 10ms);
  EXPECT_EQ(gate.use_count(), 1) << "the task still runs";
  // The count falls while the queue is being destroyed, slightly before its thread returns; the
  // pause gives the thread time to finish.
  std::this_thread::sleep_for(50ms);
}

}  // namespace
}  // namespace tv::dictation

namespace tv::dictation {
namespace {

// A delivery queue, its history and its folders on a small disk of their
// own, whose free space the test takes and gives back; the service answers
// with a text or not at all.
struct FullDiskRig {
  // First member, so destroyed last: the history and the queue, whose files lie on it, are gone by
  // then.
  testing::SmallDisk disk{256};
  ManualClock clock;
  testing::EventJournal journal;
  fs::path config = disk.root() / "config";
  WakeSignal sync_wake;
  HistoryStore history{config, sync_wake, clock};
  std::vector<std::string> notices;
  int uploads = 0;
  bool service_up = true;
  std::shared_ptr<DeliveryQueue> queue;
  DictationEnv env;

  FullDiskRig() {
    env = testing::dictation_env(clock, config, journal);
    env.notify = [this](std::string_view, std::string_view body) { notices.emplace_back(body); };
    env.load_auth_token = []() -> Result<std::optional<SecretText>> {
      return std::optional<SecretText>(SecretText("tok"));
    };
    env.transcribe = [this](std::string_view, std::string_view, std::string_view,
                            const std::string&, const std::vector<std::string>&, bool,
                            const std::optional<std::string>&) {
      // Counted whether or not the service answers, so an unchanged count means that no send was
      // tried.
      ++uploads;
      if (!service_up) {
        TranscribeError e;
        e.kind = Kind::SendFailed;
        return TranscribeOutcome{std::nullopt, e};
      }
      return TranscribeOutcome{TranscriptionData{"words kept through a full disk", std::nullopt},
                               std::nullopt};
    };
    // Uses the real store, so a full disk fails here as it would in the program. The recording id
    // goes along so that the lookup below can find the entry.
    env.record_transcription = [this](DictationText t) {
      return history.record_transcription(t.text, t.raw_text, t.duration_secs, t.language,
                                          t.recovered, t.recording_id);
    };
    env.history_has_recording = [this](const std::string& id) {
      return history.holds_recording(id);
    };
    // The empty QueueEnv names no journal folder, so these tests deal with no recovery.
    queue = std::make_shared<DeliveryQueue>(env, QueueEnv{});
  }
  std::size_t recovered_badges() { return journal.events_named("recording-recovered").size(); }
};

// A queued recording delivered while the disk is full is not deleted: its
// text waits in memory and its file on disk, with no "recovered" badge and
// no second upload, until the history takes the text; only then does the
// file go.
TEST(FullDisk, AQueuedRecordingIsDeletedOnlyOnceItsTextIsInTheHistory) {
  FullDiskRig rig;
  // Where the small disk cannot be set up, the test is skipped with the reason and not failed.
  if (!rig.disk.problem().empty()) GTEST_SKIP() << rig.disk.problem();
  auto saved = save_pending_recording(rig.env.pending_folder, "OggS saved", "en", 1797554222453);
  ASSERT_TRUE(saved.ok());
  // Filled after the recording is saved and before the round, so that the write to the history is
  // what fails.
  rig.disk.fill();
  rig.queue->run_round();
  EXPECT_EQ(rig.uploads, 1);
  EXPECT_TRUE(fs::exists(*saved)) << "its text is nowhere on disk yet";
  EXPECT_TRUE(rig.history.read().empty());
  EXPECT_EQ(rig.recovered_badges(), 0u);
  // This wording promises that the recording stays on disk, which holds here because the queued
  // file exists.
  EXPECT_EQ(rig.notices, (std::vector<std::string>{std::string(kTextKeptRecordingOnDisk)}));
  EXPECT_EQ(rig.queue->kept_text_count(), 1u);

  rig.queue->run_round();  // still full: kept, and not sent again
  EXPECT_EQ(rig.uploads, 1);
  EXPECT_TRUE(fs::exists(*saved));

  rig.disk.free();
  rig.queue->run_round();
  // The entry comes from the text held in memory, so freeing the disk leads to a write and not to
  // a second upload.
  EXPECT_EQ(rig.uploads, 1);
  const auto list = rig.history.read();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].text, "words kept through a full disk");
  EXPECT_TRUE(list[0].recovered);
  // The id is the recording's start time, taken from the queued file's name; it ties the entry to
  // the file.
  EXPECT_EQ(list[0].recording_id, std::optional<std::string>("1797554222453"));
  EXPECT_FALSE(fs::exists(*saved));
  EXPECT_EQ(rig.recovered_badges(), 1u);
  EXPECT_EQ(rig.queue->kept_text_count(), 0u);
  // The two rounds after the first failure add no notice: the user is told once per text.
  EXPECT_EQ(rig.notices.size(), 1u);
}

// A recording held in memory (the disk full, the service down) whose text
// comes while the disk is still full: the text becomes the held dictation's
// ready text, copied at the next press, and stays in memory for the
// history, which gets it once the disk frees.
TEST(FullDisk, ARecordingHeldInMemoryIsDeliveredAndItsTextKeptForTheHistory) {
  FullDiskRig rig;
  if (!rig.disk.problem().empty()) GTEST_SKIP() << rig.disk.problem();
  std::vector<std::string> copied;
  HeldEnv held_env;
  // Stands in for the clipboard and notes the recording number before the text.
  held_env.deliver = [&](const std::string& text, std::uint64_t rec) {
    copied.push_back(std::to_string(rec) + " " + text);
  };
  auto held = std::make_shared<HeldDictationSlot>(rig.env, held_env);
  // The callback owns a share of the slot, so the slot lives at least as long as the queue can
  // offer it a text.
  rig.queue->set_offer_text([held](HeldRecording r, std::string text) {
    held->offer_text(std::move(r), std::move(text));
  });
  rig.disk.fill();
  UnsavedRecording u;
  u.ogg = "OggS in memory";
  u.language = "en";
  u.start_ms = 1797554222453;
  u.rec_number = 7;
  u.recording_id = "1797554222453";
  // Handed over with the disk full, so a round's attempt to save it fails and sending from memory
  // is what is left.
  ASSERT_TRUE(rig.queue->keep_unsaved(u));

  // A recording held in memory starts with one attempt already counted, so its first wait is the
  // 30 s of attempt 1.
  rig.clock.advance(30s);  // its first retry is due; the service is back
  rig.queue->run_round();
  EXPECT_EQ(rig.uploads, 1);
  // The audio's entry ends with the delivery although the history has nothing yet; from here the
  // kept text stands for the recording.
  EXPECT_EQ(rig.queue->unsaved_count(), 0u);
  EXPECT_EQ(rig.queue->kept_text_count(), 1u) << "the text waits for the history";
  EXPECT_TRUE(rig.history.read().empty());
  EXPECT_EQ(held->snapshot_held().phase, HeldPhase::Ready);
  EXPECT_TRUE(copied.empty()) << "nothing on the clipboard before the press";
  EXPECT_TRUE(held->handle_press_for_held(8));
  // The text carries number 7, that of the recording it belongs to, and not the 8 given with the
  // press.
  EXPECT_EQ(copied, (std::vector<std::string>{"7 words kept through a full disk"}));
  // Looks for this one notice among all of them, so others may be present too. No file holds the
  // audio, hence the wording about memory.
  EXPECT_NE(std::find(rig.notices.begin(), rig.notices.end(), std::string(kTextKeptInMemoryOnly)),
            rig.notices.end());

  // The disk is still full: the text is tried again, the recording is not.
  rig.queue->run_round();
  EXPECT_EQ(rig.uploads, 1) << "not sent again";
  rig.disk.free();
  rig.queue->run_round();
  const auto list = rig.history.read();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].text, "words kept through a full disk");
  EXPECT_EQ(rig.queue->kept_text_count(), 0u);
  EXPECT_EQ(rig.uploads, 1);
  // Stopped while `copied` and the rig still exist, because the slot's callbacks refer to them and
  // the queue's callback keeps the slot alive beyond this scope.
  held->stop();
}

}  // namespace
}  // namespace tv::dictation

namespace tv::dictation {
namespace {

// A relaunch right after a kill finds a journal too fresh to take while its
// first round is stuck on a slow upload: the second look comes when the
// journal is old enough all the same, not once the upload is over.
TEST(JournalRecovery, TheSecondLookDoesNotWaitBehindASlowUpload) {
  testing::TempDir dir;
  ManualClock clock;
  testing::EventJournal journal;
  const SystemTime now = std::chrono::system_clock::now();
  clock.set_system_now(now);
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool sending = false, release = false;
  };
  auto gate = std::make_shared<Gate>();
  DictationEnv env = testing::dictation_env(clock, dir.path(), journal);
  env.load_auth_token = []() -> Result<std::optional<SecretText>> {
    return std::optional<SecretText>(SecretText("tok"));
  };
  env.transcribe = [gate](std::string_view, std::string_view, std::string_view ogg,
                          const std::string&, const std::vector<std::string>&, bool,
                          const std::optional<std::string>&) {
    // Blocks for the queued file alone. The recovered recording passes straight through to the
    // failure below, which may pass, so its file stays in "pending" for the check to find.
    if (ogg == "OggS slow") {
      std::unique_lock lock(gate->mu);
      gate->sending = true;
      gate->cv.notify_all();
      gate->cv.wait(lock, [&] { return gate->release; });
    }
    TranscribeError e;
    e.kind = Kind::SendFailed;
    return TranscribeOutcome{std::nullopt, e};
  };
  QueueEnv qe;
  qe.journal_folder = dir / "recordings";
  fs::create_directories(qe.journal_folder);
  const fs::path fresh = qe.journal_folder / "1797554222453.tvrj";
  testing::write_text(fresh, journal_bytes(1797554222453, "en", 10));
  age_file(fresh, now, 2s);
  fs::create_directories(dir / "pending");
  testing::write_text(dir / "pending" / "1000_en.ogg", "OggS slow");
  auto queue = std::make_shared<DeliveryQueue>(env, qe);
  queue->start();
  {
    std::unique_lock lock(gate->mu);
    // Recovery at launch comes before the first round, so once this upload is under way the
    // journal has already been found too fresh.
    ASSERT_TRUE(gate->cv.wait_for(lock, 5s, [&] { return gate->sending; }));
  }
  // 2 s at launch plus 9 s makes 11 s, past the limit of 10 s. The queue's thread sits in the
  // gate, so the second look has to come from a thread of its own.
  clock.advance(9s);  // 11 s old now, the upload still under way
  // Both conditions matter: the journal is gone and its queued file is there, so the audio was
  // moved on and not just removed.
  const bool recovered = testing::wait_until(
      [&] { return !fs::exists(fresh) && fs::exists(dir / "pending" / "1797554222453_en.ogg"); },
      5s, 10ms);
  EXPECT_TRUE(recovered) << "the journal waited for the round";
  {
    std::lock_guard lock(gate->mu);
    // Opened before stop(), so that the task can end within the default limit.
    gate->release = true;
    gate->cv.notify_all();
  }
  queue->stop();
  queue.reset();
  env.transcribe = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Waits for the queue's copy of the callback to go, as that shows the task has released the
  // queue and no longer uses the clock and journal of this test.
  while (gate.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(gate.use_count(), 1) << "the task still runs";
}

}  // namespace
}  // namespace tv::dictation
