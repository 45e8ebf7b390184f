// The audio capture seam: the default input device, its default format, and
// input streams that hand interleaved buffers to a data callback.
//
// Threads: the host, device and stream calls below are made from ordinary
// threads (the recording controller, a command, the "mic-stop" thread) and
// may block briefly on the audio system. The data and error callbacks run on
// the backend's own stream thread; they must not call back into the stream.
// Releasing a stream (destroying it) may block until the backend has let go
// of it; after that no callback of it runs any more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/clock.h"
#include "runtime/result.h"

namespace tv::port {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I16", "F32", ...
const char* sample_format_name(SampleFormat format);

// What a stream is for: the sound server shows it (desktop mixers label and
// route streams by their role), and a call's streams are the "phone" kind.
enum class StreamUse { Dictation, CallMicrophone, CallAudio };

struct InputConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
  StreamUse use = StreamUse::Dictation;
};

// One buffer of interleaved samples in the stream's format.
struct InputBuffer {
  SampleFormat format = SampleFormat::F32;
  const void* data = nullptr;
  std::size_t samples = 0;  // values, not frames
  // When the buffer's last sample was captured, on the steady clock; the
  // epoch when the backend cannot tell (the receiver then takes its own
  // time). A stream that lost its sound server and came back delivers the
  // next buffer with a time past the gap.
  SteadyTime captured_at{};
};

using InputDataCallback = std::function<void(const InputBuffer&)>;
using InputErrorCallback = std::function<void(const std::string& error)>;

// What happened to a stream that heals itself: its sound server went away
// (`detail` says why; the stream reconnects on its own), it is back and
// delivering again, or it now records from another device (`detail` names
// it), as when the default device changed.
enum class InputNoticeKind { Lost, Back, Moved };
struct InputNotice {
  InputNoticeKind kind = InputNoticeKind::Lost;
  std::string detail;
};
// Runs on the backend's stream thread, as the data callback does.
using InputNoticeCallback = std::function<void(const InputNotice&)>;

class InputStream {
 public:
  virtual ~InputStream() = default;  // releases the stream
  virtual Status play() = 0;
  virtual Status pause() = 0;
  // Set before play(); a backend that never loses its device ignores it.
  virtual void set_notice_callback(InputNoticeCallback) {}
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual Result<std::string> name() const = 0;
  virtual Result<InputConfig> default_input_config() const = 0;
  // With the device's default buffer size. The stream starts paused.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                                  InputDataCallback on_data,
                                                                  InputErrorCallback on_error) = 0;
};

// The default output device, captured as a loopback: its input streams
// deliver what the system plays (on PulseAudio, the monitor of the default
// sink). The same threads and callbacks as an input device.
class OutputDevice {
 public:
  virtual ~OutputDevice() = default;
  virtual Result<std::string> name() const = 0;
  // The device's own rate, channel count and sample format.
  virtual Result<InputConfig> default_output_config() const = 0;
  // A loopback capture stream with the device's default buffer size; it
  // starts paused.
  virtual Result<std::unique_ptr<InputStream>> build_loopback_stream(
      const InputConfig& config, InputDataCallback on_data, InputErrorCallback on_error) = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // Nothing when the system has no default input device.
  virtual std::unique_ptr<InputDevice> default_input_device() = 0;
  // Nothing when the system has no default output device (or the host
  // cannot capture its output).
  virtual std::unique_ptr<OutputDevice> default_output_device() { return nullptr; }
};

}  // namespace tv::port
