// The call's system-audio capture against a real PulseAudio server: a tone
// played to the default sink is heard through that sink's monitor and comes
// out of the capture thread mono at 16 kHz.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "call/system_audio_capture.h"
#include "port/audio_input.h"
#include "port/linux/linux_desktop.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

TEST(PulseSystemAudio, ToneOnTheDefaultSinkIsCapturedFromItsMonitor) {
  testing::PulseServer server({"speakers", 44100, 2});
  ASSERT_TRUE(server.running()) << server.start_error();
  ASSERT_EQ(server.run({"pactl", "--server=" + server.server(), "set-default-sink", "speakers"}),
            0);
  testing::TempDir dir;
  auto tone = dir / "tone.wav";
  ASSERT_EQ(server.run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone.string(), "synth",
                        "1", "sine", "440", "vol", "0.5"}),
            0);

  auto host = port::make_pulse_audio_host(server.server());
  std::vector<std::string> lines;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<float> audio;
  std::atomic<bool> keep{false};
  auto capture = call::SystemAudioCapture::open(
      *host,
      [&](std::span<const float>, std::span<const float> out, SteadyTime) {
        if (!keep) return;
        {
          std::lock_guard lock(mu);
          audio.insert(audio.end(), out.begin(), out.end());
        }
        cv.notify_all();
      },
      real_clock(), [&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_TRUE(capture) << capture.error();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "[call-audio] loopback open (44100 Hz, 2 ch, F32)");
  (*capture)->wait_idle();
  keep = true;

  // Played to the default sink: no device named. The monitor still holds
  // the tone's end when paplay returns: wait until 100 ms of quiet follow it.
  ASSERT_EQ(server.run({"paplay", "--server=" + server.server(), tone.string()}), 0);
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] {
      std::size_t loud = 0;
      for (std::size_t i = 0; i < audio.size(); ++i)
        if (std::fabs(audio[i]) > 0.1f) loud = i + 1;
      return loud > 0 && audio.size() >= loud + 1600;
    }));
  }
  capture->reset();

  std::size_t first = audio.size(), last = 0;
  float peak = 0;
  for (std::size_t i = 0; i < audio.size(); ++i) {
    peak = std::max(peak, std::fabs(audio[i]));
    if (std::fabs(audio[i]) > 0.1f) {
      first = std::min(first, i);
      last = i;
    }
  }
  ASSERT_LT(first, last) << "no tone in " << audio.size() << " samples";
  EXPECT_NEAR(static_cast<double>(last - first) / 16000.0, 1.0, 0.03) << "16 kHz out";
  EXPECT_NEAR(peak, 0.5f, 0.05f);
  // 440 Hz: about 880 zero crossings in the second of tone.
  int crossings = 0;
  for (std::size_t i = first + 1; i <= last; ++i)
    if ((audio[i - 1] < 0) != (audio[i] < 0)) ++crossings;
  EXPECT_NEAR(crossings, 880, 20);
}

}  // namespace
}  // namespace tv
