// The dictation capture against a real PulseAudio server: a tone played into
// a null sink comes back through its monitor as the microphone.
#include <gtest/gtest.h>
#include <opusfile.h>

#include <cmath>
#include <cstdlib>

#include "audio/mic_capture.h"
#include "platform/app_log.h"
#include "platform/system_facts.h"
#include "port/audio_input.h"
#include "port/linux/linux_desktop.h"
#include "port/microphone_state.h"
#include "port/ports.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace tv {
namespace {

// The tone goes from the null sink through its monitor into the capture, and the result is checked
// in each form it takes: the returned facts, the journal, the live feed and the Ogg file, with the
// durations compared to one another.
TEST(PulseCapture, ToneComesBackAt16kHz) {
  testing::PulseServer server;
  ASSERT_TRUE(server.running()) << server.start_error();
  testing::TempDir dir;
  ::tv::testing::TestFolders folders{dir / "roaming", dir / "local"};

  auto host = port::make_pulse_audio_host(server.server());
  {
    auto device = host->default_input_device();
    ASSERT_NE(device, nullptr);
    auto config = device->default_input_config();
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config->sample_rate, 48000u);
    EXPECT_EQ(config->channels, 2);
    EXPECT_EQ(config->format, port::SampleFormat::F32);
  }

  auto tone = dir / "tone.wav";
  ASSERT_EQ(server.run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone.string(), "synth",
                        "1", "sine", "440", "vol", "0.5"}),
            0);

  auto feed = make_audio_feed_channel();
  auto state = new_audio_state();
  // Attached before the capture starts, because the feed's sample count is later held against the
  // duration of the whole recording.
  state.feed->value = feed;
  ASSERT_TRUE(start_mic_capture(state, std::string("en"), {host, dir / "recordings"}).ok());
  ASSERT_TRUE(server.play(tone));
  // The monitor can still hold the end of the tone when playing returns, and stopping at once
  // would cut it off.
  real_clock().sleep_for(std::chrono::milliseconds(300), {});
  auto got = stop_mic_capture(state);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_GT(got->duration_secs, 1.0);
  EXPECT_GT(got->peak_level, 0.2f);
  ASSERT_TRUE(got->journal_path.has_value());
  auto journal = read_journal_file(*got->journal_path);
  ASSERT_TRUE(journal.has_value());
  EXPECT_GE(journal->packets.size(), 50u);

  std::vector<float> audio;
  while (auto chunk = feed->try_recv()) audio.insert(audio.end(), chunk->begin(), chunk->end());
  // The feed is mono at 16 kHz although the device delivers 48 kHz stereo; 0.001 s allows a
  // difference of 16 samples.
  EXPECT_NEAR(static_cast<double>(audio.size()) / 16000.0, got->duration_secs, 0.001);

  // Where the tone is: the first and last sample above a clear threshold.
  std::size_t first = audio.size(), last = 0;
  for (std::size_t i = 0; i < audio.size(); ++i)
    if (std::fabs(audio[i]) > 0.1f) {
      first = std::min(first, i);
      last = i;
    }
  // In a silent recording first stays at audio.size() and last at 0, so this also ends the test
  // before the offsets below are computed from them.
  ASSERT_LT(first, last);
  double tone_secs = static_cast<double>(last - first) / 16000.0;
  EXPECT_NEAR(tone_secs, 1.0, 0.03);

  // Its frequency from the rising zero crossings of the settled middle.
  std::size_t from = first + 1600, to = last - 1600;
  std::vector<double> crossings;
  // Each crossing is placed between two samples by linear interpolation: -0.1 followed by 0.3
  // gives i + 0.25. Whole sample positions would blur a period of only about 36 samples.
  for (std::size_t i = from; i < to; ++i)
    if (audio[i] <= 0 && audio[i + 1] > 0)
      crossings.push_back(static_cast<double>(i) + audio[i] / (audio[i] - audio[i + 1]));
  ASSERT_GT(crossings.size(), 100u);
  // n crossings enclose n - 1 periods. The 0.8 s left after trimming hold about 352 crossings, so
  // 351 periods over some 12764 samples give 440 Hz.
  double freq =
      16000.0 * static_cast<double>(crossings.size() - 1) / (crossings.back() - crossings.front());
  EXPECT_NEAR(freq, 440.0, 2.0);

  // The Ogg file holds the whole recording.
  int error = 0;
  // The decoder reads from got->ogg in place, so those bytes must outlive it.
  OggOpusFile* of = op_open_memory(reinterpret_cast<const unsigned char*>(got->ogg.data()),
                                   got->ogg.size(), &error);
  ASSERT_NE(of, nullptr) << error;
  // opusfile counts in 48 kHz samples whatever rate was encoded, hence not 16000 here; -1 asks for
  // the total of all links.
  double ogg_secs = static_cast<double>(op_pcm_total(of, -1)) / 48000.0;
  op_free(of);
  EXPECT_NEAR(ogg_secs, got->duration_secs, 0.03);

  auto log = testing::read_text(dir / "local/Talvoruna/Logs/talvoruna.log");
  EXPECT_NE(log.find("[audio] mic open: \"Monitor of Null Output\" (48000 Hz, 2 ch, F32)"),
            std::string::npos)
      << log;
}

TEST(PulseCapture, NoServerMeansNoDevice) {
  testing::TempDir dir;
  // The socket path lies in a fresh, empty folder, so nothing can be listening there.
  auto host = port::make_pulse_audio_host("unix:" + (dir / "nothing-here").string());
  EXPECT_EQ(host->default_input_device(), nullptr);
  auto state = new_audio_state();
  auto st = start_mic_capture(state, std::nullopt, {host, dir.path()});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "No default audio input device found");
}

// Consent follows the sound server's default input: a sink's monitor is no
// microphone and denies nothing; only muting the real input denies.
TEST(PulseCapture, ConsentFollowsTheDefaultInput) {
  testing::PulseServer server;
  ASSERT_TRUE(server.running()) << server.start_error();
  ::setenv("PULSE_SERVER", server.server().c_str(), 1);
  port::Ports ports;
  // The probe is given no address, so it finds this server through PULSE_SERVER, set above.
  ports.set_microphone_probe(port::native::pulse_microphone_probe());
  auto pactl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"pactl", "--server=" + server.server()});
    return server.run(args);
  };

  // At this point the server offers only the null sink's monitor.
  EXPECT_EQ(ports.microphone_probe()->default_input_state(), port::MicrophoneState::NoInput);
  EXPECT_EQ(microphone_consent(ports), MicConsent::Granted);

  ASSERT_EQ(pactl({"load-module", "module-null-source", "source_name=desk_mic"}), 0);
  // Loading the source is not relied on to make it the default, and the probe judges the default
  // input alone.
  ASSERT_EQ(pactl({"set-default-source", "desk_mic"}), 0);
  EXPECT_EQ(ports.microphone_probe()->default_input_state(), port::MicrophoneState::Live);
  EXPECT_EQ(check_microphone_permission(ports), 3);

  ASSERT_EQ(pactl({"set-source-mute", "desk_mic", "1"}), 0);
  // The probe was installed once, before the source existed, so each query has to read the
  // server's current state.
  EXPECT_EQ(microphone_consent(ports), MicConsent::Denied);
  EXPECT_EQ(check_microphone_permission(ports), 2);

  ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace tv
