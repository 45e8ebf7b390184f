/*
 * Plays a scripted microphone and speaker loopback, and lets a test push buffers and errors into
 * their callbacks. Building a stream stores its callbacks in the host's live_ or loopback_ slot
 * under a new id, and destroying it empties that slot again. Devices and streams share ownership
 * of the host, so the host itself must be held by a shared_ptr. Devices read the script when
 * asked, so a change reaches those already handed out, while a stream keeps the play error and
 * delay it was built with.
 */
#include "port/testing/fake_audio_input.h"

#include <thread>

namespace tv::port {

class FakeInputStream : public InputStream {
 public:
  using SlotPtr = std::optional<FakeAudioHost::Live> FakeAudioHost::*;
  // slot is a pointer to member that says which of the host's two slots this stream empties at its
  // end.
  FakeInputStream(std::shared_ptr<FakeAudioHost> host, std::uint64_t id,
                  std::chrono::milliseconds release_delay, std::optional<std::string> play_error,
                  SlotPtr slot = &FakeAudioHost::live_)
      : host_(std::move(host)),
        id_(id),
        delay_(release_delay),
        play_error_(play_error),
        slot_(slot) {}
  ~FakeInputStream() override {
    // A stuck device: the release itself takes this long.
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    {
      std::lock_guard lock(host_->mu_);
      auto& live = (*host_).*slot_;
      // The slot may already belong to a newer stream. If stream 1 is destroyed after stream 2 was
      // built, the slot holds id 2 and is left alone.
      if (live && live->id == id_) live.reset();
    }
    // Raised last, so a test that sees the new count knows the slot has been dealt with.
    ++host_->released_;
  }
  Status play() override {
    if (play_error_) return err(*play_error_);
    return {};
  }
  // Only counts. Data still reaches the callback after a pause, and also before play, since
  // delivery looks at the slot alone.
  Status pause() override {
    ++host_->paused_;
    return {};
  }

 private:
  std::shared_ptr<FakeAudioHost> host_;
  std::uint64_t id_;
  std::chrono::milliseconds delay_;
  std::optional<std::string> play_error_;
  SlotPtr slot_;
};

class FakeInputDevice : public InputDevice {
 public:
  explicit FakeInputDevice(std::shared_ptr<FakeAudioHost> host) : host_(std::move(host)) {}
  Result<std::string> name() const override {
    std::lock_guard lock(host_->mu_);
    if (!host_->script_.name) return err("no name");
    return *host_->script_.name;
  }
  Result<InputConfig> default_input_config() const override {
    std::lock_guard lock(host_->mu_);
    if (!host_->script_.config) return err("the device is gone");
    return *host_->script_.config;
  }
  // The requested configuration is ignored; the test chooses the format with the buffer it
  // delivers. A scripted build error returns before the slot, the id or the count changes, so an
  // earlier stream stays live.
  Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig&,
                                                          InputDataCallback on_data,
                                                          InputErrorCallback on_error) override {
    std::lock_guard lock(host_->mu_);
    if (host_->script_.build_error) return err(*host_->script_.build_error);
    std::uint64_t id = host_->next_id_++;
    host_->live_ =
        FakeAudioHost::Live{std::make_shared<const InputDataCallback>(std::move(on_data)),
                            std::make_shared<const InputErrorCallback>(std::move(on_error)), id};
    ++host_->built_;
    return std::unique_ptr<InputStream>(std::make_unique<FakeInputStream>(
        host_, id, host_->script_.release_delay, host_->script_.play_error));
  }

 private:
  std::shared_ptr<FakeAudioHost> host_;
};

class FakeOutputDevice : public OutputDevice {
 public:
  explicit FakeOutputDevice(std::shared_ptr<FakeAudioHost> host) : host_(std::move(host)) {}
  Result<std::string> name() const override { return std::string("Fake Speakers"); }
  Result<InputConfig> default_output_config() const override {
    std::lock_guard lock(host_->mu_);
    if (!host_->script_.output_config) return err("the device is gone");
    return *host_->script_.output_config;
  }
  Result<std::unique_ptr<InputStream>> build_loopback_stream(const InputConfig&,
                                                             InputDataCallback on_data,
                                                             InputErrorCallback on_error) override {
    std::lock_guard lock(host_->mu_);
    if (host_->script_.loopback_build_error) return err(*host_->script_.loopback_build_error);
    // Ids come from the counter the input streams use. streams_built does not count this stream,
    // but its pause and release are counted.
    std::uint64_t id = host_->next_id_++;
    host_->loopback_ =
        FakeAudioHost::Live{std::make_shared<const InputDataCallback>(std::move(on_data)),
                            std::make_shared<const InputErrorCallback>(std::move(on_error)), id};
    return std::unique_ptr<InputStream>(std::make_unique<FakeInputStream>(
        host_, id, std::chrono::milliseconds(0), host_->script_.loopback_play_error,
        &FakeAudioHost::loopback_));
  }

 private:
  std::shared_ptr<FakeAudioHost> host_;
};

FakeAudioHost::FakeAudioHost() : script_(Script{}) {}

std::unique_ptr<OutputDevice> FakeAudioHost::default_output_device() {
  {
    std::lock_guard lock(mu_);
    if (!script_.has_output) return nullptr;
  }
  // shared_from_this throws when no shared_ptr owns the host, so a host on the stack cannot hand
  // out devices.
  return std::make_unique<FakeOutputDevice>(shared_from_this());
}

void FakeAudioHost::deliver_loopback(const InputBuffer& buffer) {
  std::shared_ptr<const InputDataCallback> cb;
  {
    std::lock_guard lock(mu_);
    if (!loopback_) return;
    // Takes a reference under the lock and calls after releasing it. The callback can then use the
    // host or destroy its own stream without deadlock, and stays alive until it returns.
    cb = loopback_->on_data;
  }
  (*cb)(buffer);
}

void FakeAudioHost::deliver_loopback_f32(const std::vector<float>& samples) {
  // The buffer points into the caller's vector, so the data is valid only during the call.
  deliver_loopback({SampleFormat::F32, samples.data(), samples.size()});
}

void FakeAudioHost::report_loopback_error(const std::string& error) {
  std::shared_ptr<const InputErrorCallback> cb;
  {
    std::lock_guard lock(mu_);
    if (!loopback_) return;
    cb = loopback_->on_error;
  }
  (*cb)(error);
}

bool FakeAudioHost::loopback_live() const {
  std::lock_guard lock(mu_);
  return loopback_.has_value();
}

void FakeAudioHost::set_script(Script script) {
  std::lock_guard lock(mu_);
  script_ = std::move(script);
}

std::unique_ptr<InputDevice> FakeAudioHost::default_input_device() {
  {
    std::lock_guard lock(mu_);
    if (!script_.has_device) return nullptr;
  }
  return std::make_unique<FakeInputDevice>(shared_from_this());
}

void FakeAudioHost::deliver(const InputBuffer& buffer) {
  std::shared_ptr<const InputDataCallback> cb;
  {
    std::lock_guard lock(mu_);
    // Without a live stream the buffer is dropped, so a test cannot tell from this call whether
    // anyone received it.
    if (!live_) return;
    cb = live_->on_data;
  }
  (*cb)(buffer);
}

void FakeAudioHost::deliver_f32(const std::vector<float>& samples) {
  deliver({SampleFormat::F32, samples.data(), samples.size()});
}

void FakeAudioHost::report_error(const std::string& error) {
  std::shared_ptr<const InputErrorCallback> cb;
  {
    std::lock_guard lock(mu_);
    if (!live_) return;
    cb = live_->on_error;
  }
  (*cb)(error);
}

}  // namespace tv::port
