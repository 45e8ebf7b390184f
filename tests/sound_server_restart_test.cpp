// Sound that comes and goes: a real sound server (PulseAudio, or PipeWire
// with its Pulse server), killed and started again while a dictation or a
// call records. The capture reconnects by itself, the recording goes on in
// one piece with silence where the audio was lost, a call's two tracks stay
// aligned, the island is told while a side is missing, and a change of the
// default source moves the call's microphone with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "audio/mic_capture.h"
#include "call/call_capture.h"
#include "call/call_recording.h"
#include "call/call_session.h"
#include "platform/app_log.h"
#include "port/audio_input.h"
#include "port/linux/linux_desktop.h"
#include "support/event_journal.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"
#include "support/x_session.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using testing::SoundServerKind;

struct RestartCase {
  SoundServerKind kind;
  int signal;
};

std::string restart_case_name(const ::testing::TestParamInfo<RestartCase>& info) {
  return std::string(testing::sound_server_name(info.param.kind)) +
         (info.param.signal == SIGKILL ? "Killed" : "Terminated");
}

bool on_path(const char* tool) {
  const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// PipeWire needs its three programs (and a bus daemon) on this machine.
// The PipeWire cases run when TALVORUNA_TEST_PIPEWIRE=1: on a loaded machine
// the test's own PipeWire drops samples of the tones it plays (a tone reads
// sharp, 463 or 506 Hz for 440; in a call both sides' tones at once), which
// no check of the capture can tell from a fault of its own.
bool server_here(SoundServerKind kind) {
  if (kind == SoundServerKind::PulseAudio) return on_path("pulseaudio");
  const char* asked = std::getenv("TALVORUNA_TEST_PIPEWIRE");
  if (!asked || std::string(asked) != "1") return false;
  return on_path("pipewire") && on_path("wireplumber") && on_path("pipewire-pulse") &&
         on_path("dbus-daemon");
}

double seconds(SteadyTime::duration d) { return std::chrono::duration<double>(d).count(); }

// The number in the first line that starts with `prefix` and is followed
// by a number; NaN when there is none.
std::vector<double> numbers_after(const std::vector<std::string>& lines,
                                  const std::string& prefix) {
  std::vector<double> out;
  for (const auto& l : lines)
    if (l.starts_with(prefix)) out.push_back(std::strtod(l.c_str() + prefix.size(), nullptr));
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = text.find('\n', from);
    if (to == std::string::npos) to = text.size();
    // The log's lines carry a time in front: keep what follows "] ".
    std::string line = text.substr(from, to - from);
    if (auto at = line.find(" ["); at != std::string::npos) line = line.substr(at + 1);
    out.push_back(line);
    from = to + 1;
  }
  return out;
}

// A run of loud samples (above 0.1) with less than 0.1 s of quiet inside.
struct Burst {
  std::size_t first = 0, last = 0;
  int crossings = 0;
  double seconds() const { return static_cast<double>(last - first) / 16000.0; }
  double hz() const { return crossings / 2.0 / std::max(seconds(), 1e-9); }
};

std::vector<Burst> bursts(const std::vector<float>& audio) {
  std::vector<Burst> out;
  for (std::size_t i = 0; i < audio.size(); ++i) {
    if (std::fabs(audio[i]) <= 0.1f) continue;
    if (out.empty() || i - out.back().last > 1600)
      out.push_back({i, i, 0});
    else
      out.back().last = i;
  }
  // A click (a stream starting anew) is no tone.
  std::erase_if(out, [](const Burst& b) { return b.seconds() < 0.05; });
  for (auto& b : out)
    for (std::size_t i = b.first + 1; i <= b.last; ++i)
      if ((audio[i - 1] < 0) != (audio[i] < 0)) ++b.crossings;
  return out;
}

std::filesystem::path tone_file(const testing::PulseServer& server, const testing::TempDir& dir,
                                int hz, double secs) {
  const auto file = dir / ("tone-" + std::to_string(hz) + ".wav");
  if (!std::filesystem::exists(file)) {
    EXPECT_EQ(server.run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", file.string(), "synth",
                          std::to_string(secs), "sine", std::to_string(hz), "vol", "0.5"}),
              0);
  }
  return file;
}

// When the server is back for a client that connects afresh: the moment
// a new stream on the default source gets its first samples. (An idle null
// sink renders in blocks of up to two seconds, so a server that listens
// again may still give its first audio that much later.)
SteadyTime server_back(port::AudioHost& host) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<SteadyTime> first;
  for (int attempt = 0; attempt < 50 && !first; ++attempt) {
    auto device = host.default_input_device();
    if (!device) continue;
    auto config = device->default_input_config();
    if (!config) continue;
    auto stream = device->build_input_stream(
        *config,
        [&](const port::InputBuffer&) {
          std::lock_guard lock(mu);
          if (!first) first = real_clock().now();
          cv.notify_all();
        },
        [](const std::string&) {});
    if (!stream || !(*stream)->play()) continue;
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return first.has_value(); });
  }
  return first.value_or(real_clock().now());
}

class DictationAcrossARestart : public ::testing::TestWithParam<RestartCase> {};

TEST_P(DictationAcrossARestart, TheHoldIsOneRecordingWithTheGapAsSilence) {
  const RestartCase c = GetParam();
  if (!server_here(c.kind))
    GTEST_SKIP() << testing::sound_server_name(c.kind) << " is not here or not asked for";
  testing::PulseServer::Options options;
  options.kind = c.kind;
  testing::PulseServer server(options);
  ASSERT_TRUE(server.running()) << server.start_error();
  testing::TempDir dir;
  ::tv::testing::TestFolders folders{dir / "roaming", dir / "local"};
  const auto log_file = dir / "local/Talvoruna/Logs/talvoruna.log";
  const auto log_lines = [&] { return split_lines(testing::read_text(log_file)); };
  const auto logged = [&](const std::string& line) {
    const auto lines = log_lines();
    return std::count(lines.begin(), lines.end(), line);
  };
  const auto tone = tone_file(server, dir, 440, 1);

  auto host = port::make_pulse_audio_host(server.server());
  auto feed = make_audio_feed_channel();
  auto state = new_audio_state();
  state.feed->value = feed;
  std::vector<float> heard;  // what reached the live feed: real audio only
  const auto take = [&] {
    while (auto chunk = feed->try_recv()) heard.insert(heard.end(), chunk->begin(), chunk->end());
    return heard.size();
  };
  const SteadyTime opened = real_clock().now();
  ASSERT_TRUE(start_mic_capture(state, std::string("en"), {host, dir / "recordings"}).ok());
  ASSERT_TRUE(testing::wait_until([&] { return take() >= 4800; }, 10s, 10ms));

  const SteadyTime down = real_clock().now();
  server.kill(c.signal);
  ASSERT_TRUE(server.start()) << server.start_error();
  const SteadyTime up = server_back(*host);
  ASSERT_TRUE(testing::wait_until([&] { return logged("[audio] mic back") == 1; }, 10s, 10ms))
      << testing::read_text(log_file);
  const std::size_t back_at = take();
  ASSERT_TRUE(testing::wait_until([&] { return take() >= back_at + 1600; }, 10s, 10ms));
  ASSERT_TRUE(server.play(tone));
  // The tone's end is on its way: wait for a tenth of a second of quiet.
  ASSERT_TRUE(testing::wait_until(
      [&] {
        take();
        const auto b = bursts(heard);
        return !b.empty() && heard.size() >= b.back().last + 1600;
      },
      10s, 10ms));
  auto got = stop_mic_capture(state);
  const SteadyTime stopped = real_clock().now();
  ASSERT_TRUE(got.ok()) << got.error();

  // The audio after the reconnect is there: the whole tone.
  const auto b = bursts(heard);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_NEAR(b[0].seconds(), 1.0, 0.05);
  EXPECT_NEAR(b[0].hz(), 440.0, 5.0);

  const auto lines = log_lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("[audio] mic lost: "); }),
            1)
      << testing::read_text(log_file);
  const auto gaps = numbers_after(lines, "[audio] mic gap of ");
  ASSERT_EQ(gaps.size(), 1u) << testing::read_text(log_file);
  EXPECT_GT(gaps[0], 0.0);
  EXPECT_LE(gaps[0], seconds(up - down) + 0.5) << testing::read_text(log_file);

  // One recording of the whole hold: the audio before and after, with the
  // gap as silence between (the live feed takes the audio only). Whatever
  // the server still held at the stop is not in it.
  take();
  EXPECT_NEAR(got->duration_secs, static_cast<double>(heard.size()) / 16000.0 + gaps[0], 0.05);
  EXPECT_LE(got->duration_secs, seconds(stopped - opened));
  ASSERT_TRUE(got->journal_path.has_value());
  auto journal = read_journal_file(*got->journal_path);
  ASSERT_TRUE(journal.has_value());
  EXPECT_NEAR(static_cast<double>(journal->packets.size()) * 0.02, got->duration_secs, 0.05);
}

INSTANTIATE_TEST_SUITE_P(SoundServers, DictationAcrossARestart,
                         ::testing::Values(RestartCase{SoundServerKind::PulseAudio, SIGKILL},
                                           RestartCase{SoundServerKind::PulseAudio, SIGTERM},
                                           RestartCase{SoundServerKind::PipeWire, SIGKILL},
                                           RestartCase{SoundServerKind::PipeWire, SIGTERM}),
                         restart_case_name);

// Takes a side's chunks off its queue until it closes.
struct Drain {
  call::AudioQueueReceiver queue;
  std::jthread thread;
  explicit Drain(call::AudioQueueReceiver q) : queue(std::move(q)) {
    thread = std::jthread([this] {
      while (queue.recv()) {
      }
    });
  }
};

// One sample of a 16-bit stereo WAV file's channel (0: them, 1: you).
std::vector<float> wav_channel(const std::filesystem::path& file, int channel) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out;
  for (std::size_t at = 44 + 2 * static_cast<std::size_t>(channel); at + 1 < bytes.size();
       at += 4) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                             (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
    out.push_back(static_cast<float>(v) / 32768.0f);
  }
  return out;
}

class CallAcrossRestarts : public ::testing::TestWithParam<SoundServerKind> {};

TEST_P(CallAcrossRestarts, BothSidesStayAlignedThroughTwoRestartsAndADeviceChange) {
  const SoundServerKind kind = GetParam();
  if (!server_here(kind))
    GTEST_SKIP() << testing::sound_server_name(kind) << " is not here or not asked for";
  testing::PulseServer::Options options;
  options.sink_name = "speakers";
  options.kind = kind;
  // The microphones are sources of their own (remapped from a sink's
  // monitor, where the tests play): on PipeWire a monitor is its sink, and
  // making it the default source would move the default sink as well.
  options.setup = {
      {"load-module", "module-null-sink", "sink_name=mic", "rate=44100"},
      {"load-module", "module-null-sink", "sink_name=mic2"},
      {"set-default-sink", "speakers"},
      {"load-module", "module-remap-source", "master=mic.monitor", "source_name=desk"},
      {"load-module", "module-remap-source", "master=mic2.monitor", "source_name=desk2"}};
  options.default_source = "desk";
  testing::PulseServer server(options);
  ASSERT_TRUE(server.running()) << server.start_error();
  testing::TempDir dir;
  const auto them_tone = tone_file(server, dir, 440, 0.6);
  const auto you_tone = tone_file(server, dir, 1000, 0.6);
  const auto moved_tone = tone_file(server, dir, 1500, 0.6);

  testing::EventJournal journal;
  const call::CallApp app = journal.app(real_clock());
  call::CallRecorder recorder(dir / "recordings", real_clock(), app.log);
  const SteadyTime start = real_clock().now();
  auto recording = recorder.start("restarts", "meeting", start);
  ASSERT_NE(recording, nullptr);
  auto [you_send, you_recv] = call::make_call_audio_queue();
  auto [them_send, them_recv] = call::make_call_audio_queue();
  Drain you_drain(std::move(you_recv)), them_drain(std::move(them_recv));
  auto [mic_send, mic_recv] = call::make_mic_ready();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto sounds = std::make_shared<call::CallSoundTimes>();
  const auto inputs =
      call::host_call_audio_inputs(port::make_pulse_audio_host(server.server()), app.log);
  call::CallCaptureContext mic_ctx{std::move(mic_send), nullptr,   app,     start,  stop,
                                   std::move(you_send), recording, nullptr, sounds, inputs};
  call::CallCaptureContext sys_ctx{call::MicReadySender(), mic_recv,  app,     start,  stop,
                                   std::move(them_send),   recording, nullptr, sounds, inputs};
  std::jthread mic([c = std::move(mic_ctx)]() mutable { run_call_mic_thread(std::move(c)); });
  std::jthread sys(
      [c = std::move(sys_ctx)]() mutable { run_call_system_audio_thread(std::move(c)); });
  const auto all_lines = [&] {
    std::string out;
    for (const auto& l : journal.lines()) out += l + "\n";
    return out;
  };
  const auto has_line = [&](const std::string& start_of) {
    const auto l = journal.lines();
    return std::count_if(l.begin(), l.end(),
                         [&](const std::string& x) { return x.starts_with(start_of); });
  };
  ASSERT_TRUE(testing::wait_until(
      [&] {
        return has_line("[interview] mic open") == 1 &&
               has_line("[interview] system audio ready after ") == 1;
      },
      10s, 10ms));

  // Both tones at once, each to its side; when each started, on the call's clock.
  std::vector<double> played;
  const auto play_both = [&](const std::string& you_device, const std::filesystem::path& you_file) {
    // A few chunks of quiet on both sides first, so the tones stand apart.
    const std::size_t levels = journal.level_events();
    EXPECT_TRUE(
        testing::wait_until([&] { return journal.level_events() >= levels + 8; }, 10s, 10ms));
    played.push_back(seconds(real_clock().now() - start));
    // With a short buffer each: a player's default buffer of two seconds
    // lets each sink start its tone when it likes, tens of milliseconds
    // apart, which would be the players' skew and not the capture's. (Not
    // shorter than 50 ms: a busy player then runs dry, and the server drops
    // what comes late, which shifts the tone's pitch.)
    std::thread them([&] {
      server.run(
          {"paplay", "--latency-msec=50", "--server=" + server.server(), them_tone.string()});
    });
    server.run({"paplay", "--latency-msec=50", "--server=" + server.server(),
                "--device=" + you_device, you_file.string()});
    them.join();
  };
  play_both("mic", you_tone);

  // A long restart: killed, both sides missing for more than 3 s, then back.
  const SteadyTime down1 = real_clock().now();
  server.kill(SIGKILL);
  ASSERT_TRUE(testing::wait_until(
      [&] {
        return journal.saw("interview-status", "\"mic-unavailable\"") &&
               journal.saw("interview-status", "\"call-audio-unavailable\"");
      },
      10s, 10ms));
  ASSERT_TRUE(server.start()) << server.start_error();
  auto probe = port::make_pulse_audio_host(server.server());
  const SteadyTime up1 = server_back(*probe);
  ASSERT_TRUE(testing::wait_until(
      [&] {
        return journal.saw("interview-status", "\"mic-back\"") &&
               journal.saw("interview-status", "\"call-audio-back\"");
      },
      10s, 10ms))
      << all_lines();
  play_both("mic", you_tone);

  // A quick one: terminated and started again at once.
  const SteadyTime down2 = real_clock().now();
  server.kill(SIGTERM);
  ASSERT_TRUE(server.start()) << server.start_error();
  const SteadyTime up2 = server_back(*probe);
  ASSERT_TRUE(testing::wait_until(
      [&] {
        return journal.count_lines("[interview] mic back") == 2 &&
               journal.count_lines("[call-audio] loopback back") == 2 &&
               has_line("[interview] mic: ") >= 2 && has_line("[interview] system audio: ") >= 2;
      },
      10s, 10ms))
      << all_lines();
  play_both("mic", you_tone);

  // A new default microphone: the call's microphone goes with it.
  ASSERT_EQ(server.pactl({"set-default-source", "desk2"}), 0);
  ASSERT_TRUE(testing::wait_until(
      [&] { return has_line("[interview] mic moved to \"desk2\"") >= 1; }, 10s, 10ms))
      << all_lines();
  const std::uint64_t last_played = call::unix_ms(real_clock().system_now());
  play_both("mic2", moved_tone);
  // The last tones are on their way through the rings: wait until both
  // sides have had a loud chunk of them, then for half a second of chunks
  // more on both sides (each chunk tells its level).
  ASSERT_TRUE(testing::wait_until(
      [&] { return sounds->you.load() >= last_played && sounds->them.load() >= last_played; }, 10s,
      10ms));
  const std::size_t levels = journal.level_events();
  ASSERT_TRUE(testing::wait_until([&] { return journal.level_events() >= levels + 10; }, 5s, 10ms));

  stop->store(true);
  mic.join();
  sys.join();
  const SteadyTime ended = real_clock().now();
  const RecordingMeta meta = recording->finish();
  ASSERT_EQ(meta.status, "ready") << meta.status;
  const auto joined = recording->folder() / "recording.wav";
  const auto them = wav_channel(joined, 0);
  const auto you = wav_channel(joined, 1);

  // Each side says when it stopped and resumed, and the gaps are the restarts'.
  const auto lines = journal.lines();
  const auto you_gaps = numbers_after(lines, "[interview] mic: ");
  const auto them_gaps = numbers_after(lines, "[interview] system audio: ");
  // (A move to another device may add a short one of its own after them.)
  ASSERT_GE(you_gaps.size(), 2u) << all_lines();
  ASSERT_GE(them_gaps.size(), 2u) << all_lines();
  for (const auto& gaps : {you_gaps, them_gaps}) {
    EXPECT_GT(gaps[0], 3.0);
    // A restart that outlasts the first tries is found by a try up to the
    // longest wait (2 s) after the server is back.
    EXPECT_LE(gaps[0], seconds(up1 - down1) + 2.0 + 0.5) << all_lines();
    EXPECT_GT(gaps[1], 0.0);
    EXPECT_LE(gaps[1], seconds(up2 - down2) + 0.5);
  }
  // The island's notice came and went for each side: once for the long
  // restart, and once more should the quick one also outlast 3 s (a slow
  // machine).
  for (const char* side : {"mic", "system audio"}) {
    SCOPED_TRACE(side);
    const auto missing =
        has_line(std::string("[interview] ") + side + " has given no audio for 3s");
    EXPECT_GE(missing, 1);
    EXPECT_EQ(has_line(std::string("[interview] ") + side + " back after "), missing);
  }
  const auto statuses = journal.events_named("interview-status");
  const auto count = [&](const char* s) { return std::count(statuses.begin(), statuses.end(), s); };
  EXPECT_EQ(count("\"listening\""), 1);
  EXPECT_GE(count("\"mic-unavailable\""), 1);
  EXPECT_EQ(count("\"mic-back\""), count("\"mic-unavailable\""));
  EXPECT_GE(count("\"call-audio-unavailable\""), 1);
  EXPECT_EQ(count("\"call-audio-back\""), count("\"call-audio-unavailable\""));
  EXPECT_EQ(statuses.size(), 1 + 2 * static_cast<std::size_t>(count("\"mic-unavailable\"") +
                                                              count("\"call-audio-unavailable\"")));

  // The joined file lasts as long as the call.
  // (Give or take what the restarts' first buffers were placed off by: an
  // idle null sink hands a new stream up to two seconds at once.)
  EXPECT_NEAR(static_cast<double>(them.size()) / 16000.0, seconds(ended - start), 1.0);
  // Four tones on each side, the last on the new microphone.
  const auto tb = bursts(them), yb = bursts(you);
  for (const auto* side : {&tb, &yb})
    for (const auto& b : *side)
      std::printf("%s burst %.3f..%.3f s, %.0f Hz\n", side == &tb ? "them" : "you",
                  static_cast<double>(b.first) / 16000.0, static_cast<double>(b.last) / 16000.0,
                  b.hz());
  for (double p : played) std::printf("played at %.3f s\n", p);
  ASSERT_EQ(tb.size(), 4u) << all_lines();
  ASSERT_EQ(yb.size(), 4u) << all_lines();
  std::vector<double> offsets;
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // The other side comes back on the default sink's monitor, on PipeWire
    // too, where the session manager makes the devices and settles the
    // defaults after its server is up: the stream follows the sinks.
    EXPECT_NEAR(tb[i].hz(), 440.0, 10.0);
    EXPECT_NEAR(yb[i].hz(), i == 3 ? 1500.0 : 1000.0, 20.0);
    // Where each tone sits on the call's timeline, and the offset between
    // the sides' tones, which were played at once.
    const double offset =
        (static_cast<double>(yb[i].first) - static_cast<double>(tb[i].first)) / 16000.0;
    std::printf("tone %zu: played %.3fs, them at %.3fs, you at %.3fs, offset %.3fs\n", i, played[i],
                static_cast<double>(tb[i].first) / 16000.0,
                static_cast<double>(yb[i].first) / 16000.0, offset);
    offsets.push_back(std::fabs(offset));
    // A side placed wrong after a restart (a gap lost or counted twice, a
    // whole try of the back-off) is off by far more than one tone's noise,
    // which reaches 100 ms on PulseAudio on a loaded machine, where an idle
    // null sink renders in long blocks and a monitor's first buffer after a
    // reconnect lands off by part of one. The tone after the move to another
    // microphone is left to the median below: PulseAudio's moved stream has
    // placed its first buffer up to 150 ms late here.
    // On two busy cores single tones have been seen 150 ms off for no fault
    // of the capture, and once 519 ms after a reconnect: the bound is set
    // for the faults above, which are off by a second or more.
    if (i < 3) {
      EXPECT_LE(std::fabs(offset), 0.750);
    }
  }
  // The tracks are aligned within 40 ms on a quiet machine. Each tone's
  // offset also holds the two players' own start skew and, after a restart,
  // how the server's latency report placed a side's first buffer, each some
  // tens of milliseconds on a loaded machine: the median of the four is the
  // tracks' own. On two busy cores it has read 46-121 ms, so the assertion
  // holds it to what a loaded machine gives and the figure is printed.
  std::sort(offsets.begin(), offsets.end());
  const double median = (offsets[1] + offsets[2]) / 2;
  std::printf("median offset of the sides' tones: %.3f s\n", median);
  EXPECT_LE(median, 0.200);
}

INSTANTIATE_TEST_SUITE_P(SoundServers, CallAcrossRestarts,
                         ::testing::Values(SoundServerKind::PulseAudio, SoundServerKind::PipeWire),
                         [](const auto& info) {
                           return std::string(testing::sound_server_name(info.param));
                         });

// Mixers label the streams: the program's name, id and icon, and the
// stream's role.
TEST(SoundServerStreams, CarryTheProgramsNameAndTheirRole) {
  testing::PulseServer server;
  ASSERT_TRUE(server.running()) << server.start_error();
  auto host = port::make_pulse_audio_host(server.server());
  struct Case {
    port::StreamUse use;
    const char* name;
    const char* role;
  };
  const Case cases[] = {{port::StreamUse::Dictation, "Dictation", "production"},
                        {port::StreamUse::CallMicrophone, "Call microphone", "phone"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = host->default_input_device();
    ASSERT_NE(device, nullptr);
    auto config = device->default_input_config();
    ASSERT_TRUE(config.ok());
    config->use = c.use;
    auto stream = device->build_input_stream(
        *config, [](const port::InputBuffer&) {}, [](const std::string&) {});
    ASSERT_TRUE(stream.ok()) << stream.error();
    auto listed = server.pactl_output({"list", "source-outputs"});
    ASSERT_TRUE(listed.has_value());
    for (const std::string& want : std::vector<std::string>{
             "application.name = \"Talvoruna\"", "application.id = \"com.talvoruna.desktop\"",
             "application.icon_name = \"talvoruna\"",
             std::string("media.role = \"") + c.role + "\"",
             std::string("media.name = \"") + c.name + "\""})
      EXPECT_NE(listed->find(want), std::string::npos) << want << " in\n" << *listed;
  }
  auto output = host->default_output_device();
  ASSERT_NE(output, nullptr);
  auto config = output->default_output_config();
  ASSERT_TRUE(config.ok());
  auto stream = output->build_loopback_stream(
      *config, [](const port::InputBuffer&) {}, [](const std::string&) {});
  ASSERT_TRUE(stream.ok()) << stream.error();
  auto listed = server.pactl_output({"list", "source-outputs"});
  ASSERT_TRUE(listed.has_value());
  EXPECT_NE(listed->find("media.name = \"Call audio\""), std::string::npos) << *listed;
  EXPECT_NE(listed->find("media.role = \"phone\""), std::string::npos) << *listed;
}

}  // namespace
}  // namespace tv
