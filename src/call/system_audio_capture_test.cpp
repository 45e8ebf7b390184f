#include "call/system_audio_capture.h"

#include <gtest/gtest.h>

#include <cmath>

#include "port/testing/fake_audio_input.h"

namespace tv::call {
namespace {

using port::FakeAudioHost;
using port::InputConfig;
using port::SampleFormat;

std::vector<float> mixed(std::span<const float> in, std::uint16_t width) {
  SharedSampleBuffer b;
  mix_down(b, in, width);
  return b.samples;
}

TEST(MixDown, FramesAreAveraged) {
  auto stereo = mixed(std::vector<float>{0.5f, 0.1f, -0.2f, -0.4f}, 2);
  ASSERT_EQ(stereo.size(), 2u);
  EXPECT_FLOAT_EQ(stereo[0], 0.3f);
  EXPECT_FLOAT_EQ(stereo[1], -0.3f);
  auto ragged = mixed(std::vector<float>{0.2f, 0.4f, 0.6f}, 2);
  ASSERT_EQ(ragged.size(), 2u);
  EXPECT_FLOAT_EQ(ragged[0], 0.3f);
  EXPECT_FLOAT_EQ(ragged[1], 0.3f) << "a short last frame is still divided by the width";
  EXPECT_EQ(mixed(std::vector<float>{0.1f, 0.2f}, 0).size(), 2u) << "width 0 counts as 1";

  SharedSampleBuffer b;
  mix_down(b, std::vector<std::int16_t>{16384, 16384, 32767, -32768}, 2);
  ASSERT_EQ(b.samples.size(), 2u);
  EXPECT_FLOAT_EQ(b.samples[0], 0.5f);
  EXPECT_NEAR(b.samples[1], -0.0000153, 1e-7);
}

struct Logged {
  std::vector<std::string> lines;
  LogLine log() {
    return [this](std::string_view l) { lines.emplace_back(l); };
  }
};

TEST(SystemAudioCapture, OpenFailuresSayWhy) {
  struct Case {
    const char* what;
    FakeAudioHost::Script script;
    std::string error;
  };
  auto script = [](auto change) {
    FakeAudioHost::Script s;
    change(s);
    return s;
  };
  Case cases[] = {
      {"no device", script([](auto& s) { s.has_output = false; }),
       "no sound output device — plug in speakers or headphones, or turn one on in Sound "
       "settings"},
      {"unreadable", script([](auto& s) { s.output_config.reset(); }),
       "the sound output can't be read (the device is gone)"},
      {"I32", script([](auto& s) {
         s.output_config = InputConfig{48000, 2, SampleFormat::I32};
       }),
       "unsupported output sample format I32"},
      {"F64", script([](auto& s) {
         s.output_config = InputConfig{48000, 2, SampleFormat::F64};
       }),
       "unsupported output sample format F64"},
      {"build", script([](auto& s) { s.loopback_build_error = "busy"; }),
       "couldn't listen to the sound output (busy)"},
      {"start", script([](auto& s) { s.loopback_play_error = "denied"; }),
       "couldn't start listening to the sound output (denied)"},
  };
  for (auto& c : cases) {
    auto host = std::make_shared<FakeAudioHost>(c.script);
    Logged logged;
    auto capture = SystemAudioCapture::open(*host, logged.log());
    ASSERT_FALSE(capture) << c.what;
    EXPECT_EQ(capture.error(), c.error) << c.what;
    EXPECT_FALSE(host->loopback_live()) << c.what << ": nothing stays open";
    EXPECT_TRUE(logged.lines.empty()) << c.what;
  }
}

TEST(SystemAudioCapture, DrainsAt16kHz) {
  auto host = std::make_shared<FakeAudioHost>();
  Logged logged;
  auto capture = SystemAudioCapture::open(*host, logged.log());
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_EQ(logged.lines,
            std::vector<std::string>{"[call-audio] loopback open (48000 Hz, 2 ch, F32)"});
  EXPECT_TRUE((*capture)->drain().empty()) << "nothing captured is not an error";

  // One second of a 48 kHz stereo tone in 10 ms deliveries, drained every 100 ms.
  std::size_t total = 0;
  std::vector<float> block(960);
  std::size_t t = 0;
  for (int d = 0; d < 100; ++d) {
    for (std::size_t i = 0; i < 480; ++i, ++t) {
      float v = 0.5f * std::sin(2 * 3.14159265f * 440.0f * static_cast<float>(t) / 48000.0f);
      block[2 * i] = block[2 * i + 1] = v;
    }
    host->deliver_loopback_f32(block);
    if (d % 10 == 9) total += (*capture)->drain().size();
  }
  EXPECT_NEAR(static_cast<double>(total), 16000.0, 64.0);

  host->report_loopback_error("device unplugged");
  EXPECT_EQ(logged.lines.back(), "[call-audio] loopback stream error: device unplugged");
  capture->reset();
  EXPECT_FALSE(host->loopback_live()) << "dropping the capture stops the stream";
}

TEST(SystemAudioCapture, SixteenBitOutput) {
  FakeAudioHost::Script s;
  s.output_config = InputConfig{16000, 2, SampleFormat::I16};
  auto host = std::make_shared<FakeAudioHost>(s);
  Logged logged;
  auto capture = SystemAudioCapture::open(*host, logged.log());
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_EQ(logged.lines.back(), "[call-audio] loopback open (16000 Hz, 2 ch, I16)");
  std::vector<std::int16_t> frames(3200, 16384);
  host->deliver_loopback({SampleFormat::I16, frames.data(), frames.size()});
  auto out = (*capture)->drain();
  ASSERT_EQ(out.size(), 1600u) << "equal rates copy";
  EXPECT_FLOAT_EQ(out[100], 0.5f);
}

TEST(CallMicrophone, CallbacksMixAndLog) {
  auto buffer = std::make_shared<SharedSampleBuffer>();
  auto on_data = call_mic_sample_callback(buffer, 2);
  std::vector<float> in{0.5f, 0.1f, -0.2f, -0.4f};
  on_data({SampleFormat::F32, in.data(), in.size()});
  ASSERT_EQ(buffer->samples.size(), 2u);
  EXPECT_FLOAT_EQ(buffer->samples[0], 0.3f);
  Logged logged;
  call_mic_error_callback(logged.log())("gone");
  EXPECT_EQ(logged.lines, std::vector<std::string>{"[interview] mic stream error: gone"});
}

}  // namespace
}  // namespace tv::call
