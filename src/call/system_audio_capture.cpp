/*
 * Carries audio from a stream's callback to a side's sink through a ring and its capture thread.
 * MonoCapture's callback stamps a delivery, converts 16-bit samples to float and pushes it; the
 * capture thread then runs Shared::run, which mixes, resamples and calls the sink.
 * SystemAudioCapture puts a loopback stream in front of one MonoCapture. Order matters at both
 * ends: the capture thread exists before the stream is built, and the stream is released before
 * the ring is finished.
 */
#include "call/system_audio_capture.h"

#include <algorithm>
#include <optional>

#include "audio/downmix.h"

namespace tv::call {

namespace {

template <class T>
void mix(std::vector<float>& out, std::span<const T> samples, std::uint16_t frame_width) {
  audio::MonoFrames<T> frames(samples, frame_width == 0 ? 1 : frame_width);
  while (auto v = frames.next()) out.push_back(*v);
}

// Room in the ring for 2 s of the device's samples: the capture thread has
// that long to catch up before buffers are dropped.
std::size_t ring_samples(const port::InputConfig& config) {
  // A channel count of 0 is treated as 1, here and wherever a width is derived, so that the sizes
  // stay usable.
  const std::size_t width = config.channels == 0 ? 1 : config.channels;
  // 48000 Hz stereo gives 48000 * 2 * 2 = 192000 samples; very low rates get the floor of 8192.
  // The rate is widened to size_t before the multiplication.
  return std::max<std::size_t>(std::size_t{config.sample_rate} * width * 2, 8192);
}
constexpr std::size_t kRingBuffers = 4096;

// Woken once per 100 ms of audio, a chunk's worth, as often as a chunk is
// handed on: a 10 ms delivery costs no wake-up of its own.
std::size_t wake_samples(const port::InputConfig& config) {
  const std::size_t width = config.channels == 0 ? 1 : config.channels;
  // 48000 Hz stereo gives 9600 samples, which is ten 10 ms deliveries of 960.
  return std::size_t{config.sample_rate} * width / 10;
}

}  // namespace

void mix_down(std::vector<float>& out, std::span<const float> samples, std::uint16_t frame_width) {
  mix(out, samples, frame_width);
}

void mix_down(std::vector<float>& out, std::span<const std::int16_t> samples,
              std::uint16_t frame_width) {
  mix(out, samples, frame_width);
}

// State shared by the owner and the callbacks handed out. The members split by thread: the
// resampler and mono belong to the capture thread, converted and gaps to the stream's callback, so
// neither pair needs a lock as long as one stream at a time uses the callback. ring is declared
// last and therefore destroyed first, while the sink and resampler its thread uses still exist.
struct MonoCapture::Shared {
  const Clock* clock;
  std::uint16_t width;
  port::SampleFormat format;
  Resampler resampler;
  MonoSink sink;
  std::vector<float> mono;             // the capture thread's
  std::vector<float> converted;        // the callback's: 16-bit deliveries as f32
  std::optional<StreamGapWatch> gaps;  // the callback's
  std::unique_ptr<CaptureThread> ring;

  // The capture thread's stages for one buffer.
  void run(std::span<const float> interleaved, SteadyTime at) {
    // clear keeps the capacity, so buffers of a steady size reuse the same memory.
    mono.clear();
    mix_down(mono, interleaved, width);
    const std::vector<float> out = resample_chunk(resampler, mono);
    // An empty sink is allowed: the stages run and their result is discarded.
    if (sink) sink(mono, out, at);
  }
};

MonoCapture::MonoCapture(std::string name, const port::InputConfig& config, const Clock& clock,
                         MonoSink sink)
    : shared_(std::make_shared<Shared>()) {
  // Kept as a pointer, so the clock must outlive not just this object but every copy of the
  // callback.
  shared_->clock = &clock;
  shared_->width = config.channels == 0 ? 1 : config.channels;
  shared_->format = config.format;
  shared_->resampler = new_resampler(config.sample_rate, 16000);
  shared_->sink = std::move(sink);
  shared_->gaps.emplace(config.sample_rate, shared_->width);
  // The ring's functions hold a plain pointer because Shared owns the ring; a shared_ptr here
  // would form a cycle and Shared would never be freed. The ring is created last, when the fields
  // its thread reads are set.
  Shared* s = shared_.get();
  shared_->ring = std::make_unique<CaptureThread>(
      std::move(name), ring_samples(config), kRingBuffers, wake_samples(config),
      [s](std::span<const float> samples, SteadyTime at) { s->run(samples, at); },
      std::function<void()>{},
      [s](SteadyTime resumed_at) {
        if (s->sink) s->sink({}, {}, resumed_at);  // both spans empty: a gap
      });
}

MonoCapture::~MonoCapture() { finish(); }

port::InputDataCallback MonoCapture::callback() const {
  return [shared = shared_](const port::InputBuffer& b) {
    // An empty delivery must stop here: an empty buffer is how a gap is told to the sink.
    if (!b.data || b.samples == 0) return;
    // The backend's capture time where it gives one; a gap in it goes
    // ahead of the buffer as an empty one.
    const bool stamped = b.captured_at != SteadyTime{};
    // A default-constructed captured_at means the backend gave no time. The clock's reading then
    // stands in, and no gap is looked for, since that reading tells when the callback ran and not
    // when the sound was captured.
    const SteadyTime at = stamped ? b.captured_at : shared->clock->now();
    if (stamped)
      if (auto resumed = shared->gaps->gap_before(b.samples, at))
        (void)shared->ring->push_gap(*resumed);
    if (b.format == port::SampleFormat::F32) {
      (void)shared->ring->push({static_cast<const float*>(b.data), b.samples}, at);
    } else if (b.format == port::SampleFormat::I16) {
      const auto* p = static_cast<const std::int16_t*>(b.data);
      // The ring takes floats, so 16-bit samples are converted here, 16384 becoming 0.5. The
      // vector is kept between deliveries to avoid allocating on the stream's thread once it has
      // grown. Formats other than F32 and I16 fall through and are ignored.
      shared->converted.resize(b.samples);
      for (std::size_t i = 0; i < b.samples; ++i) shared->converted[i] = audio::sample_value(p[i]);
      (void)shared->ring->push(shared->converted, at);
    }
  };
}

void MonoCapture::wait_idle() { shared_->ring->wait_idle(); }

void MonoCapture::finish() { shared_->ring->finish(); }

std::uint64_t MonoCapture::dropped_buffers() const { return shared_->ring->dropped_buffers(); }

// Works through device, format, capture thread, stream and start, returning a sentence for the
// first step that fails. The local stream is declared after the local capture, so on a failed
// start the stream goes first and the capture's destructor then ends the thread.
Result<std::unique_ptr<SystemAudioCapture>> SystemAudioCapture::open(port::AudioHost& host,
                                                                     MonoSink sink,
                                                                     const Clock& clock,
                                                                     LogLine log) {
  auto device = host.default_output_device();
  if (!device)
    return err(
        "no sound output device — plug in speakers or headphones, or turn one on in Sound "
        "settings");
  auto config = device->default_output_config();
  if (!config) return err("the sound output can't be read (" + config.error() + ")");
  const auto format = config->format;
  if (format != port::SampleFormat::F32 && format != port::SampleFormat::I16)
    return err(std::string("unsupported output sample format ") + port::sample_format_name(format));

  std::unique_ptr<MonoCapture> capture;
  try {
    capture = std::make_unique<MonoCapture>("call-audio-ring", *config, clock, std::move(sink));
  } catch (const std::system_error& e) {
    // The system's reason goes to the log; the sentence for the page stays general.
    log(std::string("[call-audio] could not start the capture thread (") + e.what() + ")");
    return err("couldn't start listening to the sound output (no thread)");
  }
  // Only deliveries in the format the stream was opened with are taken.
  port::InputDataCallback ring = capture->callback();
  port::InputDataCallback on_data = [ring, format](const port::InputBuffer& b) {
    if (b.format == format) ring(b);
  };
  port::InputErrorCallback on_error = [log](const std::string& e) {
    log("[call-audio] loopback stream error: " + e);
  };
  // The device's own rate, channels and format are requested unchanged, because the ring and
  // resampler were sized from them; only the use is set.
  port::InputConfig want = *config;
  want.use = port::StreamUse::CallAudio;
  auto stream = device->build_loopback_stream(want, std::move(on_data), std::move(on_error));
  if (!stream) return err("couldn't listen to the sound output (" + stream.error() + ")");
  (*stream)->set_notice_callback(stream_notice_logger("[call-audio] loopback", log));
  if (auto st = (*stream)->play(); !st)
    return err("couldn't start listening to the sound output (" + st.error() + ")");
  log("[call-audio] loopback open (" + std::to_string(config->sample_rate) + " Hz, " +
      std::to_string(config->channels) + " ch, " + port::sample_format_name(format) + ")");
  // The constructor is private, which rules out make_unique.
  std::unique_ptr<SystemAudioCapture> out(
      new SystemAudioCapture(std::move(capture), config->sample_rate));
  out->stream_ = std::move(*stream);
  return out;
}

SystemAudioCapture::~SystemAudioCapture() {
  // Stopping the stream first means no new delivery comes in behind the finish, which then passes
  // what the ring still holds to the sink.
  stream_.reset();
  capture_->finish();
}

void SystemAudioCapture::wait_idle() { capture_->wait_idle(); }

// log is copied into the returned callback and runs on whichever thread reports the notice, so
// whatever it refers to must live as long as the stream.
port::InputNoticeCallback stream_notice_logger(std::string label, LogLine log) {
  return [label = std::move(label), log = std::move(log)](const port::InputNotice& n) {
    switch (n.kind) {
      case port::InputNoticeKind::Lost:
        log(label + " lost: " + n.detail + "; reconnecting");
        break;
      case port::InputNoticeKind::Back:
        log(label + " back");
        break;
      case port::InputNoticeKind::Moved:
        log(label + " moved to \"" + n.detail + "\"");
        break;
    }
  };
}

port::InputErrorCallback call_mic_error_callback(LogLine log) {
  return
      [log = std::move(log)](const std::string& e) { log("[interview] mic stream error: " + e); };
}

}  // namespace tv::call
