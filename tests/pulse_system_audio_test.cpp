// The call's system-audio capture against a real PulseAudio server: a tone
// played to the default sink is heard through that sink's monitor and comes
// out of the drain mono at 16 kHz.
#include <gtest/gtest.h>

#include <cmath>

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
  auto capture =
      call::SystemAudioCapture::open(*host, [&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_TRUE(capture) << capture.error();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "[call-audio] loopback open (44100 Hz, 2 ch, F32)");
  (void)(*capture)->drain();

  // Played to the default sink: no device named.
  ASSERT_EQ(server.run({"paplay", "--server=" + server.server(), tone.string()}), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<float> audio = (*capture)->drain();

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
