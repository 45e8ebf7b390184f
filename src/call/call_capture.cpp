/*
 * Runs a call's two capture threads, microphone and system audio, each with its own
 * CallSidePipeline. Audio arrives in on_buffer, collects in pending_ and leaves through hand_over
 * in fixed chunks for the meter, the recorded track and the transcription queue; the system side
 * also feeds the voice ring. The microphone thread reports whether it opened, and the system audio
 * thread waits a limited time for that verdict before opening its own source. Both then stay in
 * watch_for_the_end until capture_stop is set, end their source, and only after that call finish,
 * which pads the track up to the stop.
 */
#include "call/call_capture.h"

#include "call/call_events.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <thread>

#include "audio/resampler.h"
#include "call/system_audio_capture.h"
#include "config/event_payloads.h"
#include "runtime/assign_or_return.h"
#include "runtime/threads.h"

namespace tv::call {
namespace {

void emit_error(const CallApp& app, std::string_view text) {
  app.emit_event(kInterviewErrorEvent, std::string(text));
}
void emit_status(const CallApp& app, std::string_view text) {
  app.emit_event(kInterviewStatusEvent, std::string(text));
}

// Adds nothing to the capture but ownership: resetting the source destroys the capture, which is
// how the system audio thread ends its audio.
class CaptureSource : public SystemAudioSource {
 public:
  explicit CaptureSource(std::unique_ptr<SystemAudioCapture> c) : c_(std::move(c)) {}

 private:
  std::unique_ptr<SystemAudioCapture> c_;
};

bool all_zero(std::span<const float> v) {
  for (float s : v)
    if (!(s == 0.0f)) return false;  // NaN is not zero; -0 is
  return true;
}

// Waits until the call stops. A side that had audio and then none for
// more than 3 s is told to the pages (and logged) as missing, and as back
// when its audio returns. A closed queue no longer ends the capture: the
// track records the whole call whether or not the transcription listens.
void watch_for_the_end(const CallCaptureContext& ctx, const CallSidePipeline& pipeline,
                       SpeakerSide side) {
  const CallApp& app = ctx.app;
  const Clock& clock = *app.clock;
  const bool mic = side == SpeakerSide::You;
  const char* label = mic ? "mic" : "system audio";
  bool missing = false;
  std::optional<SteadyTime> missing_since;
  while (!ctx.capture_stop->load(std::memory_order_relaxed)) {
    // The sleep gets an empty stop token, so a stop is noticed only when the current pass is over.
    clock.sleep_for(kCapturePass, {});
    const std::optional<SteadyTime> last = pipeline.last_audio();
    // A side that has never given audio is not reported as missing here.
    if (!last) continue;
    const SteadyTime now = clock.now();
    if (!missing && now - *last > kAudioMissingAfter) {
      missing = true;
      // Counted from the last audio, not from when its absence was noticed: audio last heard at
      // 10.0 s, missed at 13.1 s and back at 15.0 s is logged as 5.0s.
      missing_since = *last;
      app.write_log(std::string("[interview] ") + label + " has given no audio for 3s");
      emit_status(app, mic ? kMicMissingStatus : kCallAudioMissingStatus);
    } else if (missing && *last > *missing_since) {
      missing = false;
      char line[96];
      std::snprintf(line, sizeof line, "[interview] %s back after %.1fs without audio", label,
                    std::chrono::duration<double>(*last - *missing_since).count());
      app.write_log(line);
      emit_status(app, mic ? kMicBackStatus : kCallAudioBackStatus);
    }
  }
}

// At least 1, because 0 in last_audio_ns_ means that no audio has come yet; a buffer stamped at or
// before the call's start still counts as heard.
std::int64_t call_ns(SteadyTime at, SteadyTime start) {
  return std::max<std::int64_t>(
      1, std::chrono::duration_cast<std::chrono::nanoseconds>(at - start).count());
}

}  // namespace

std::pair<MicReadySender, std::shared_ptr<Channel<bool>>> make_mic_ready() {
  // One slot is enough, since the microphone thread sends at most one verdict.
  auto c = std::make_shared<Channel<bool>>(1);
  return {MicReadySender(c), c};
}

CallAudioInputs host_call_audio_inputs(std::shared_ptr<port::AudioHost> host, LogLine log) {
  CallAudioInputs in;
  in.host = host;
  // The function shares ownership of the host, so the host lives as long as the function does. A
  // null host is reported when the audio is opened, not here.
  in.open_system_audio =
      [host, log](MonoSink sink, const Clock& clock) -> Result<std::unique_ptr<SystemAudioSource>> {
    if (!host) return err("no sound system");
    TV_ASSIGN_OR_RETURN(auto capture, SystemAudioCapture::open(*host, std::move(sink), clock, log));
    return std::unique_ptr<SystemAudioSource>(new CaptureSource(std::move(capture)));
  };
  return in;
}

std::uint64_t first_chunk_position(std::chrono::nanoseconds elapsed, std::size_t samples) {
  if (elapsed.count() <= 0) return 0;
  const auto ns = static_cast<std::uint64_t>(elapsed.count());
  // Whole seconds and the remainder are converted apart, because nanoseconds times 16000 would
  // overflow 64 bits after about 13 days. For 2.5 s this gives 32000 + 8000 = 40000.
  const std::uint64_t at = ns / 1'000'000'000 * 16000 + ns % 1'000'000'000 * 16000 / 1'000'000'000;
  // The elapsed time marks the end of the samples, so their count is taken off to get the first
  // one: 40000 with a chunk of 1600 gives 38400. A chunk reaching back before the start is placed
  // at 0.
  return at > samples ? at - samples : 0;
}

CallSidePipeline::CallSidePipeline(CallCaptureContext& ctx, SpeakerSide side)
    : ctx_(ctx),
      side_(side),
      meter_(new_call_level_meter(side == SpeakerSide::You, *ctx.app.clock)) {
  pending_.reserve(kChunkSamples * 2);
}

std::optional<SteadyTime> CallSidePipeline::last_audio() const {
  // Relaxed is enough: the watching thread needs only this one value, and no other data is read on
  // the strength of it.
  const std::int64_t ns = last_audio_ns_.load(std::memory_order_relaxed);
  if (ns == 0) return std::nullopt;
  return ctx_.start_instant + std::chrono::nanoseconds(ns);
}

void CallSidePipeline::on_buffer(std::span<const float> device_mono,
                                 std::span<const float> mono_16k, SteadyTime at) {
  if (device_mono.empty() && mono_16k.empty()) {
    // A gap: the audio resumes at `at`. Only once the side's place on the
    // call's timeline is known (its first chunk).
    if (first_) return;
    // With 0 samples to take off, this is the place of `at` itself, since here it marks where
    // audio resumes and not the end of a buffer.
    const std::uint64_t resume = first_chunk_position(at - ctx_.start_instant, 0);
    const std::uint64_t heard = position_ + pending_.size();
    // The samples already placed or pending reach this far, so added silence would push the track
    // ahead of the clock. Otherwise, with 32400 heard and a resume at 40000, 7600 zeros are added.
    if (resume <= heard) return;
    char line[96];
    std::snprintf(line, sizeof line, "[interview] %s: %.2fs without audio kept as silence",
                  side_ == SpeakerSide::You ? "mic" : "system audio",
                  static_cast<double>(resume - heard) / 16000.0);
    ctx_.app.write_log(line);
    fill_silence(resume - heard, at);
    return;
  }
  last_audio_ns_.store(call_ns(at, ctx_.start_instant), std::memory_order_relaxed);
  // The separate load and store, like pending_ below, need on_buffer to run on one thread at a
  // time. The atomic is there for readers on other threads.
  float peak = peak_.load(std::memory_order_relaxed);
  // This peak is taken at the device's own rate, before resampling, while the meter in hand_over
  // sees the 16 kHz samples.
  for (float s : device_mono)
    if (!std::isnan(s)) peak = std::max(peak, std::fabs(s));
  peak_.store(peak, std::memory_order_relaxed);
  // Buffers need not match the chunk size: what doesn't fill a chunk waits here for the next
  // buffer, and a long buffer can give several chunks.
  pending_.insert(pending_.end(), mono_16k.begin(), mono_16k.end());
  while (pending_.size() >= kChunkSamples) hand_over(at, false);
}

// Adds zeros behind what is pending and hands over each chunk as it fills. With chunks of 1600,
// 400 pending and 7600 to add, 1200 zeros complete the first chunk and four more chunks take the
// other 6400. Zeros that don't fill a chunk stay pending and go out with the audio that follows.
void CallSidePipeline::fill_silence(std::uint64_t samples, SteadyTime at) {
  while (samples > 0) {
    // The min keeps the unsigned subtraction from wrapping if more than a chunk is pending; the
    // room is then 0 and the loop only hands over.
    const std::uint64_t room = kChunkSamples - std::min(pending_.size(), kChunkSamples);
    const std::uint64_t take = std::min(samples, room);
    pending_.insert(pending_.end(), take, 0.0f);
    samples -= take;
    if (pending_.size() >= kChunkSamples) hand_over(at, true);
  }
}

// Call it only once the source has stopped feeding on_buffer: both use pending_ and position_
// without a lock.
void CallSidePipeline::finish(SteadyTime now) {
  // Without a first chunk the side has no place on the timeline, so nothing is written, not even
  // silence.
  if (first_ || !ctx_.recording) return;
  // What is left below a chunk goes first, then silence up to now.
  const std::uint64_t until = first_chunk_position(now - ctx_.start_instant, 0);
  std::vector<float> tail(pending_.begin(), pending_.end());
  pending_.clear();
  std::uint64_t at = position_;
  if (!tail.empty()) {
    ctx_.recording->write_track(side_, tail);
    at += tail.size();
  }
  const std::vector<float> zeros(kChunkSamples, 0.0f);
  // From 40600 up to 44000 this writes 1600, 1600 and 200 zeros. If the track already reaches past
  // `until`, nothing is added and nothing is cut.
  while (at < until) {
    const std::uint64_t take = std::min<std::uint64_t>(until - at, kChunkSamples);
    ctx_.recording->write_track(side_, std::span<const float>(zeros.data(), take));
    at += take;
  }
  position_ = at;
}

// Takes exactly one chunk off the front of pending_, so the caller must have checked that a full
// one is there.
void CallSidePipeline::hand_over(SteadyTime at, bool gap) {
  std::vector<float> chunk(pending_.begin(), pending_.begin() + kChunkSamples);
  pending_.erase(pending_.begin(), pending_.begin() + kChunkSamples);
  const CallApp& app = ctx_.app;
  if (gap) {
    // Silence that stands in for lost audio: only the track keeps time
    // with it; the transcription's channel keeps itself alive meanwhile.
    if (ctx_.recording) ctx_.recording->write_track(side_, chunk);
    // The position moves on for silence too, so the times of later chunks still match their place
    // in the track.
    position_ += kChunkSamples;
    return;
  }
  if (side_ == SpeakerSide::You) {
    silent_run_ = all_zero(chunk) ? silent_run_ + 1 : 0;
    // The equality picks out one chunk of a run and the flag covers later runs, so the message
    // comes once per pipeline. Gap silence returned above and never counts towards the run.
    if (silent_run_ == kSilentChunksReported && !silence_reported_) {
      app.write_log("[interview] mic gives pure silence (blocked, muted or not connected)");
      emit_error(app, kMicrophoneSilent);
      silence_reported_ = true;
    }
  }
  // The first chunk's place comes from the clock, the rest follow on.
  if (first_) position_ = first_chunk_position(at - ctx_.start_instant, chunk.size());
  // The meter, the track and the voice ring must read the chunk before it is moved into the queue
  // below.
  emit_call_level(meter_, app, *ctx_.sounds, chunk);
  if (ctx_.recording) ctx_.recording->write_track(side_, chunk);
  // At 16 kHz a millisecond is 16 samples: position 38400 is 2400 ms.
  const std::uint64_t ms = position_ / 16;
  if (side_ == SpeakerSide::Them && ctx_.voice) ctx_.voice->write_voice_ring(ms, chunk);
  if (!closed_.load(std::memory_order_relaxed) &&
      !feed_channel_audio(ctx_.audio, CallAudioChunk{std::move(chunk), ms}, skipped_,
                          side_ == SpeakerSide::You ? "mic" : "call", app.log)) {
    // Remembered so that later chunks skip the queue and the line below is written once; the track
    // goes on as before.
    closed_.store(true);
    app.write_log(std::string("[interview] ") +
                  (side_ == SpeakerSide::You ? "mic" : "system audio") +
                  ": the transcription takes no more audio; still recording");
  }
  position_ += kChunkSamples;
  first_ = false;
}

void run_call_mic_thread(CallCaptureContext ctx) {
  const CallApp& app = ctx.app;
  const Clock& clock = *app.clock;
  std::unique_ptr<port::InputDevice> device =
      ctx.inputs.host ? ctx.inputs.host->default_input_device() : nullptr;
  if (!device) {
    // An early false spares the system audio thread the rest of its wait.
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
  const port::InputConfig want{rate, channels, port::SampleFormat::F32,
                               port::StreamUse::CallMicrophone};
  // Declared before the capture, whose sink holds a reference to it: locals are destroyed in
  // reverse order, so the pipeline outlives the capture on every return.
  CallSidePipeline pipeline(ctx, SpeakerSide::You);
  std::unique_ptr<MonoCapture> capture;
  try {
    capture = std::make_unique<MonoCapture>(
        "call-mic-ring", want, clock,
        [&pipeline](std::span<const float> mono, std::span<const float> out, SteadyTime at) {
          pipeline.on_buffer(mono, out, at);
        });
  } catch (const std::system_error& e) {
    ctx.mic_ready_sender.send(false);
    app.write_log(std::string("[interview] mic: couldn't start the capture thread (") + e.what() +
                  ")");
    emit_error(app, kMicrophoneWontOpen);
    return;
  }
  // The microphone is taken as f32 only.
  port::InputDataCallback ring = capture->callback();
  auto stream = device->build_input_stream(
      want,
      [ring](const port::InputBuffer& b) {
        // A buffer in another format is dropped rather than read as floats.
        if (b.format == port::SampleFormat::F32) ring(b);
      },
      call_mic_error_callback(app.log));
  if (!stream) {
    ctx.mic_ready_sender.send(false);
    app.write_log("[interview] mic: couldn't open the input " + format);
    emit_error(app, kMicrophoneWontOpen);
    return;
  }
  (*stream)->set_notice_callback(stream_notice_logger("[interview] mic", app.log));
  (void)(*stream)->play();
  // Sent only once the stream is built; the system audio thread can now go on to open its source.
  ctx.mic_ready_sender.send(true);
  app.write_log("[interview] mic open " + format);
  const SteadyTime opened = clock.now();

  watch_for_the_end(ctx, pipeline, SpeakerSide::You);
  (void)(*stream)->pause();
  // The capture has to be finished before the pipeline, because its sink would otherwise still be
  // adding to pending_ while the tail is written.
  capture->finish();
  pipeline.finish(clock.now());
  app.write_log("[interview] mic capture ends: the call stopped");
  char line[96];
  const double secs = std::chrono::duration<double>(clock.now() - opened).count();
  std::snprintf(line, sizeof line, "[interview] mic stopped after %.1fs (peak %.4f)", secs,
                static_cast<double>(pipeline.peak()));
  app.write_log(line);
  // Releases the stream while the capture behind its callback still exists.
  stream->reset();
}

void run_call_system_audio_thread(CallCaptureContext ctx) {
  const CallApp& app = ctx.app;
  const Clock& clock = *app.clock;
  // Three outcomes: true for an open microphone, false for a reported failure, and empty when no
  // verdict was received or there is no channel to wait on. None of them ends this thread; the
  // other side is captured regardless.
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
  // Shared with the waiter thread, which reads it after its sleep to learn whether the open has
  // returned.
  auto opened = std::make_shared<std::atomic<bool>>(false);
  // The waiter lives 700 ms; it is asked to end early only when this
  // thread returns, by which time the open has returned and the waiter has
  // nothing left to say.
  std::jthread waiter;
  try {
    waiter = spawn_named("call-open-wait", [app, opened](std::stop_token stop) {
      if (!app.clock->sleep_for(kPermissionWait, stop)) return;
      if (!opened->load()) emit_status(app, "waiting-for-permission");
    });
  } catch (const std::system_error& e) {
    // Losing the waiter costs only the permission hint, so the open goes ahead without it.
    app.write_log(std::string("[interview] system audio: no thread to report a slow open (") +
                  e.what() + ")");
  }
  // Declared before the source so that it outlives it: the sink given to the source refers to this
  // pipeline.
  CallSidePipeline pipeline(ctx, SpeakerSide::Them);
  MonoSink sink = [&pipeline](std::span<const float> mono, std::span<const float> out,
                              SteadyTime at) { pipeline.on_buffer(mono, out, at); };
  auto source = ctx.inputs.open_system_audio
                    ? ctx.inputs.open_system_audio(std::move(sink), clock)
                    : Result<std::unique_ptr<SystemAudioSource>>(err("no sound system"));
  // Set before the result is looked at, so a failed open also keeps the waiter from asking for
  // permission.
  opened->exchange(true);
  if (!source) {
    app.write_log("[interview] system audio: " + source.error());
    emit_error(app, "Can't hear the other side: " + source.error());
    return;
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - open_start);
  app.write_log("[interview] system audio ready after " + std::to_string(took.count()) + "ms");
  emit_status(app, "listening");

  watch_for_the_end(ctx, pipeline, SpeakerSide::Them);
  source->reset();  // the sink is done after this
  pipeline.finish(clock.now());
  char line[96];
  // Counted from before the open, so it includes the time the open took, unlike the microphone's
  // figure.
  std::snprintf(line, sizeof line, "[interview] system audio stopped after %.1fs: the call stopped",
                std::chrono::duration<double>(clock.now() - open_start).count());
  app.write_log(line);
}

}  // namespace tv::call
