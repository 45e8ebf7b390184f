// A call's two capture threads against a real PulseAudio server: a tone
// played to the default sink comes out of the `them` feed at 16 kHz (the
// sink's monitor), while a second tone on the default source (the monitor
// of another null sink) comes out of the `you` feed.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <thread>

#include "call/call_capture.h"
#include "call/call_start.h"
#include "port/linux/linux_desktop.h"
#include "support/call_parts.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

// Collects each side's chunks until its queue closes.
struct CollectingTasks : call::CallTasks {
  std::mutex mu;
  std::vector<call::CallAudioChunk> you, them;
  std::vector<std::jthread> readers;
  void run_transcription_channel(call::CallApp, std::shared_ptr<call::CallSession>,
                                 call::SpeakerSide side, call::AudioQueueReceiver audio) override {
    while (auto chunk = audio.recv()) {
      std::lock_guard lock(mu);
      (side == call::SpeakerSide::You ? you : them).push_back(std::move(*chunk));
    }
  }
  void run_heartbeat(std::shared_ptr<call::CallSession>) override {}
  void run_line_sender(std::shared_ptr<call::CallSession>) override {}
  void stop_call_session(call::CallApp, call::CallStopRequest) override {}
};

struct Tone {
  double seconds = 0;   // of loud samples, first to last
  int crossings = 0;    // zero crossings within them
  bool ordered = true;  // chunk times follow on without gaps
};

Tone analyse(const std::vector<call::CallAudioChunk>& chunks) {
  Tone t;
  std::vector<float> all;
  std::uint64_t next_ms = chunks.empty() ? 0 : chunks.front().ms;
  std::uint64_t position = next_ms * 16;
  for (const auto& c : chunks) {
    // The first chunk's position is known to the millisecond only.
    const std::uint64_t want = position / 16;
    if (c.ms + 1 < want || c.ms > want + 1) t.ordered = false;
    position += c.samples.size();
    all.insert(all.end(), c.samples.begin(), c.samples.end());
  }
  std::size_t first = all.size(), last = 0;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (std::fabs(all[i]) > 0.1f) {
      first = std::min(first, i);
      last = i;
    }
  if (first >= last) return t;
  t.seconds = static_cast<double>(last - first) / 16000.0;
  for (std::size_t i = first + 1; i <= last; ++i)
    if ((all[i - 1] < 0) != (all[i] < 0)) ++t.crossings;
  return t;
}

// The samples collected after the last loud one (none before a tone).
std::size_t silence_after_tone(const std::vector<call::CallAudioChunk>& chunks) {
  std::size_t total = 0, last_loud = 0;
  bool loud = false;
  for (const auto& c : chunks)
    for (float v : c.samples) {
      ++total;
      if (std::fabs(v) > 0.1f) {
        loud = true;
        last_loud = total;
      }
    }
  return loud ? total - last_loud : 0;
}

TEST(CallCapturePulse, SinkToneReachesThemAndSourceToneReachesYou) {
  testing::PulseServer server({"speakers", 48000, 2});
  ASSERT_TRUE(server.running()) << server.start_error();
  auto pactl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"pactl", "--server=" + server.server()});
    return server.run(args);
  };
  ASSERT_EQ(pactl({"load-module", "module-null-sink", "sink_name=mic", "rate=44100"}), 0);
  ASSERT_EQ(pactl({"set-default-sink", "speakers"}), 0);
  ASSERT_EQ(pactl({"set-default-source", "mic.monitor"}), 0);
  testing::TempDir dir;
  auto tone = [&](const std::string& name, int hz) {
    auto file = dir / name;
    EXPECT_EQ(server.run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", file.string(), "synth",
                          "1", "sine", std::to_string(hz), "vol", "0.5"}),
              0);
    return file;
  };
  const auto them_tone = tone("them.wav", 440);
  const auto you_tone = tone("you.wav", 1000);

  auto tasks = std::make_shared<CollectingTasks>();
  std::vector<std::string> lines;
  std::mutex lines_mu;
  call::CallEngine::Parts parts = testing::call_parts_with_stand_ins();
  parts.app.log = [&](std::string_view l) {
    std::lock_guard lock(lines_mu);
    lines.emplace_back(l);
  };
  parts.app.spawn = [tasks](std::function<void()> task) {
    tasks->readers.emplace_back([task = std::move(task)] { task(); });
  };
  parts.tasks = tasks;
  parts.audio =
      call::host_call_audio_inputs(port::make_pulse_audio_host(server.server()), parts.app.log);
  call::CallEngine engine(std::move(parts));
  engine.begin_call_session({"pulse1", "coding", 0s, nullptr, 0, 0, false, false}, "",
                            SecretText(""), nullptr);
  // Both sides open (the loopback waits for the microphone's verdict).
  testing::wait_until(
      [&] {
        std::lock_guard lock(lines_mu);
        const auto has = [&](std::string_view start) {
          return std::any_of(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.starts_with(start); });
        };
        return has("[interview] mic open") && has("[interview] system audio ready");
      },
      5s, 20ms);
  std::thread play_them([&] {
    server.run({"paplay", "--server=" + server.server(), them_tone.string()});
  });
  std::thread play_you([&] {
    server.run({"paplay", "--server=" + server.server(), "--device=mic", you_tone.string()});
  });
  play_them.join();
  play_you.join();
  // The streams' last buffers are on their way: wait until each side has
  // passed a tenth of a second of silence after its tone.
  testing::wait_until(
      [&] {
        std::lock_guard lock(tasks->mu);
        return silence_after_tone(tasks->them) >= 1600 && silence_after_tone(tasks->you) >= 1600;
      },
      5s, 20ms);
  auto session = engine.slot().take();
  ASSERT_TRUE(session);
  session->capture_stop->store(true);
  session.reset();  // joins the capture threads; the queues close
  tasks->readers.clear();

  {
    std::lock_guard lock(lines_mu);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[interview] mic open (44100 Hz, 2 ch)"),
              lines.end());
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) {
                             return l.starts_with("[interview] system audio ready after ");
                           }),
              lines.end());
  }
  const Tone them = analyse(tasks->them);
  const Tone you = analyse(tasks->you);
  EXPECT_NEAR(them.seconds, 1.0, 0.05) << "16 kHz out";
  EXPECT_NEAR(them.crossings, 880, 30);
  EXPECT_TRUE(them.ordered);
  EXPECT_NEAR(you.seconds, 1.0, 0.05);
  EXPECT_NEAR(you.crossings, 2000, 40);
  EXPECT_TRUE(you.ordered);
}

}  // namespace
}  // namespace tv
