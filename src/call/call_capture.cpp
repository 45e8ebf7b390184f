#include "call/call_capture.h"

#include "call/call_events.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <thread>

#include "audio/resampler.h"
#include "call/system_audio_capture.h"
#include "config/event_payloads.h"
#include "runtime/threads.h"

namespace tv::call {
namespace {

void emit_error(const CallApp& app, std::string_view text) {
  app.emit_event(kInterviewErrorEvent, std::string(text));
}
void emit_status(const CallApp& app, std::string_view text) {
  app.emit_event(kInterviewStatusEvent, std::string(text));
}

class CaptureSource : public SystemAudioSource {
 public:
  explicit CaptureSource(std::unique_ptr<SystemAudioCapture> c) : c_(std::move(c)) {}
  std::vector<float> drain() override { return c_->drain(); }

 private:
  std::unique_ptr<SystemAudioCapture> c_;
};

// The chunk position of one side: from the clock on the first pass, then
// following on from the samples already handed over.
struct PassPosition {
  std::uint64_t position = 0;
  bool first = true;
};

// One pass after the samples are at 16 kHz: level, track, voice ring, feed.
// False when the queue is closed.
bool hand_over(CallCaptureContext& ctx, CallLevelMeter& meter, PassPosition& pos,
               std::uint64_t& skipped, std::vector<float> samples, std::chrono::nanoseconds elapsed,
               SpeakerSide side) {
  if (pos.first) pos.position = first_chunk_position(elapsed, samples.size());
  emit_call_level(meter, ctx.app, *ctx.sounds, samples);
  if (ctx.recording) ctx.recording->write_track(side, samples);
  const std::uint64_t ms = pos.position / 16;
  if (side == SpeakerSide::Them && ctx.voice) ctx.voice->write_voice_ring(ms, samples);
  const std::size_t n = samples.size();
  if (!feed_channel_audio(ctx.audio, CallAudioChunk{std::move(samples), ms}, skipped,
                          side == SpeakerSide::You ? "mic" : "call", ctx.app.log))
    return false;
  pos.position += n;
  pos.first = false;
  return true;
}

bool all_zero(const std::vector<float>& v) {
  for (float s : v)
    if (!(s == 0.0f)) return false;  // NaN is not zero; -0 is
  return true;
}

}  // namespace

std::pair<MicReadySender, std::shared_ptr<Channel<bool>>> make_mic_ready() {
  auto c = std::make_shared<Channel<bool>>(1);
  return {MicReadySender(c), c};
}

CallAudioInputs host_call_audio_inputs(std::shared_ptr<port::AudioHost> host, LogLine log) {
  CallAudioInputs in;
  in.host = host;
  in.open_system_audio = [host, log]() -> Result<std::unique_ptr<SystemAudioSource>> {
    if (!host) return err("no sound system");
    auto capture = SystemAudioCapture::open(*host, log);
    if (!capture) return std::move(capture).take_error();
    return std::unique_ptr<SystemAudioSource>(new CaptureSource(std::move(*capture)));
  };
  return in;
}

std::uint64_t first_chunk_position(std::chrono::nanoseconds elapsed, std::size_t samples) {
  if (elapsed.count() <= 0) return 0;
  const auto ns = static_cast<std::uint64_t>(elapsed.count());
  const std::uint64_t at = ns / 1'000'000'000 * 16000 + ns % 1'000'000'000 * 16000 / 1'000'000'000;
  return at > samples ? at - samples : 0;
}

void run_call_mic_thread(CallCaptureContext ctx) {
  const CallApp& app = ctx.app;
  const Clock& clock = *app.clock;
  std::unique_ptr<port::InputDevice> device =
      ctx.inputs.host ? ctx.inputs.host->default_input_device() : nullptr;
  if (!device) {
    ctx.mic_ready_sender.send(false);
    emit_error(app, kNoMicrophone);
    return;
  }
  auto config = device->default_input_config();
  if (!config) return;
  const std::uint32_t rate = config->sample_rate;
  const std::uint16_t channels = config->channels;
  const std::string format =
      "(" + std::to_string(rate) + " Hz, " + std::to_string(channels) + " ch)";
  auto buffer = std::make_shared<SharedSampleBuffer>();
  port::InputConfig want{rate, channels, port::SampleFormat::F32};
  auto stream = device->build_input_stream(
      want, call_mic_sample_callback(buffer, channels == 0 ? 1 : channels),
      call_mic_error_callback(app.log));
  if (!stream) {
    ctx.mic_ready_sender.send(false);
    app.write_log("[interview] mic: couldn't open the input " + format);
    emit_error(app, kMicrophoneWontOpen);
    return;
  }
  (void)(*stream)->play();
  ctx.mic_ready_sender.send(true);
  app.write_log("[interview] mic open " + format);
  const SteadyTime opened = clock.now();
  CallLevelMeter meter = new_call_level_meter(true, clock);
  Resampler resampler = new_resampler(rate, 16000);

  float peak = 0;
  std::uint32_t silent_run = 0;
  bool silence_reported = false;
  PassPosition pos;
  std::uint64_t skipped = 0;
  while (!ctx.capture_stop->load(std::memory_order_relaxed)) {
    clock.sleep_for(kCapturePass, {});
    std::vector<float> take;
    {
      std::lock_guard lock(buffer->mu);
      take.swap(buffer->samples);
    }
    if (!take.empty()) {
      for (float s : take)
        if (!std::isnan(s)) peak = std::max(peak, std::fabs(s));
      silent_run = all_zero(take) ? silent_run + 1 : 0;
    }
    if (silent_run == kSilentPassesReported && !silence_reported) {
      app.write_log("[interview] mic gives pure silence (blocked, muted or not connected)");
      emit_error(app, kMicrophoneSilent);
      silence_reported = true;
    }
    const auto elapsed = clock.now() - ctx.start_instant;
    std::vector<float> samples = resample_chunk(resampler, take);
    if (!hand_over(ctx, meter, pos, skipped, std::move(samples), elapsed, SpeakerSide::You)) break;
  }
  (void)(*stream)->pause();
  char line[96];
  const double secs = std::chrono::duration<double>(clock.now() - opened).count();
  std::snprintf(line, sizeof line, "[interview] mic stopped after %.1fs (peak %.4f)", secs,
                static_cast<double>(peak));
  app.write_log(line);
  stream->reset();
}

void run_call_system_audio_thread(CallCaptureContext ctx) {
  const CallApp& app = ctx.app;
  const Clock& clock = *app.clock;
  std::optional<bool> verdict;
  if (ctx.mic_ready) verdict = ctx.mic_ready->recv_until(clock.now() + kMicVerdictWait, {}, clock);
  ctx.mic_ready.reset();  // a verdict after the wait is never read
  if (!verdict) {
    app.write_log("[interview] mic didn't open within 3s; listening to system audio only");
    emit_error(app, kMicrophoneDidntStart);
  } else if (!*verdict) {
    app.write_log("[interview] mic failed; listening to system audio only");
  }

  const SteadyTime open_start = clock.now();
  auto opened = std::make_shared<std::atomic<bool>>(false);
  // The waiter lives 700 ms; it is asked to end early only when this
  // thread returns, by which time the open has returned and the waiter has
  // nothing left to say.
  std::jthread waiter([app, opened](std::stop_token stop) {
    if (!app.clock->sleep_for(kPermissionWait, stop)) return;
    if (!opened->load()) emit_status(app, "waiting-for-permission");
  });
  auto source = ctx.inputs.open_system_audio
                    ? ctx.inputs.open_system_audio()
                    : Result<std::unique_ptr<SystemAudioSource>>(err("no sound system"));
  opened->exchange(true);
  if (!source) {
    app.write_log("[interview] system audio: " + source.error());
    emit_error(app, "Can't hear the other side: " + source.error());
    return;
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - open_start);
  app.write_log("[interview] system audio ready after " + std::to_string(took.count()) + "ms");
  emit_status(app, "listening");

  CallLevelMeter meter = new_call_level_meter(false, clock);
  PassPosition pos;
  std::uint64_t skipped = 0;
  while (!ctx.capture_stop->load(std::memory_order_relaxed)) {
    clock.sleep_for(kCapturePass, {});
    std::vector<float> samples = (*source)->drain();
    const auto elapsed = clock.now() - ctx.start_instant;
    if (!hand_over(ctx, meter, pos, skipped, std::move(samples), elapsed, SpeakerSide::Them)) break;
  }
  source->reset();
}

}  // namespace tv::call
