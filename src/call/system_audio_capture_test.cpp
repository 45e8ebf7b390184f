/*
 * Checks the mix-down arithmetic, the sentences and log lines of opening a loopback, and the path
 * from a delivery to the sink. A fake audio host plays the device, so deliveries, errors and
 * failures are triggered by the test itself. The sink runs on the capture thread, so the tests
 * call wait_idle before they look at what Collected holds, and read it under its mutex. Expected
 * sizes follow from the rates: 48000 Hz shrinks to a third, 16000 Hz stays as it is.
 */
#include "call/system_audio_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <utility>

#include "port/testing/fake_audio_input.h"

namespace tv::call {
namespace {

using port::FakeAudioHost;
using port::InputConfig;
using port::SampleFormat;

std::vector<float> mixed(std::span<const float> in, std::uint16_t width) {
  std::vector<float> out;
  mix_down(out, in, width);
  return out;
}

// What a capture handed its sink, on the capture thread.
struct Collected {
  std::mutex mu;
  std::vector<float> mono, out;
  std::vector<std::size_t> calls;  // 16 kHz samples per buffer
  MonoSink sink() {
    return [this](std::span<const float> m, std::span<const float> o, SteadyTime) {
      std::lock_guard lock(mu);
      mono.insert(mono.end(), m.begin(), m.end());
      out.insert(out.end(), o.begin(), o.end());
      calls.push_back(o.size());
    };
  }
  std::vector<float> take_out() {
    std::lock_guard lock(mu);
    // Leaves out empty, so a later call returns just what arrived since; mono and calls keep
    // growing.
    return std::exchange(out, {});
  }
};

TEST(MixDown, FramesAreAveraged) {
  // (0.5 + 0.1) / 2 = 0.3 and (-0.2 - 0.4) / 2 = -0.3.
  auto stereo = mixed(std::vector<float>{0.5f, 0.1f, -0.2f, -0.4f}, 2);
  ASSERT_EQ(stereo.size(), 2u);
  EXPECT_FLOAT_EQ(stereo[0], 0.3f);
  EXPECT_FLOAT_EQ(stereo[1], -0.3f);
  // The last frame holds 0.6 alone: 0.6 / 2 = 0.3, not 0.6.
  auto ragged = mixed(std::vector<float>{0.2f, 0.4f, 0.6f}, 2);
  ASSERT_EQ(ragged.size(), 2u);
  EXPECT_FLOAT_EQ(ragged[0], 0.3f);
  EXPECT_FLOAT_EQ(ragged[1], 0.3f) << "a short last frame is still divided by the width";
  EXPECT_EQ(mixed(std::vector<float>{0.1f, 0.2f}, 0).size(), 2u) << "width 0 counts as 1";

  std::vector<float> b;
  // 16384 / 32768 = 0.5 for the first frame. The second is (32767 - 32768) / 2 / 32768, about
  // -0.0000153, which shows that both ends of the 16-bit range use the same divisor.
  mix_down(b, std::vector<std::int16_t>{16384, 16384, 32767, -32768}, 2);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_FLOAT_EQ(b[0], 0.5f);
  EXPECT_NEAR(b[1], -0.0000153, 1e-7);
}

// Collects log lines without a lock; the logging these tests expect happens on the test's own
// thread.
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
  // Starts from the fake's default script and applies one change, so a case fails for that reason
  // alone.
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
    // A null sink will do, since no case gets as far as delivering audio.
    auto capture = SystemAudioCapture::open(*host, nullptr, real_clock(), logged.log());
    ASSERT_FALSE(capture) << c.what;
    EXPECT_EQ(capture.error(), c.error) << c.what;
    EXPECT_FALSE(host->loopback_live()) << c.what << ": nothing stays open";
    // These failures are reported through the returned error alone; the success line must not
    // appear before the stream has started.
    EXPECT_TRUE(logged.lines.empty()) << c.what;
  }
}

TEST(SystemAudioCapture, HandsItsAudioOnAt16kHzOnItsCaptureThread) {
  auto host = std::make_shared<FakeAudioHost>();
  Logged logged;
  Collected got;
  auto capture = SystemAudioCapture::open(*host, got.sink(), real_clock(), logged.log());
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_EQ(logged.lines,
            std::vector<std::string>{"[call-audio] loopback open (48000 Hz, 2 ch, F32)"});
  (*capture)->wait_idle();
  EXPECT_TRUE(got.take_out().empty()) << "nothing captured is not an error";

  // One second of a 48 kHz stereo tone in 10 ms deliveries.
  std::vector<float> block(960);
  std::size_t t = 0;
  for (int d = 0; d < 100; ++d) {
    // t runs on across deliveries, so the tone has no phase jump at block borders.
    for (std::size_t i = 0; i < 480; ++i, ++t) {
      float v = 0.5f * std::sin(2 * 3.14159265f * 440.0f * static_cast<float>(t) / 48000.0f);
      block[2 * i] = block[2 * i + 1] = v;
    }
    host->deliver_loopback_f32(block);
  }
  (*capture)->wait_idle();
  // 48000 / 3 = 16000; the slack of 64 samples avoids tying the test to the resampler's exact
  // count.
  EXPECT_NEAR(static_cast<double>(got.take_out().size()), 16000.0, 64.0);
  {
    // Locked only now, in its own block: take_out locks the same mutex, which must not be locked
    // twice by one thread.
    std::lock_guard lock(got.mu);
    EXPECT_EQ(got.calls.size(), 100u) << "each delivery is one buffer";
    EXPECT_EQ(got.mono.size(), 48000u) << "the mix at the device rate";
  }

  host->report_loopback_error("device unplugged");
  EXPECT_EQ(logged.lines.back(), "[call-audio] loopback stream error: device unplugged");
  // Result's arrow reaches the unique_ptr, so this destroys the capture and with it the stream.
  capture->reset();
  EXPECT_FALSE(host->loopback_live()) << "dropping the capture stops the stream";
}

TEST(SystemAudioCapture, SixteenBitOutput) {
  FakeAudioHost::Script s;
  // The sink's rate is 16000 Hz as well, so the sample values can be checked without any
  // resampling effect.
  s.output_config = InputConfig{16000, 2, SampleFormat::I16};
  auto host = std::make_shared<FakeAudioHost>(s);
  Logged logged;
  Collected got;
  auto capture = SystemAudioCapture::open(*host, got.sink(), real_clock(), logged.log());
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_EQ(logged.lines.back(), "[call-audio] loopback open (16000 Hz, 2 ch, I16)");
  // 3200 samples are 1600 stereo frames, 100 ms at 16000 Hz.
  std::vector<std::int16_t> frames(3200, 16384);
  host->deliver_loopback({SampleFormat::I16, frames.data(), frames.size()});
  // A delivery in another format than the stream's is not taken.
  std::vector<float> f32(3200, 0.9f);
  // MonoCapture itself would accept F32; the filter set up in open refuses it. Had it passed, the
  // output would hold 3200 samples instead of 1600.
  host->deliver_loopback({SampleFormat::F32, f32.data(), f32.size()});
  (*capture)->wait_idle();
  auto out = got.take_out();
  ASSERT_EQ(out.size(), 1600u) << "equal rates copy";
  EXPECT_FLOAT_EQ(out[100], 0.5f);
}

// Uses MonoCapture directly, without a host or stream, by calling its data callback as a backend
// would.
TEST(CallMicrophone, RingCallbackMixesOnTheCaptureThreadAndErrorsLog) {
  Collected got;
  MonoCapture capture("test-ring", InputConfig{48000, 2, SampleFormat::F32}, real_clock(),
                      got.sink());
  auto on_data = capture.callback();
  std::vector<float> in{0.5f, 0.1f, -0.2f, -0.4f};
  on_data({SampleFormat::F32, in.data(), in.size()});
  // Without this wait the check below could run before the capture thread has called the sink.
  capture.wait_idle();
  {
    std::lock_guard lock(got.mu);
    ASSERT_EQ(got.mono.size(), 2u);
    EXPECT_FLOAT_EQ(got.mono[0], 0.3f);
  }
  capture.finish();
  // The callback shares ownership of the ring, so calling it after the finish is allowed; the push
  // is refused and counted.
  on_data({SampleFormat::F32, in.data(), in.size()});
  EXPECT_EQ(capture.dropped_buffers(), 1u) << "after the finish a delivery is dropped, not run";
  Logged logged;
  call_mic_error_callback(logged.log())("gone");
  EXPECT_EQ(logged.lines, std::vector<std::string>{"[interview] mic stream error: gone"});
}

}  // namespace
}  // namespace tv::call
