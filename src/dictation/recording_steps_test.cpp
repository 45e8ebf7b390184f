/*
 * Runs the recording steps, the delivery task, the delivery queue and the whole Dictation against
 * fakes, and checks the events, neighbour calls, log entries and files they leave. Road supplies
 * the environment: its callbacks append to plain vectors, and the steps read that environment by
 * reference, so a test can swap a callback after the steps are built. Audio is fed by speak, which
 * moves the manual clock along with it, so length and elapsed time agree. Unless a test queues
 * them itself, deliveries run inside the call that posts them, and results can be checked as soon
 * as a stop returns.
 */
#include "dictation/recording_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dictation/delivery_queue.h"
#include "dictation/delivery_task.h"
#include "dictation/dictation.h"
#include "history/history_store.h"
#include "port/testing/fake_audio_input.h"
#include "port/testing/fake_key_hook.h"
#include "runtime/task_pool.h"
#include "support/dictation_env.h"
#include "support/missing_part.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace tv::dictation {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An outcome carries either a text or an error; the other half stays empty.
TranscribeOutcome text_reply(std::string t) { return {TranscriptionData{std::move(t), {}}, {}}; }
// The two texts turn up in different messages: "boom" in the one for a request that could not be
// sent, "detail" in the one for a status such as "Transcription failed (401): detail".
TranscribeOutcome error_reply(TranscribeError::Kind kind, std::uint16_t status = 0,
                              std::string text = "boom") {
  return {std::nullopt, TranscribeError{kind, text, status, "detail"}};
}

// A dictation road with every neighbour recorded: the microphone is a fake
// device fed by the test, the service a script of outcomes, background
// tasks and the main thread run at once on the calling thread.
struct Road {
  // Declared first and so destroyed last, after the steps and the environment that use files below
  // it.
  testing::TempDir dir;
  ::tv::testing::TestFolders folders{dir / "roaming", dir / "local"};
  ManualClock clock;
  std::shared_ptr<port::FakeAudioHost> host;
  std::shared_ptr<DictationFlags> flags = std::make_shared<DictationFlags>();
  std::mutex mu;
  // `calls` is one list for all the neighbours, so a test can check their order against each
  // other, such as the paste before the history entry.
  std::vector<std::string> lines, events, calls;
  std::optional<std::string> token = std::string("tok");
  Settings settings = default_settings();
  std::deque<TranscribeOutcome> replies;
  bool clipboard_fails = false, paste_fails = false, update_required = false;
  bool history_full = false;
  std::string clipboard;
  // The neighbours point back to the Road without owning it; the Road owns them through `env`.
  struct Shell : DictationShell {
    Road* road;
    void show_welcome_window() override { road->calls.push_back("welcome"); }
    void open_dashboard() override { road->calls.push_back("dashboard"); }
    void show_island() override {}
    void switch_mode_by_shortcut() override {}
  };
  struct Update : UpdateAndTelemetry {
    Road* road;
    bool update_required() const override { return road->update_required; }
    void send_error_event(const std::string& t, std::optional<double>) override {
      road->calls.push_back("error-event " + t);
    }
    void send_success_event(double, std::uint64_t, std::uint64_t, const std::string&,
                            const std::string& engine) override {
      road->calls.push_back("success-event " + engine);
    }
  };
  struct Held : HeldDictation {
    Road* road;
    // Lends its sentences for the reasons, so that they need not be written out again here.
    NoHeldDictation texts;
    // A press is never taken for a held recording, so the start guards behind this one are
    // reached.
    bool handle_press_for_held(std::uint64_t) override { return false; }
    void hold_recording(HeldRecording r, GateReason g) override {
      road->calls.push_back("hold " + std::string(json_name(g)) + " " + r.path.filename().string());
    }
    std::string held_reason_text(GateReason g) const override { return texts.held_reason_text(g); }
  };
  DictationEnv env;
  std::unique_ptr<RecordingSteps> steps;

  // The callbacks capture `this`. That holds because the mutex member makes a Road impossible to
  // copy or move.
  Road() {
    port::FakeAudioHost::Script script;
    // 16000 samples a second on one channel: the 1600 samples of one buffer in speak are 100 ms.
    script.config = port::InputConfig{16000, 1, port::SampleFormat::F32};
    host = std::make_shared<port::FakeAudioHost>(script);
    env.clock = &clock;
    env.log = [this](std::string_view l) { lines.emplace_back(l); };
    env.emit_all = [this](const port::EventMessage& m) {
      const std::string& e = m.event();
      const std::string& p = m.payload_json();
      // Level events are left out, since they would come between the others and break the exact
      // comparisons of the list.
      if (e != "audio-level") events.push_back(e + " " + p);
    };
    env.notify = [this](std::string_view t, std::string_view b) {
      calls.push_back("notify " + std::string(t) + ": " + std::string(b));
    };
    env.load_settings = [this] { return settings; };
    env.load_auth_token = [this]() -> Result<std::optional<SecretText>> {
      // Nobody signed in is a successful read of an empty value, not an error.
      if (!token) return std::optional<SecretText>();
      return std::optional<SecretText>(SecretText(*token));
    };
    env.mic_denied = [] { return false; };
    env.audio = std::make_shared<AudioState>(new_audio_state());
    env.capture = CaptureEnv{host, dir / "recordings", &clock};
    env.pending_folder = dir / "pending";
    env.in_flight = std::make_shared<InFlightSet>();
    env.transcribe = [this](std::string_view, std::string_view, std::string_view,
                            const std::string&, const std::vector<std::string>&, bool,
                            const std::optional<std::string>&) {
      calls.push_back("upload");
      auto r = replies.front();
      // The last reply stays in the script and answers every later upload, so one error is enough
      // for a service that stays down.
      if (replies.size() > 1) replies.pop_front();
      return r;
    };
    env.recent_dictation_context = [] { return std::optional<std::string>(); };
    env.record_transcription = [this](DictationText t) -> Status {
      if (history_full) return err("failed to save history: write temp: No space left on device");
      calls.push_back("history " + t.text);
      return {};
    };
    env.start_sample_writer = [this](DictationSample) { calls.push_back("sample"); };
    env.set_clipboard_text = [this](const std::string& t) -> Status {
      if (clipboard_fails) return err("Failed to set clipboard text");
      clipboard = t;
      return {};
    };
    env.send_paste_keys = [this]() -> Status {
      if (paste_fails) return err("no keys");
      calls.push_back("paste");
      return {};
    };
    env.post_to_main = [](std::function<void()> fn) { fn(); };
    // The two kinds of task are told apart by transcribing_active: it is down when a start posts
    // its limit and up when a stop posts its delivery.
    env.post_task = [this](std::function<void(std::stop_token)> fn) {
      // The ten-minute timer would sleep on the manual clock: drop it.
      if (!flags->transcribing_active.load()) return;
      fn({});
    };
    auto shell = std::make_shared<Shell>();
    shell->road = this;
    env.shell = shell;
    auto update = std::make_shared<Update>();
    update->road = this;
    env.update = update;
    auto held = std::make_shared<Held>();
    held->road = this;
    env.held = held;
    env.live = std::make_shared<NoLiveTranscription>();
    env.preview = std::make_shared<NoPreviewStrip>();
    // No pause before the repeat of a failed upload: the delivery runs on the test's own thread,
    // where nothing would move the manual clock on.
    env.retry_pause = 0ms;
    replies.push_back(text_reply("hello there"));
    // Built last because the constructor picks its clock out of `env`.
    steps = std::make_unique<RecordingSteps>(flags, env);
  }
  // `secs` of audio at `level`, in 100 ms buffers on the manual clock.
  void speak(double secs, float level = 0.25f) {
    // The half rounds to the nearest buffer, so a product that falls just below a whole number
    // loses none: 0.6 s gives 6 buffers and 1.5 s gives 15.
    for (int i = 0; i < static_cast<int>(secs * 10 + 0.5); ++i) {
      host->deliver_f32(std::vector<float>(1600, level));
      clock.advance(100ms);
    }
  }
  bool has_line(const std::string& l) const {
    return std::find(lines.begin(), lines.end(), l) != lines.end();
  }
  std::size_t pending_files() const {
    std::size_t n = 0;
    std::error_code ec;
    // A folder that was never created counts as holding no files. Subfolders are not entered, so a
    // recording moved to "failed" is not counted.
    for (auto& e : fs::directory_iterator(env.pending_folder, ec))
      if (e.is_regular_file()) ++n;
    return n;
  }
};

// The plain path from press to paste. Press 1 gives the recording its number and press 2 only ends
// it, which is why the later log entries say rec #1.
TEST(RecordingSteps, ADictationIsRecordedSentRecordedInTheHistoryAndPasted) {
  Road r;
  r.steps->handle_push_to_talk_start(1);
  EXPECT_TRUE(r.flags->recording_active.load());
  EXPECT_TRUE(r.has_line("[rec #1] started"));
  r.speak(1.5);
  r.steps->handle_push_to_talk_stop(2);
  EXPECT_FALSE(r.flags->recording_active.load());
  EXPECT_FALSE(r.flags->transcribing_active.load());
  EXPECT_EQ(r.events, (std::vector<std::string>{"recording-started null", "recording-stopped null",
                                                "transcribing-started null",
                                                "transcription-result \"hello there\""}));
  // The paste comes before the history entry: the user does not wait for the history to be
  // written.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"upload", "success-event groq", "paste",
                                               "history hello there"}));
  EXPECT_EQ(r.clipboard, "hello there");
  // No tail, because the steps run on the test's thread and not on the controller's.
  EXPECT_TRUE(r.has_line("[rec #1] stopping (press #2), 0ms tail"));
  EXPECT_TRUE(r.has_line("[rec #1] done: pasted"));
  EXPECT_EQ(r.pending_files(), 0u);                 // sent, so deleted
  EXPECT_TRUE(fs::is_empty(r.dir / "recordings"));  // the journal too
}

// The first four blocks follow the order of the guards, each with a Road of its own so that no
// flag carries over. The last block covers presses that do not fit the state.
TEST(RecordingSteps, StartGuardsInTheirOrder) {
  {
    Road r;
    // Raised by hand in place of a delivery that is still running.
    r.flags->transcribing_active = true;
    r.steps->handle_toggle_press(4);
    EXPECT_TRUE(r.has_line("[press #4] ignored: previous recording still transcribing"));
    EXPECT_FALSE(r.flags->recording_active.load());
  }
  {
    Road r;
    r.token.reset();
    r.steps->handle_push_to_talk_start(1);
    EXPECT_TRUE(r.has_line("[press #1] ignored: not signed in"));
    EXPECT_EQ(r.events, (std::vector<std::string>{"transcription-error \"Not logged in\""}));
    EXPECT_EQ(r.calls, (std::vector<std::string>{"welcome"}));
  }
  {
    Road r;
    // {"exp":1700000000}: the manual clock's own second.
    r.token = "h.eyJleHAiOjE3MDAwMDAwMDB9.s";
    // The clock has not moved, so the present second equals the token's expiry, and equality
    // already counts as expired.
    r.steps->handle_push_to_talk_start(1);
    EXPECT_TRUE(r.has_line("[press #1] ignored: not signed in"));
  }
  {
    Road r;
    // The sign-in guard is passed first: the default token "tok" has no three parts and so never
    // counts as expired.
    r.update_required = true;
    r.steps->handle_push_to_talk_start(1);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"dashboard"}));
    EXPECT_EQ(r.events, (std::vector<std::string>{"update-required null"}));
    EXPECT_TRUE(r.has_line("[press #1] ignored: app update required"));
  }
  {
    Road r;
    r.steps->handle_push_to_talk_stop(3);
    EXPECT_TRUE(r.has_line("[press #3] release ignored: not recording"));
    r.steps->handle_push_to_talk_start(4);
    // A second start while recording changes nothing: the log names recording 4, and the limit for
    // 4 still works below.
    r.steps->handle_push_to_talk_start(5);
    EXPECT_TRUE(r.has_line("[press #5] ignored: already recording (rec #4)"));
    r.steps->handle_max_length_stop(6, 3);  // another recording's limit: nothing
    EXPECT_TRUE(r.flags->recording_active.load());
    // Long enough for the stop at the limit to take the recording as a real one and not as too
    // short.
    r.speak(1.2);
    r.steps->handle_max_length_stop(7, 4);
    EXPECT_TRUE(r.has_line("[rec #4] reached the 10-minute limit; stopping and sending it"));
    EXPECT_FALSE(r.flags->recording_active.load());
  }
}

TEST(RecordingSteps, ShortSilentAndFailedStopsAreNotSent) {
  {
    Road r;  // released after 0.6 s
    r.steps->handle_toggle_press(1);
    // Six buffers and 0.6 s on the clock, so both length checks of the stop refuse it. The error
    // still appears once in the events, and no transcribing event comes before it.
    r.speak(0.6);
    r.steps->handle_toggle_press(2);
    EXPECT_EQ(r.events,
              (std::vector<std::string>{"recording-started null", "recording-stopped null",
                                        "transcription-error \"Recording too short\""}));
    EXPECT_TRUE(r.has_line("[rec #1] too short (0.60s); not sent"));
    EXPECT_EQ(r.pending_files(), 0u);
    EXPECT_FALSE(r.flags->transcribing_active.load());
  }
  {
    Road r;  // 1.5 s of silence below 0.003
    r.steps->handle_toggle_press(1);
    // Just under the threshold of 0.003, and 1.5 s long, so it is the level and not the length
    // that stops it.
    r.speak(1.5, 0.0029f);
    r.steps->handle_toggle_press(2);
    EXPECT_TRUE(r.has_line("[rec #1] silent (peak 0.0029); not sent"));
    EXPECT_EQ(r.events.back(),
              "transcription-error \"No speech detected. Check your microphone and try again.\"");
    EXPECT_EQ(r.calls, (std::vector<std::string>{"error-event No speech detected (silence)"}));
  }
  {
    Road r;  // the device never delivered audio
    r.steps->handle_toggle_press(1);
    // Only the clock moves. Three seconds have passed, so the stop is not an early one and goes on
    // to find that no samples came.
    r.clock.advance(3s);
    r.steps->handle_toggle_press(2);
    EXPECT_EQ(r.events.back(),
              "transcription-error \"The microphone didn't capture any audio. Check your input "
              "device in System Settings → Sound.\"");
  }
}

// One row: what the service answers, what the neighbours are then asked to do, and what the user
// is told.
struct DeliveryCase {
  std::string name;
  std::vector<TranscribeOutcome> replies;
  // A final " F" stands for the saved file's name, which the test fills in before it compares.
  std::vector<std::string> calls;
  std::string sentence;  // the transcription-error, or empty for a result
  bool file_in_failed = false;
};

// Calls the delivery directly with a file already saved, so no recording is needed.
TEST(DeliveryTask, OutcomesOfTheUploads) {
  using K = TranscribeError::Kind;
  // A 503 and a failed send are tried twice; the other errors here are uploaded once. A held
  // recording gets a "hold" call, while one that a repeat cannot help is moved to the "failed"
  // folder.
  const std::vector<DeliveryCase> cases = {
      {"503 then a text: one repeat",
       {error_reply(K::Rejected, 503), text_reply("ok")},
       {"upload", "upload", "success-event groq (retry)", "paste", "history ok"},
       ""},
      {"401: held for sign-in, no repeat",
       {error_reply(K::Rejected, 401)},
       {"upload", "error-event Transcription failed (401): detail", "hold sign_in F"},
       "Not logged in. Sign in, then tap the button to send it."},
      {"403: held for the upgrade",
       {error_reply(K::Rejected, 403)},
       {"upload", "error-event Transcription failed (403): detail", "hold upgrade F"},
       "Talvoruna refused this recording. Tap the button to send it."},
      {"send failed twice: held offline",
       {error_reply(K::SendFailed)},
       {"upload", "upload", "error-event Failed to send transcription request: boom",
        "hold offline F"},
       "Couldn't reach Talvoruna. Tap the button or press Fn to retry."},
      {"no speech: kept in failed",
       {error_reply(K::NoSpeech)},
       {"upload", "error-event No speech detected"},
       "No speech detected. Check your microphone and try again.",
       true},
      {"413: kept in failed",
       {error_reply(K::Rejected, 413)},
       {"upload", "error-event Transcription failed (413): detail"},
       "This recording is too long to transcribe in one piece. It's saved — nothing was lost.",
       true},
      {"400: kept in failed",
       {error_reply(K::Rejected, 400)},
       {"upload", "error-event Transcription failed (400): detail"},
       "Talvoruna couldn't transcribe this recording. It's saved — nothing was lost.",
       true},
  };
  for (const auto& c : cases) {
    Road r;
    r.replies.assign(c.replies.begin(), c.replies.end());
    // The start time 5 and the language "en" give the file the name 5_en.ogg, which is looked for
    // below.
    auto saved = save_pending_recording(r.env.pending_folder, "OggS", "en", 5);
    ASSERT_TRUE(saved.ok());
    DeliveryJob job;
    job.ogg = "OggS";
    job.language = "en";
    job.pending_path = *saved;
    // Claimed as the stop step would claim it, so the test can see that the delivery lets the
    // claim go whatever the outcome.
    job.in_flight_claim = r.env.in_flight->claim(*saved);
    job.rec_number = 9;
    job.duration_secs = 1.5;
    // Raised by hand as the stop step does; otherwise the check that the delivery lowers it would
    // prove nothing.
    r.flags->transcribing_active = true;
    run_dictation_delivery(std::move(job), r.env, *r.flags);
    EXPECT_FALSE(r.flags->transcribing_active.load()) << c.name;
    EXPECT_FALSE(r.env.in_flight->contains(*saved)) << c.name;
    std::vector<std::string> want = c.calls;
    // "hold offline F" loses its F and gains the name: "hold offline 5_en.ogg".
    for (auto& w : want)
      if (w.size() > 2 && w.substr(w.size() - 2) == " F")
        w = w.substr(0, w.size() - 1) + "5_en.ogg";
    EXPECT_EQ(r.calls, want) << c.name;
    if (c.sentence.empty()) {
      EXPECT_EQ(r.events.back(), "transcription-result \"ok\"") << c.name;
    } else {
      EXPECT_EQ(r.events.back(), "transcription-error \"" + c.sentence + "\"") << c.name;
    }
    // Only the rows marked so leave a file there; held and delivered recordings do not.
    EXPECT_EQ(fs::exists(r.env.pending_folder / "failed" / "5_en.ogg"), c.file_in_failed) << c.name;
  }
}

// The paste does not wait for the history file; the recording (the saved
// file, or the journal when nothing could be saved) stays on disk, claimed
// so the queue leaves it alone, until the history entry is written: a crash
// before that loses nothing.
TEST(DeliveryTask, TheRecordingGoesOnlyOnceItsHistoryEntryIsWrittenAfterThePaste) {
  for (const bool saved_file : {true, false}) {
    Road r;
    fs::create_directories(r.dir / "recordings");
    const fs::path journal = r.dir / "recordings" / "rec.tvrj";
    tv::testing::write_text(journal, "journal");
    DeliveryJob job;
    job.ogg = "OggS";
    job.language = "en";
    job.rec_number = 4;
    job.journal_path = journal;
    // The one copy whose removal is watched: the journal, or the pending file once there is one.
    fs::path kept = journal;
    if (saved_file) {
      auto saved = save_pending_recording(r.env.pending_folder, "OggS", "en", 5);
      ASSERT_TRUE(saved.ok());
      job.pending_path = *saved;
      job.in_flight_claim = r.env.in_flight->claim(*saved);
      kept = *saved;
    }
    std::vector<std::function<void()>> main_queue;
    // Main-thread work is put aside here and not run at once, so the test can look at the moment
    // between the posting of the paste and the paste itself.
    r.env.post_to_main = [&](std::function<void()> fn) { main_queue.push_back(std::move(fn)); };
    // The expectations inside the callback count only if it runs; this flag shows that it did.
    bool checked = false;
    r.env.record_transcription = [&](DictationText t) -> Status {
      checked = true;
      EXPECT_EQ(main_queue.size(), 1u) << "the paste is posted before the entry is written";
      EXPECT_EQ(r.events.back(), "transcription-result \"hello there\"");
      // The flag is already down while the history is written, so the next dictation need not wait
      // for that.
      EXPECT_FALSE(r.flags->transcribing_active.load());
      EXPECT_TRUE(fs::exists(kept)) << saved_file;
      if (saved_file) {
        EXPECT_TRUE(r.env.in_flight->contains(kept));
      }
      r.calls.push_back("history " + t.text);
      return {};
    };
    r.flags->transcribing_active = true;
    run_dictation_delivery(std::move(job), r.env, *r.flags);
    EXPECT_TRUE(checked);
    EXPECT_FALSE(fs::exists(kept)) << saved_file;
    if (saved_file) {
      EXPECT_FALSE(r.env.in_flight->contains(kept));
    }
    ASSERT_EQ(main_queue.size(), 1u);
    // The paste runs only now, so here it stands last in the calls, after the history entry.
    main_queue.front()();
    EXPECT_EQ(r.calls, (std::vector<std::string>{"upload", "success-event groq",
                                                 "history hello there", "paste"}));
  }
}

TEST(DeliveryTask, WithoutTokenOrSavedFile) {
  {
    Road r;
    // Without a token nothing is uploaded: the file goes straight to the held recordings, and the
    // sentence tells the user to sign in.
    r.token.reset();
    auto saved = save_pending_recording(r.env.pending_folder, "OggS", "en", 5);
    DeliveryJob job;
    job.pending_path = *saved;
    job.rec_number = 3;
    run_dictation_delivery(std::move(job), r.env, *r.flags);
    EXPECT_TRUE(r.has_line("[rec #3] not sent: Not logged in"));
    EXPECT_EQ(r.calls, (std::vector<std::string>{"hold sign_in 5_en.ogg"}));
    EXPECT_EQ(r.events.back(),
              "transcription-error \"Not logged in. Sign in, then tap the button to send it.\"");
  }
  {
    Road r;
    // A 500 counts as retryable. With no pending file there is nothing to hold, so the sentence
    // depends on what else is on disk.
    r.replies = {error_reply(TranscribeError::Kind::Rejected, 500)};
    DeliveryJob job;
    job.rec_number = 3;
    // With this set the user is promised a recovery, although the job has no pending file.
    job.journal_complete = true;  // its journal holds it on disk
    run_dictation_delivery(std::move(job), r.env, *r.flags);
    EXPECT_EQ(r.events.back(),
              "transcription-error \"Sending failed — the recording will be recovered "
              "automatically.\"");
    EXPECT_TRUE(
        r.has_line("[rec #3] send failed (retryable: true): Transcription failed (500): detail"));
  }
}

// Looks for a part of an entry, for entries that end in a system error or a file name the test
// cannot know.
bool any_line(const std::vector<std::string>& lines, std::string_view part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// A disk that takes no writes, the service down: the user is told the
// recording is kept only when it is on disk; otherwise the delivery queue
// holds it in memory, saves it once the disk takes writes again and
// meanwhile sends it from memory when the service is back.
TEST(FullDisk, ARecordingIsNeverSaidToBeKeptUnlessItIsOnDisk) {
  using K = TranscribeError::Kind;
  // What changes before the queue's next round; with Nothing the case ends after the first
  // failure.
  enum class Then { ServiceBack, DiskBack, Nothing };
  struct Case {
    std::string name;
    bool journal_writable;
    bool queue_holds;
    std::string save_line;  // how the failed save is logged
    std::string sentence;
    Then then;
  };
  const std::string on_disk = "Sending failed — the recording will be recovered automatically.";
  const std::vector<Case> cases = {
      {"nothing writable, the service comes back", false, true, "no whole journal on disk either",
       std::string(kUnsavedHeldSentence), Then::ServiceBack},
      {"nothing writable, then the disk frees up", false, true, "no whole journal on disk either",
       std::string(kUnsavedHeldSentence), Then::DiskBack},
      {"only the pending folder unwritable", true, true, "journal kept for recovery", on_disk,
       Then::DiskBack},
      {"nothing writable and nothing holds it", false, false, "no whole journal on disk either",
       std::string(kUnsavedLostSentence), Then::Nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Road r;
    // A file where the folders go: nothing can be created below it.
    testing::write_text(r.dir / "disk", "");
    r.env.pending_folder = r.dir / "disk" / "pending";
    const fs::path journals = c.journal_writable ? r.dir / "recordings" : r.dir / "disk" / "j";
    // Set after the steps were built; they see it because they hold the environment by reference.
    r.env.capture.journal_folder = journals;
    // Stays in the script and answers the repeat as well, so the service is down for the whole
    // first delivery.
    r.replies = {error_reply(K::SendFailed)};
    std::shared_ptr<DeliveryQueue> queue;
    if (c.queue_holds) {
      queue = std::make_shared<DeliveryQueue>(r.env, QueueEnv{});
      // The lambda shares ownership of the queue, so it stays alive as long as the environment can
      // hand it recordings.
      r.env.keep_unsaved = [queue](UnsavedRecording u) {
        return queue->keep_unsaved(std::move(u));
      };
    }
    r.steps->handle_push_to_talk_start(1);
    r.speak(1.5);
    r.steps->handle_push_to_talk_stop(2);

    EXPECT_TRUE(any_line(r.lines, "[rec #1] could not save (")) << c.name;
    EXPECT_TRUE(any_line(r.lines, c.save_line));
    EXPECT_EQ(r.events.back(), "transcription-error \"" + c.sentence + "\"");
    EXPECT_FALSE(r.flags->transcribing_active.load());
    std::error_code ec;
    // The journal folder holds something exactly when it could be written. The error code keeps a
    // path below a plain file from raising an exception.
    EXPECT_EQ(fs::exists(journals, ec) && !fs::is_empty(journals, ec), c.journal_writable);
    if (c.then == Then::Nothing) continue;
    // The queue holds the audio also in the case where the journal is whole on disk.
    ASSERT_EQ(queue->unsaved_count(), 1u);

    r.replies = {text_reply("back again")};
    r.calls.clear();
    if (c.then == Then::DiskBack) {
      // With the plain file gone its path is free again, and the folders can be created there.
      fs::remove(r.dir / "disk");
      // One round both saves the recording and sends it, without the clock having moved.
      queue->run_round();
      EXPECT_TRUE(any_line(r.lines, "[delivery] recording #1 held in memory is saved as "));
    } else {
      // The disk is still blocked, so the recording goes out from memory, and that waits for its
      // delay: nothing happens until the clock has moved 30 s.
      queue->run_round();
      EXPECT_TRUE(r.calls.empty()) << "the next try waits its delay";
      r.clock.advance(30s);
      queue->run_round();
      EXPECT_TRUE(any_line(r.lines, "[delivery] recording #1 held in memory is delivered ("));
    }
    // There is no paste among the calls: a recording delivered late goes into the history, and the
    // page gets a recovered event.
    EXPECT_EQ(r.calls,
              (std::vector<std::string>{"upload", "history back again", "success-event groq"}));
    EXPECT_NE(std::find(r.events.begin(), r.events.end(), "recording-recovered null"),
              r.events.end());
    EXPECT_EQ(queue->unsaved_count(), 0u);
    EXPECT_EQ(r.pending_files(), 0u) << "delivered, so deleted";
    EXPECT_TRUE(!fs::exists(journals, ec) || fs::is_empty(journals, ec)) << "the journal too";
  }
}

// The queue holds a bounded amount of audio; past it a recording is lost
// and said to be.
TEST(FullDisk, TheMemoryForUnsavedRecordingsIsBounded) {
  Road r;
  DeliveryQueue queue(r.env, QueueEnv{});
  auto recording = [](std::size_t bytes, std::uint64_t n) {
    UnsavedRecording u;
    u.ogg.assign(bytes, 'x');
    u.rec_number = n;
    return u;
  };
  // The limit is met exactly: after this one 10 bytes are left, so 11 are refused and 10 still
  // fit. The refused recording changes nothing, and the count ends at two.
  EXPECT_TRUE(queue.keep_unsaved(recording(DeliveryQueue::kMaxUnsavedBytes - 10, 6)));
  EXPECT_FALSE(queue.keep_unsaved(recording(11, 7)));
  EXPECT_TRUE(r.has_line("[delivery] no memory left to hold recording #7"));
  EXPECT_TRUE(queue.keep_unsaved(recording(10, 8)));
  EXPECT_EQ(queue.unsaved_count(), 2u);
}

std::size_t threads_of_this_process() {
  std::size_t n = 0;
  std::error_code ec;
  // On Linux this folder has one entry for each thread of the process. Where it does not exist the
  // count is 0 both times, and the comparison holds without telling anything.
  for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
    ++n;
  return n;
}

// The ten-minute limit of a recording ends with the recording: a stopped
// dictation leaves no worker asleep on its limit, so dictation after
// dictation the task pool and the process keep their size.
TEST(RecordingSteps, TheLimitOfAStoppedRecordingLeavesNoWorkerAsleep) {
  Road r;
  TaskPool pool("test-limit", 1);
  pool.count_in(r.clock.group());
  r.env.post_task = [&](std::function<void(std::stop_token)> fn) {
    // The delivery at once on this thread; the limit on the pool.
    if (r.flags->transcribing_active.load()) return fn({});
    // The task gets the pool's own stop token, so the shutdown at the end can wake a limit that
    // still sleeps.
    pool.post([fn = std::move(fn), &pool] { fn(pool.stop_token()); });
  };
  r.steps = std::make_unique<RecordingSteps>(r.flags, r.env);
  ASSERT_TRUE(r.clock.wait_idle());
  // Both sizes are taken before the first limit is posted, as the measure for the fifty dictations
  // that follow.
  const std::size_t workers = pool.worker_count();
  const std::size_t threads = threads_of_this_process();
  for (std::uint64_t i = 0; i < 50; ++i) {
    // Gives odd numbers to the starts and even ones to the releases, 1 and 2 up to 99 and 100, so
    // no two recordings share a number.
    r.steps->handle_push_to_talk_start(2 * i + 1);
    r.speak(1.2);
    r.steps->handle_push_to_talk_stop(2 * i + 2);
    // Waits until the cancelled limit has handed its worker back; otherwise the next start could
    // find the pool busy for a reason that has nothing to do with the test.
    ASSERT_TRUE(r.clock.wait_idle());
  }
  // Shows that all fifty really were delivered and none was dropped as too short or silent.
  EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "paste"), 50);
  EXPECT_EQ(pool.worker_count(), workers);
  EXPECT_EQ(threads_of_this_process(), threads);
  // A recording that runs on still reaches its limit.
  std::atomic<std::uint64_t> limit_of{0};
  // Set only now, which is early enough: the route is copied when the next recording arms its
  // limit.
  r.steps->set_route_press([&](PressKind kind, PressSource source) {
    if (source == PressSource::MaxLength) limit_of.store(kind.recording);
  });
  r.steps->handle_push_to_talk_start(200);
  // This recording is not stopped, so its wait runs to the end once the clock is moved far enough.
  ASSERT_TRUE(r.clock.run_until([&] { return limit_of.load() != 0; }));
  EXPECT_EQ(limit_of.load(), 200u);
  // Done by hand because limit_of is declared after the pool and would be destroyed before it,
  // while a worker could still be in the route.
  pool.shutdown();
}

// The history cannot take the text of a dictation: it is pasted all the
// same, its recording stays in the pending folder (not sent again while the
// text waits), and once the history takes writes the text goes in and the
// recording goes.
TEST(FullDisk, ADictationWhoseTextTheHistoryCannotTakeKeepsItsRecording) {
  Road r;
  auto queue = std::make_shared<DeliveryQueue>(r.env, QueueEnv{});
  // Hands the queue a text that the history refused; the queue then tries again in its rounds.
  r.env.keep_text = [queue](KeptText kept) { queue->keep_text(std::move(kept)); };
  r.history_full = true;
  r.steps->handle_push_to_talk_start(1);
  r.speak(1.5);
  r.steps->handle_push_to_talk_stop(2);
  // Upload and paste go as usual. In place of the history entry comes a notice that the text is
  // kept.
  EXPECT_EQ(r.calls, (std::vector<std::string>{
                         "upload", "success-event groq", "paste",
                         "notify Talvoruna: " + std::string(kTextKeptRecordingOnDisk)}));
  EXPECT_EQ(r.pending_files(), 1u) << "the recording stays until its text is in the history";
  EXPECT_EQ(queue->kept_text_count(), 1u);
  r.calls.clear();
  queue->run_round();
  EXPECT_TRUE(r.calls.empty()) << "not sent again, and the history still full";
  r.history_full = false;
  queue->run_round();
  // The kept text is written as it is: no second upload, and no second paste into whatever window
  // is in front by then.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"history hello there"}));
  EXPECT_EQ(r.pending_files(), 0u);
  EXPECT_EQ(queue->kept_text_count(), 0u);
}

// The program quits while the key is held: the recording stops as at its
// release, without the tail, and stays in the pending folder for the next
// launch; nothing is sent, and the journal goes once the copy is durable.
TEST(RecordingSteps, AQuitWhileRecordingKeepsTheRecordingForTheNextLaunch) {
  Road r;
  r.steps->handle_push_to_talk_start(1);
  r.speak(1.5);
  r.steps->stop_for_quit();
  EXPECT_FALSE(r.flags->recording_active.load());
  EXPECT_FALSE(r.flags->transcribing_active.load());
  EXPECT_TRUE(
      r.has_line("[rec #1] the program quits: stopping and keeping it for the next launch"));
  // Press 0 means that no key press ended the recording.
  EXPECT_TRUE(r.has_line("[rec #1] stopping (press #0), 0ms tail"));
  EXPECT_TRUE(r.calls.empty()) << "nothing sent, pasted or recorded";
  EXPECT_EQ(r.pending_files(), 1u);
  EXPECT_TRUE(fs::is_empty(r.dir / "recordings"));
  // recording_active is already down, so the second call returns before it reaches the stop step.
  r.steps->stop_for_quit();  // nothing runs any more: nothing happens
  EXPECT_EQ(r.pending_files(), 1u);
}

// Thrown from the hook, it unwinds out of the step at the chosen point and leaves the files on
// disk as they are just then. The delivery runs inside the release, so its exception reaches the
// test too.
struct KilledHere {};
void kill_when_pending_saved(std::string_view point) {
  if (point == kPendingSavedPoint) throw KilledHere{};
}
void kill_when_history_written(std::string_view point) {
  if (point == kHistoryWrittenPoint) throw KilledHere{};
}

// A kill between two copies of one recording (its pending file beside its
// journal, or its history entry beside its pending file) leaves work for
// the next launch, which sends and records the dictation exactly once.
TEST(CrashCopies, AKillBetweenTwoCopiesOfARecordingLeavesExactlyOneEntry) {
  const std::pair<const char*, void (*)(std::string_view)> cases[] = {
      {"after the pending save, before the journal goes", kill_when_pending_saved},
      {"after the history entry, before the pending file goes", kill_when_history_written},
  };
  for (const auto& [name, kill] : cases) {
    SCOPED_TRACE(name);
    Road r;
    WakeSignal sync_wake;
    HistoryStore history(r.dir / "config", sync_wake, r.clock);
    // Counts over both launches. In the first case the kill comes before the upload and the next
    // launch sends; in the second the upload is done and the next launch must not repeat it.
    int uploads = 0;
    r.env.transcribe = [&](std::string_view, std::string_view, std::string_view, const std::string&,
                           const std::vector<std::string>&, bool,
                           const std::optional<std::string>&) {
      ++uploads;
      return text_reply("said once");
    };
    r.env.record_transcription = [&](DictationText t) {
      return history.record_transcription(t.text, t.raw_text, t.duration_secs, t.language,
                                          t.recovered, t.recording_id);
    };
    // Lets the queue ask by recording id whether a file left on disk already has its entry.
    r.env.history_has_recording = [&](const std::string& id) {
      return history.holds_recording(id);
    };
    set_crash_point_hook(kill);
    r.steps->handle_push_to_talk_start(1);
    r.speak(1.5);
    EXPECT_THROW(r.steps->handle_push_to_talk_stop(2), KilledHere);
    // The hook is shared by the whole process; left in place it would also fire in the next launch
    // below.
    set_crash_point_hook(nullptr);
    ASSERT_EQ(r.pending_files(), 1u);

    // The next launch, a minute later by the files' own clock.
    ManualClock later(std::chrono::system_clock::now() + 60s);
    // The next launch shares the folders and the history of the first but gets the later clock.
    DictationEnv env = r.env;
    env.clock = &later;
    QueueEnv queue_env;
    queue_env.journal_folder = r.dir / "recordings";
    DeliveryQueue next_launch(env, queue_env);
    // Comes before the rounds, so that a journal left beside its pending file is dealt with before
    // anything is sent.
    next_launch.recover_journals();
    next_launch.run_round();
    // A second round with nothing left to do: it would show a recording that is sent twice.
    next_launch.run_round();

    EXPECT_EQ(uploads, 1);
    EXPECT_EQ(history.read().size(), 1u);
    EXPECT_EQ(r.pending_files(), 0u);
    EXPECT_TRUE(list_journals(r.dir / "recordings").empty());
  }
}

// The road is handed every part it uses; none is built in the place of a
// missing one.
TEST(DictationParts, AMissingPartIsNamedAndNothingStandsInForIt) {
  Road r;
  const std::pair<const char*, void (*)(DictationEnv&)> cases[] = {
      {"the clock", [](DictationEnv& e) { e.clock = nullptr; }},
      {"the page events", [](DictationEnv& e) { e.emit_all = nullptr; }},
      {"the settings", [](DictationEnv& e) { e.load_settings = nullptr; }},
      {"the paste keys", [](DictationEnv& e) { e.send_paste_keys = nullptr; }},
      {"the main-thread runner", [](DictationEnv& e) { e.post_to_main = nullptr; }},
      {"the task runner", [](DictationEnv& e) { e.post_task = nullptr; }},
      {"the dictation shell", [](DictationEnv& e) { e.shell = nullptr; }},
      {"the update and telemetry seam", [](DictationEnv& e) { e.update = nullptr; }},
      {"the held dictation", [](DictationEnv& e) { e.held = nullptr; }},
  };
  for (const auto& [name, leave_out] : cases) {
    // Starts from a full set each time, so the part taken out is the only one missing and the
    // message has to name that one.
    DictationEnv env = testing::with_stand_ins(r.env);
    leave_out(env);
    testing::expect_missing_part(
        name, [&] { Dictation dictation(env, [] { return std::unique_ptr<port::KeyHook>(); }); });
  }
}

// A delivery may end after quit, once the dictation subsystem is gone; what
// it calls then (the paste and the key hook's own-key mark) must not reach
// the destroyed object.
TEST(DictationLifetime, ADeliveryThatEndsAfterTheSubsystemIsGoneIsClean) {
  Road r;
  // Tasks are collected and not run, so the test can run one after the subsystem has been
  // destroyed.
  std::vector<std::function<void(std::stop_token)>> posted;
  DictationEnv env = r.env;
  env.post_task = [&posted](std::function<void(std::stop_token)> fn) {
    posted.push_back(std::move(fn));
  };
  ControllerEnv inline_steps;
  inline_steps.refuse_controller_thread = true;  // the steps run on this thread
  auto dictation = std::make_unique<Dictation>(
      testing::with_stand_ins(env), [] { return std::unique_ptr<port::KeyHook>(); }, inline_steps);
  dictation->route_press(PressKind::start(), PressSource::Hotkey);
  r.speak(1.5);
  dictation->route_press(PressKind::stop(), PressSource::Hotkey);
  ASSERT_EQ(posted.size(), 2u) << "the ten-minute timer and the delivery";
  dictation.reset();
  // The limit was posted at the start and the delivery at the stop, so the last one is the
  // delivery. It works on its own copies of the environment and flags, and the Road behind the
  // callbacks is still alive.
  posted.back()(std::stop_token());
  EXPECT_EQ(r.calls, (std::vector<std::string>{"upload", "success-event groq", "paste",
                                               "history hello there"}));
  EXPECT_EQ(r.clipboard, "hello there");
}

// The ten-minute timer of a recording running at quit may run after the
// subsystem is gone: the quit stopped the recording (kept for the next
// launch) and cancelled the timer, which then ends at once, stopping
// nothing and reaching nothing.
TEST(DictationLifetime, TheTenMinuteTimerOfARecordingCutOffByQuitIsClean) {
  Road r;
  std::vector<std::function<void(std::stop_token)>> posted;
  DictationEnv env = r.env;
  env.post_task = [&posted](std::function<void(std::stop_token)> fn) {
    posted.push_back(std::move(fn));
  };
  ControllerEnv inline_steps;
  inline_steps.refuse_controller_thread = true;
  auto dictation = std::make_unique<Dictation>(
      testing::with_stand_ins(env), [] { return std::unique_ptr<port::KeyHook>(); }, inline_steps);
  dictation->route_press(PressKind::start(), PressSource::Hotkey);
  ASSERT_EQ(posted.size(), 1u) << "the ten-minute timer";
  // Keeps the shared flags alive past the subsystem, so they can still be read afterwards.
  const auto flags = dictation->flags();
  dictation.reset();
  ASSERT_FALSE(flags->recording_active.load()) << "the quit stopped it";
  EXPECT_EQ(r.pending_files(), 0u) << "too short to keep";
  std::stop_source stop;
  std::atomic<bool> done{false};
  // Runs on its own thread because a wait that was not cancelled would block on the manual clock.
  std::thread timer([&] {
    posted[0](stop.get_token());
    done = true;
  });
  // The timer sleeps on the manual clock: move it past the limit until the
  // timer has woken (a bounded wait; the stop ends a timer that never does).
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!done && std::chrono::steady_clock::now() < limit) {
    // One step is a second more than ten minutes, enough to end a wait that had not been
    // cancelled.
    r.clock.advance(601s);
    std::this_thread::sleep_for(5ms);
  }
  // Read before the stop is requested: a timer that only the stop could end must fail the test.
  const bool woke = done;
  stop.request_stop();
  // The thread refers to local variables, so it has to end before they do.
  timer.join();
  EXPECT_TRUE(woke);
  EXPECT_FALSE(flags->recording_active.load());
}

TEST(TextDelivery, WhereTheTextGoes) {
  {
    Road r;
    // In this mode the text goes out only as an event; clipboard and paste keys are left alone.
    r.settings.app_mode = "ai_paste";
    deliver_dictation_text(r.env, "t", 2, false);
    EXPECT_TRUE(r.has_line("[rec #2] done: handed to agent mode (ai_paste)"));
    EXPECT_EQ(r.clipboard, "");
    EXPECT_EQ(r.events, (std::vector<std::string>{"transcription-result \"t\""}));
  }
  {
    Road r;
    // The text is still copied, but no paste keys are sent and the user pastes it.
    r.settings.auto_paste = false;
    deliver_dictation_text(r.env, "t", 2, false);
    EXPECT_EQ(r.clipboard, "t");
    EXPECT_TRUE(r.has_line("[rec #2] done: copied (auto-paste off)"));
    EXPECT_TRUE(r.calls.empty());
  }
  {
    Road r;
    // The last argument marks a held dictation: even with auto-paste on, the text is only copied.
    deliver_dictation_text(r.env, "t", 2, true);
    EXPECT_TRUE(r.has_line("[rec #2] done: copied (held dictation; the user pastes it)"));
    EXPECT_TRUE(r.calls.empty());
  }
  {
    Road r;
    // With no text on the clipboard a paste would insert something else, so none is tried, and the
    // error points to the History.
    r.clipboard_fails = true;
    deliver_dictation_text(r.env, "t", 2, false);
    EXPECT_EQ(r.events, (std::vector<std::string>{
                            "transcription-error \"Clipboard error: Failed to set clipboard text — "
                            "the text is in your History.\""}));
  }
  {
    Road r;
    // The text is on the clipboard by then, so the notice can ask the user to paste it by hand.
    r.paste_fails = true;
    deliver_dictation_text(r.env, "t", 2, false);
    EXPECT_TRUE(r.has_line("[rec #2] paste failed: no keys"));
    EXPECT_EQ(r.calls, (std::vector<std::string>{
                           "error-event Paste failed: no keys",
                           "notify Talvoruna: Copied to clipboard — press Ctrl+V to paste"}));
  }
}

TEST(SignInToken, ExpiryIsReadOnlyFromAThreePartTokenWithAnIntegerExp) {
  // Payloads: {"exp":100}, {"exp":"100"}, {"exp":-1}, and {"exp":100} with "=" padding.
  EXPECT_TRUE(token_expired("h.eyJleHAiOjEwMH0.s", 100));
  // One second before the expiry the token still counts as valid.
  EXPECT_FALSE(token_expired("h.eyJleHAiOjEwMH0.s", 99));
  // The expiry is a string here and not an integer, so it is not read and the token counts as
  // valid.
  EXPECT_FALSE(token_expired("h.eyJleHAiOiIxMDAifQ.s", 1000));
  EXPECT_FALSE(token_expired("h.eyJleHAiOi0xfQ.s", 1000));
  // Padding is not accepted in the payload, so the same expiry as above goes unread.
  EXPECT_FALSE(token_expired("h.eyJleHAiOjEwMH0=.s", 1000));
  EXPECT_FALSE(token_expired("not-a-jwt", 1000));
  // The second part holds a readable expiry, but four parts are not a token of the expected form.
  EXPECT_FALSE(token_expired("a.eyJleHAiOjEwMH0.b.c", 1000));
}

// The answer keys reach the request the program hands in, from the key
// listener's event thread: Win+Enter asks for a short answer and
// Win+Shift+Enter for a fuller one, only while a call has the keys on.
TEST(DictationAnswerKeys, WinEnterAndWinShiftEnterAskForTheirAnswers) {
  using port::HookKey;
  using port::testing::send_key;
  Road r;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> asked;
  DictationEnv env = r.env;
  // Called from the listener's thread, so the list is guarded by the mutex and the waiting test is
  // woken.
  env.run_shortcut_answer = [&](const std::string& depth) {
    std::lock_guard lock(mu);
    asked.push_back(depth);
    cv.notify_all();
  };
  auto shared = std::make_shared<port::testing::FakeKeyHook::Shared>();
  // Declared after the mutex, the condition and the list, and so destroyed before them; the
  // callback cannot outlive what it uses.
  Dictation dictation(testing::with_stand_ins(env),
                      [shared] { return std::make_unique<port::testing::FakeKeyHook>(shared); });
  dictation.start();
  ASSERT_TRUE(shared->started);
  // Win stays down until the end, so each Enter below is pressed together with it.
  send_key(*shared, HookKey::Win, 133, true);
  send_key(*shared, HookKey::Enter, 36, true);  // keys off: nothing
  send_key(*shared, HookKey::Enter, 36, false);
  dictation.set_answer_keys(true);
  send_key(*shared, HookKey::Enter, 36, true);
  send_key(*shared, HookKey::Enter, 36, false);
  send_key(*shared, HookKey::Shift, 50, true);
  send_key(*shared, HookKey::Enter, 36, true);
  send_key(*shared, HookKey::Enter, 36, false);
  send_key(*shared, HookKey::Shift, 50, false);
  send_key(*shared, HookKey::Win, 133, false);
  std::unique_lock lock(mu);
  // Returns as soon as two answers are in, or after ten seconds. The comparison then decides: an
  // answer asked for while the keys were off would put an extra "short" in front.
  cv.wait_for(lock, 10s, [&] { return asked.size() >= 2; });
  EXPECT_EQ(asked, (std::vector<std::string>{"short", "deep"}));
}

}  // namespace
}  // namespace tv::dictation
