// The audio capture seam on PulseAudio (also served by PipeWire's Pulse
// server). The default source is opened at its own rate and channel count;
// the server converts its samples to 32-bit float for us, so streams always
// deliver F32. Each connection runs a threaded main loop, whose thread
// ("audio-input") runs the data and error callbacks.
#include <pulse/pulseaudio.h>

#include <cstring>

#include "port/audio_input.h"
#include "port/linux/linux_desktop.h"

namespace tv::port {

namespace {

// Buffers of about 10 ms: the server's default fragment for a capture
// stream can be as long as two seconds, far too coarse for a level meter.
constexpr std::uint32_t kFragmentMs = 10;

class PulseConnection {
 public:
  static Result<std::shared_ptr<PulseConnection>> open(const std::optional<std::string>& server) {
    auto c = std::shared_ptr<PulseConnection>(new PulseConnection());
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) return err("could not create the PulseAudio main loop");
    pa_threaded_mainloop_set_name(c->loop_, "audio-input");
    c->ctx_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "Talvoruna");
    if (!c->ctx_) return err("could not create a PulseAudio context");
    pa_context_set_state_callback(c->ctx_, &PulseConnection::on_state, c.get());
    if (pa_context_connect(c->ctx_, server && !server->empty() ? server->c_str() : nullptr,
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return err(pa_strerror(pa_context_errno(c->ctx_)));
    if (pa_threaded_mainloop_start(c->loop_) < 0) return err("could not start the main loop");
    c->started_ = true;
    Lock lock(*c);
    for (;;) {
      auto st = pa_context_get_state(c->ctx_);
      if (st == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(st)) return err(pa_strerror(pa_context_errno(c->ctx_)));
      c->wait();
    }
    return c;
  }

  ~PulseConnection() {
    if (ctx_) {
      if (started_) pa_threaded_mainloop_lock(loop_);
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
      if (started_) pa_threaded_mainloop_unlock(loop_);
    }
    if (loop_) {
      if (started_) pa_threaded_mainloop_stop(loop_);
      pa_threaded_mainloop_free(loop_);
    }
  }

  struct Lock {
    explicit Lock(PulseConnection& c) : c_(c) { pa_threaded_mainloop_lock(c_.loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(c_.loop_); }
    PulseConnection& c_;
  };

  void wait() { pa_threaded_mainloop_wait(loop_); }
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }
  // Runs the operation to its end; the main loop lock must be held.
  bool finish(pa_operation* op) {
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) wait();
    bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
  }
  std::string last_error() { return pa_strerror(pa_context_errno(ctx_)); }

  pa_context* ctx() { return ctx_; }

 private:
  PulseConnection() = default;
  static void on_state(pa_context*, void* self) { static_cast<PulseConnection*>(self)->signal(); }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  bool started_ = false;
};

class PulseInputStream : public InputStream {
 public:
  PulseInputStream(std::shared_ptr<PulseConnection> conn, InputDataCallback on_data,
                   InputErrorCallback on_error, const char* stream_name = "Dictation")
      : conn_(std::move(conn)),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)),
        stream_name_(stream_name) {}

  Status connect(const std::string& source, const InputConfig& config) {
    PulseConnection::Lock lock(*conn_);
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, config.sample_rate,
                        static_cast<std::uint8_t>(config.channels)};
    if (!pa_sample_spec_valid(&spec)) return err("invalid sample specification");
    stream_ = pa_stream_new(conn_->ctx(), stream_name_, &spec, nullptr);
    if (!stream_) return err(conn_->last_error());
    pa_stream_set_state_callback(stream_, &PulseInputStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseInputStream::on_read, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentMs * 1000, &spec));
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0)
      return err(conn_->last_error());
    for (;;) {
      auto st = pa_stream_get_state(stream_);
      if (st == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(st)) return err(conn_->last_error());
      conn_->wait();
    }
    ready_ = true;
    return {};
  }

  ~PulseInputStream() override {
    PulseConnection::Lock lock(*conn_);
    if (stream_) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      if (pa_stream_get_state(stream_) != PA_STREAM_UNCONNECTED) pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  Status play() override { return cork(false); }
  Status pause() override { return cork(true); }

 private:
  Status cork(bool on) {
    PulseConnection::Lock lock(*conn_);
    if (!conn_->finish(pa_stream_cork(stream_, on ? 1 : 0, &PulseInputStream::on_done, this)))
      return err(conn_->last_error());
    return {};
  }

  static void on_done(pa_stream*, int, void* self) {
    static_cast<PulseInputStream*>(self)->conn_->signal();
  }

  static void on_state(pa_stream* s, void* self) {
    auto* me = static_cast<PulseInputStream*>(self);
    me->conn_->signal();
    if (me->ready_ && pa_stream_get_state(s) == PA_STREAM_FAILED && me->on_error_)
      me->on_error_(me->conn_->last_error());
  }

  static void on_read(pa_stream* s, std::size_t, void* self) {
    auto* me = static_cast<PulseInputStream*>(self);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0) {
        if (me->on_error_) me->on_error_(me->conn_->last_error());
        return;
      }
      if (bytes == 0) return;
      // A hole (no data) is skipped: the capture sees the next real buffer.
      if (data && me->on_data_)
        me->on_data_(InputBuffer{SampleFormat::F32, data, bytes / sizeof(float)});
      pa_stream_drop(s);
    }
  }

  std::shared_ptr<PulseConnection> conn_;
  InputDataCallback on_data_;
  InputErrorCallback on_error_;
  const char* stream_name_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
};

// A source of the server (a microphone, or the monitor of a sink) and what
// it delivers; both kinds of device open their streams on one.
struct PulseSource {
  std::shared_ptr<PulseConnection> conn;
  std::string name, description;
  InputConfig config;
  const char* stream_name = "Dictation";

  Result<std::string> shown_name() const {
    if (description.empty()) return name;
    return description;
  }
  Result<std::unique_ptr<InputStream>> open(InputDataCallback on_data, InputErrorCallback on_error,
                                            const InputConfig& wanted) const {
    auto s = std::make_unique<PulseInputStream>(conn, std::move(on_data), std::move(on_error),
                                                stream_name);
    if (auto st = s->connect(name, wanted); !st) return err(st.error());
    return std::unique_ptr<InputStream>(std::move(s));
  }
};

class PulseInputDevice : public InputDevice {
 public:
  explicit PulseInputDevice(PulseSource source) : source_(std::move(source)) {}

  Result<std::string> name() const override { return source_.shown_name(); }
  Result<InputConfig> default_input_config() const override { return source_.config; }
  Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                          InputDataCallback on_data,
                                                          InputErrorCallback on_error) override {
    return source_.open(std::move(on_data), std::move(on_error), config);
  }

 private:
  PulseSource source_;
};

// The default sink, captured through its monitor source.
class PulseOutputDevice : public OutputDevice {
 public:
  explicit PulseOutputDevice(PulseSource monitor) : monitor_(std::move(monitor)) {}

  Result<std::string> name() const override { return monitor_.shown_name(); }
  Result<InputConfig> default_output_config() const override { return monitor_.config; }
  Result<std::unique_ptr<InputStream>> build_loopback_stream(const InputConfig& config,
                                                             InputDataCallback on_data,
                                                             InputErrorCallback on_error) override {
    return monitor_.open(std::move(on_data), std::move(on_error), config);
  }

 private:
  PulseSource monitor_;
};

// What a source or sink query answers: the name to record from, its
// description and sample format.
struct Found {
  PulseConnection* conn;
  std::string name, description;
  pa_sample_spec spec{};
  bool have = false;
};

// The name of the server's default source (or sink); empty when it has none.
std::string default_device_name(PulseConnection& c, bool sink) {
  struct Query {
    PulseConnection* conn;
    bool sink;
    std::string name;
  } q{&c, sink, {}};
  c.finish(pa_context_get_server_info(
      c.ctx(),
      [](pa_context*, const pa_server_info* info, void* self) {
        auto* q = static_cast<Query*>(self);
        const char* n =
            info ? (q->sink ? info->default_sink_name : info->default_source_name) : nullptr;
        if (n) q->name = n;
        q->conn->signal();
      },
      &q));
  return q.name;
}

// The sample format of what is recorded from a source or a sink's monitor;
// the server hands the samples over as 32-bit float either way.
InputConfig float_config(const pa_sample_spec& spec) {
  return InputConfig{spec.rate, spec.channels, SampleFormat::F32};
}

class PulseAudioHost : public AudioHost {
 public:
  explicit PulseAudioHost(std::optional<std::string> server) : server_(std::move(server)) {}

  std::unique_ptr<InputDevice> default_input_device() override {
    auto conn = PulseConnection::open(server_);
    if (!conn) return nullptr;
    auto& c = **conn;
    PulseConnection::Lock lock(c);
    const std::string source = default_device_name(c, false);
    if (source.empty()) return nullptr;
    Found found{&c, {}, {}, {}, false};
    c.finish(pa_context_get_source_info_by_name(
        c.ctx(), source.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* self) {
          auto* f = static_cast<Found*>(self);
          if (info && eol == 0) {
            f->spec = info->sample_spec;
            if (info->description) f->description = info->description;
            f->have = true;
          }
          f->conn->signal();
        },
        &found));
    if (!found.have) return nullptr;
    return std::make_unique<PulseInputDevice>(
        PulseSource{*conn, source, found.description, float_config(found.spec)});
  }

  std::unique_ptr<OutputDevice> default_output_device() override {
    auto conn = PulseConnection::open(server_);
    if (!conn) return nullptr;
    auto& c = **conn;
    PulseConnection::Lock lock(c);
    const std::string sink = default_device_name(c, true);
    if (sink.empty()) return nullptr;
    Found found{&c, {}, {}, {}, false};
    c.finish(pa_context_get_sink_info_by_name(
        c.ctx(), sink.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* self) {
          auto* f = static_cast<Found*>(self);
          if (info && eol == 0 && info->monitor_source_name) {
            f->spec = info->sample_spec;
            f->name = info->monitor_source_name;
            if (info->description) f->description = info->description;
            f->have = true;
          }
          f->conn->signal();
        },
        &found));
    if (!found.have) return nullptr;
    return std::make_unique<PulseOutputDevice>(
        PulseSource{*conn, found.name, found.description, float_config(found.spec), "Call audio"});
  }

 private:
  std::optional<std::string> server_;
};

}  // namespace

std::shared_ptr<AudioHost> make_pulse_audio_host(std::optional<std::string> server) {
  return std::make_shared<PulseAudioHost>(std::move(server));
}

}  // namespace tv::port
