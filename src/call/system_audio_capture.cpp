#include "call/system_audio_capture.h"

namespace tv::call {

namespace {

template <class T, class ToFloat>
void mix(SharedSampleBuffer& buffer, std::span<const T> samples, std::uint16_t frame_width,
         ToFloat to_float) {
  const std::size_t width = frame_width == 0 ? 1 : frame_width;
  const float divisor = static_cast<float>(width);
  std::lock_guard lock(buffer.mu);
  for (std::size_t i = 0; i < samples.size(); i += width) {
    const std::size_t end = std::min(samples.size(), i + width);
    float sum = 0;
    for (std::size_t k = i; k < end; ++k) sum += to_float(samples[k]);
    buffer.samples.push_back(sum / divisor);
  }
}

}  // namespace

void mix_down(SharedSampleBuffer& buffer, std::span<const float> samples,
              std::uint16_t frame_width) {
  mix(buffer, samples, frame_width, [](float f) { return f; });
}

void mix_down(SharedSampleBuffer& buffer, std::span<const std::int16_t> samples,
              std::uint16_t frame_width) {
  mix(buffer, samples, frame_width,
      [](std::int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); });
}

Result<std::unique_ptr<SystemAudioCapture>> SystemAudioCapture::open(port::AudioHost& host,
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

  auto buffer = std::make_shared<SharedSampleBuffer>();
  const std::uint16_t width = config->channels == 0 ? 1 : config->channels;
  port::InputDataCallback on_data = [buffer, width, format](const port::InputBuffer& b) {
    if (!b.data || b.samples == 0) return;
    if (format == port::SampleFormat::I16 && b.format == port::SampleFormat::I16)
      mix_down(*buffer, std::span(static_cast<const std::int16_t*>(b.data), b.samples), width);
    else if (format == port::SampleFormat::F32 && b.format == port::SampleFormat::F32)
      mix_down(*buffer, std::span(static_cast<const float*>(b.data), b.samples), width);
  };
  port::InputErrorCallback on_error = [log](const std::string& e) {
    log("[call-audio] loopback stream error: " + e);
  };
  auto stream = device->build_loopback_stream(*config, std::move(on_data), std::move(on_error));
  if (!stream) return err("couldn't listen to the sound output (" + stream.error() + ")");
  if (auto st = (*stream)->play(); !st)
    return err("couldn't start listening to the sound output (" + st.error() + ")");
  log("[call-audio] loopback open (" + std::to_string(config->sample_rate) + " Hz, " +
      std::to_string(config->channels) + " ch, " + port::sample_format_name(format) + ")");
  std::unique_ptr<SystemAudioCapture> capture(
      new SystemAudioCapture(std::move(buffer), config->sample_rate));
  capture->stream_ = std::move(*stream);
  return capture;
}

SystemAudioCapture::~SystemAudioCapture() { stream_.reset(); }

std::vector<float> SystemAudioCapture::drain() {
  std::vector<float> taken;
  {
    std::lock_guard lock(buffer_->mu);
    taken.swap(buffer_->samples);
  }
  return resample_chunk(resampler_, taken);
}

port::InputDataCallback call_mic_sample_callback(std::shared_ptr<SharedSampleBuffer> buffer,
                                                 std::uint16_t frame_width) {
  return [buffer = std::move(buffer), frame_width](const port::InputBuffer& b) {
    if (!b.data || b.format != port::SampleFormat::F32) return;
    mix_down(*buffer, std::span(static_cast<const float*>(b.data), b.samples), frame_width);
  };
}

port::InputErrorCallback call_mic_error_callback(LogLine log) {
  return
      [log = std::move(log)](const std::string& e) { log("[interview] mic stream error: " + e); };
}

}  // namespace tv::call
