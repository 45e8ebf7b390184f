// A scripted audio host for tests: one fake input device whose stream the
// test drives by hand. deliver() runs the data callback on the calling
// thread, as the backend's stream thread would.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "port/audio_input.h"

namespace tv::port {

class FakeAudioHost : public AudioHost, public std::enable_shared_from_this<FakeAudioHost> {
 public:
  struct Script {
    bool has_device = true;
    std::optional<std::string> name = "Fake Microphone";
    std::optional<InputConfig> config = InputConfig{48000, 2, SampleFormat::F32};
    std::optional<std::string> build_error = std::nullopt;
    std::optional<std::string> play_error = std::nullopt;
    std::chrono::milliseconds release_delay{0};  // a release that hangs this long
    // The default output device, captured as a loopback.
    bool has_output = true;
    std::optional<InputConfig> output_config = InputConfig{48000, 2, SampleFormat::F32};
    std::optional<std::string> loopback_build_error = std::nullopt;
    std::optional<std::string> loopback_play_error = std::nullopt;
  };

  FakeAudioHost();
  explicit FakeAudioHost(Script script) : script_(std::move(script)) {}
  void set_script(Script script);

  std::unique_ptr<InputDevice> default_input_device() override;
  std::unique_ptr<OutputDevice> default_output_device() override;

  // Runs the data callback of the newest stream, if it is alive.
  void deliver(const InputBuffer& buffer);
  void deliver_f32(const std::vector<float>& samples);
  void report_error(const std::string& error);

  // The same for the newest loopback stream of the output device.
  void deliver_loopback(const InputBuffer& buffer);
  void deliver_loopback_f32(const std::vector<float>& samples);
  void report_loopback_error(const std::string& error);
  bool loopback_live() const;

  int streams_built() const { return built_; }
  int streams_paused() const { return paused_; }
  int streams_released() const { return released_; }

 private:
  friend class FakeInputDevice;
  friend class FakeOutputDevice;
  friend class FakeInputStream;
  // The callbacks sit behind shared pointers so a delivery takes a
  // reference instead of copying the function (an allocation per buffer that
  // a real backend, calling its stored callback, never makes).
  struct Live {
    std::shared_ptr<const InputDataCallback> on_data;
    std::shared_ptr<const InputErrorCallback> on_error;
    std::uint64_t id = 0;
  };

  Script script_;
  mutable std::mutex mu_;
  std::optional<Live> live_;
  std::optional<Live> loopback_;
  std::uint64_t next_id_ = 1;
  std::atomic<int> built_{0}, paused_{0}, released_{0};
};

}  // namespace tv::port
