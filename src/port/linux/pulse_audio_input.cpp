// The audio capture seam on PulseAudio (also served by PipeWire's Pulse
// server). The default source is opened at its own rate and channel count;
// the server converts its samples to 32-bit float for us, so streams always
// deliver F32.
//
// A capture stream records from the default source (or the default sink's
// monitor), never from a device named at the start, so it follows the
// default on PulseAudio and PipeWire alike: when the server says the default
// changed, the stream is moved to the new one. Each stream has a threaded
// main loop of its own, whose thread ("audio-input") runs the data and
// notice callbacks for the stream's whole life: when the sound server goes
// away (a crash, a restart after an update), the stream tries again after
// 100 ms, doubling the wait up to 2 s, and goes on delivering to the same
// callback on the same thread once the server is back. While it waits, it
// watches the folder of the server's socket: a server that makes its socket
// again is tried at once, not at the end of a wait of up to 2 s. Every
// buffer carries its capture time, so the receiver sees the gap.
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "port/audio_input.h"
#include "port/linux/linux_desktop.h"

namespace tv::port {

namespace {

// Buffers of about 10 ms: the server's default fragment for a capture
// stream can be as long as two seconds, far too coarse for a level meter.
constexpr std::uint32_t kFragmentMs = 10;
constexpr std::chrono::milliseconds kFirstRetry{100};
constexpr std::chrono::milliseconds kLongestRetry{2000};
constexpr pa_usec_t kLookAgainUs = 1'000'000;

// The local socket a client of `server` connects to, as libpulse finds it;
// empty for a server over the network, which has no socket here to watch.
std::filesystem::path pulse_socket_path(const std::optional<std::string>& server) {
  std::string name;
  if (server && !server->empty()) {
    name = *server;
  } else if (const char* env = std::getenv("PULSE_SERVER"); env && *env) {
    name = env;
  } else {
    if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH"); runtime && *runtime)
      return std::filesystem::path(runtime) / "native";
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
      return std::filesystem::path(runtime) / "pulse" / "native";
    return {};
  }
  // A list of servers is tried in order; the first is the one watched.
  name = name.substr(0, name.find(' '));
  if (name.starts_with("unix:")) name = name.substr(5);
  if (!name.starts_with("/")) return {};
  return name;
}

// What the sound server's mixers show for our streams.
constexpr const char* kAppName = "Talvoruna";
constexpr const char* kAppId = "com.talvoruna.desktop";
constexpr const char* kAppIcon = "talvoruna";

pa_proplist* pulse_app_properties() {
  pa_proplist* p = pa_proplist_new();
  pa_proplist_sets(p, PA_PROP_APPLICATION_NAME, kAppName);
  pa_proplist_sets(p, PA_PROP_APPLICATION_ID, kAppId);
  pa_proplist_sets(p, PA_PROP_APPLICATION_ICON_NAME, kAppIcon);
  return p;
}

const char* pulse_stream_name(StreamUse use) {
  switch (use) {
    case StreamUse::Dictation:
      return "Dictation";
    case StreamUse::CallMicrophone:
      return "Call microphone";
    case StreamUse::CallAudio:
      return "Call audio";
  }
  return "Dictation";
}

// A dictation is recorded speech, a call is a call: ducking and routing
// policies of the desktop key on this.
const char* pulse_media_role(StreamUse use) {
  return use == StreamUse::Dictation ? "production" : "phone";
}

// A short-lived connection for asking the server about its devices.
class PulseConnection {
 public:
  static Result<std::shared_ptr<PulseConnection>> open(const std::optional<std::string>& server) {
    auto c = std::shared_ptr<PulseConnection>(new PulseConnection());
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) return err("could not create the PulseAudio main loop");
    pa_threaded_mainloop_set_name(c->loop_, "audio-query");
    pa_proplist* props = pulse_app_properties();
    c->ctx_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->loop_), kAppName, props);
    pa_proplist_free(props);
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

  pa_context* ctx() { return ctx_; }

 private:
  PulseConnection() = default;
  static void on_state(pa_context*, void* self) { static_cast<PulseConnection*>(self)->signal(); }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  bool started_ = false;
};

// Which of the server's sources a capture records from.
enum class PulseTarget { DefaultSource, DefaultSinkMonitor };

// A capture stream that keeps itself connected. Everything below runs
// under the main loop's lock: on the loop's thread (callbacks) or on a
// caller's thread that holds it.
class PulseCaptureStream : public InputStream {
 public:
  PulseCaptureStream(std::optional<std::string> server, PulseTarget target,
                     const InputConfig& config, InputDataCallback on_data,
                     InputErrorCallback on_error)
      : server_(std::move(server)),
        target_(target),
        spec_{PA_SAMPLE_FLOAT32LE, config.sample_rate, static_cast<std::uint8_t>(config.channels)},
        use_(config.use),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}

  // Connects and waits until the stream is ready (corked); a server that is
  // not there at the start is an error, as it always was.
  Status open() {
    if (!pa_sample_spec_valid(&spec_)) return err("invalid sample specification");
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return err("could not create the PulseAudio main loop");
    pa_threaded_mainloop_set_name(loop_, "audio-input");
    if (pa_threaded_mainloop_start(loop_) < 0) return err("could not start the main loop");
    started_ = true;
    pa_threaded_mainloop_lock(loop_);
    opening_ = true;
    Status st = connect_context();
    while (st && opening_) pa_threaded_mainloop_wait(loop_);
    if (st && !open_error_.empty()) st = err(open_error_);
    opening_ = false;
    pa_threaded_mainloop_unlock(loop_);
    return st;
  }

  ~PulseCaptureStream() override {
    if (!loop_) return;
    if (started_) {
      pa_threaded_mainloop_lock(loop_);
      closing_ = true;
      cancel_retry();
      drop_connection();
      stop_watching_socket();
      pa_threaded_mainloop_unlock(loop_);
      pa_threaded_mainloop_stop(loop_);
    }
    pa_threaded_mainloop_free(loop_);
  }

  Status play() override { return cork(false); }
  Status pause() override { return cork(true); }

  void set_notice_callback(InputNoticeCallback notice) override {
    pa_threaded_mainloop_lock(loop_);
    on_notice_ = std::move(notice);
    pa_threaded_mainloop_unlock(loop_);
  }

 private:
  Status cork(bool on) {
    pa_threaded_mainloop_lock(loop_);
    corked_ = on;
    if (!on) fresh_stamp_ = true;
    Status st;
    // A stream that is away takes the wish with it when it comes back.
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
      pa_operation* op = pa_stream_cork(stream_, on ? 1 : 0, &PulseCaptureStream::on_done, this);
      if (!op) {
        st = err(pa_strerror(pa_context_errno(ctx_)));
      } else {
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
        pa_operation_unref(op);
      }
    }
    pa_threaded_mainloop_unlock(loop_);
    return st;
  }

  // A context not yet connected, with our callbacks.
  Status make_context() {
    pa_proplist* props = pulse_app_properties();
    ctx_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), kAppName, props);
    pa_proplist_free(props);
    if (!ctx_) return err("could not create a PulseAudio context");
    pa_context_set_state_callback(ctx_, &PulseCaptureStream::on_context_state, this);
    pa_context_set_subscribe_callback(ctx_, &PulseCaptureStream::on_server_event, this);
    return {};
  }

  Status connect_context() {
    if (!ctx_)
      if (auto st = make_context(); !st) return st;
    if (pa_context_connect(ctx_, server_ && !server_->empty() ? server_->c_str() : nullptr,
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return err(pa_strerror(pa_context_errno(ctx_)));
    return {};
  }

  Status connect_stream() {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, pulse_media_role(use_));
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, pulse_stream_name(use_));
    stream_ = pa_stream_new_with_proplist(ctx_, pulse_stream_name(use_), &spec_, nullptr, props);
    pa_proplist_free(props);
    if (!stream_) return err(pa_strerror(pa_context_errno(ctx_)));
    pa_stream_set_state_callback(stream_, &PulseCaptureStream::on_stream_state, this);
    pa_stream_set_read_callback(stream_, &PulseCaptureStream::on_read, this);
    pa_stream_set_moved_callback(stream_, &PulseCaptureStream::on_moved, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentMs * 1000, &spec_));
    auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    if (corked_) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_START_CORKED);
    // No device name for a microphone: the server's default, whatever it is
    // now. The default sink's monitor has only its special name.
    const char* device = target_ == PulseTarget::DefaultSinkMonitor ? "@DEFAULT_MONITOR@" : nullptr;
    if (pa_stream_connect_record(stream_, device, &attr, flags) < 0)
      return err(pa_strerror(pa_context_errno(ctx_)));
    return {};
  }

  // Lets go of the stream and the context without any callback of theirs.
  void drop_connection() {
    if (stream_) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_moved_callback(stream_, nullptr, nullptr);
      if (pa_stream_get_state(stream_) != PA_STREAM_UNCONNECTED) pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (ctx_) {
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
      ctx_ = nullptr;
    }
  }

  void cancel_retry() {
    if (retry_) {
      pa_threaded_mainloop_get_api(loop_)->time_free(retry_);
      retry_ = nullptr;
    }
    if (look_again_) {
      pa_threaded_mainloop_get_api(loop_)->time_free(look_again_);
      look_again_ = nullptr;
    }
  }

  // The server or the stream failed: while opening, that is the open's
  // error; later, the stream says so once and tries again after the wait.
  void lost(const std::string& why) {
    if (closing_) return;
    if (look_again_) {
      pa_threaded_mainloop_get_api(loop_)->time_free(look_again_);
      look_again_ = nullptr;
    }
    drop_connection();
    if (opening_) {
      open_error_ = why;
      opening_ = false;
      pa_threaded_mainloop_signal(loop_, 0);
      return;
    }
    if (!away_) {
      away_ = true;
      next_wait_ = kFirstRetry;
      watch_socket();
      if (on_notice_) on_notice_(InputNotice{InputNoticeKind::Lost, why});
    }
    if (retry_) return;
    // The next try's context is made now: its timer runs on the monotonic
    // clock, so a change of the wall clock never stretches the wait.
    if (auto st = make_context(); !st) return;  // out of memory: nothing left to try with
    const auto wait_us = static_cast<pa_usec_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(next_wait_).count());
    retry_ = pa_context_rttime_new(ctx_, pa_rtclock_now() + wait_us, &PulseCaptureStream::on_retry,
                                   this);
    next_wait_ = std::min(next_wait_ * 2, kLongestRetry);
  }

  static void on_retry(pa_mainloop_api* api, pa_time_event* e, const timeval*, void* self) {
    auto* me = static_cast<PulseCaptureStream*>(self);
    api->time_free(e);
    me->retry_ = nullptr;
    if (me->closing_) return;
    if (auto st = me->connect_context(); !st) me->lost(st.error());
  }

  // Watches the folder of the server's socket while the server is away.
  // Where that cannot be done (a server over the network, no such folder),
  // the waits alone find the server.
  void watch_socket() {
    if (socket_watch_) return;
    const auto socket = pulse_socket_path(server_);
    if (socket.empty()) return;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return;
    if (inotify_add_watch(fd, socket.parent_path().c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
      close(fd);
      return;
    }
    socket_name_ = socket.filename().string();
    inotify_fd_ = fd;
    socket_watch_ = pa_threaded_mainloop_get_api(loop_)->io_new(
        pa_threaded_mainloop_get_api(loop_), fd, PA_IO_EVENT_INPUT,
        &PulseCaptureStream::on_socket_event, this);
    if (!socket_watch_) stop_watching_socket();
  }

  void stop_watching_socket() {
    if (socket_watch_) {
      pa_threaded_mainloop_get_api(loop_)->io_free(socket_watch_);
      socket_watch_ = nullptr;
    }
    if (inotify_fd_ >= 0) {
      close(inotify_fd_);
      inotify_fd_ = -1;
    }
  }

  // The socket is there again: try now, and should the server not answer
  // yet, go on from the shortest wait.
  static void on_socket_event(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t,
                              void* self) {
    auto* me = static_cast<PulseCaptureStream*>(self);
    alignas(inotify_event) char buf[4096];
    bool ours = false;
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        if (ev->len > 0 && me->socket_name_ == ev->name) ours = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    if (!ours || me->closing_ || !me->away_ || !me->retry_) return;
    pa_threaded_mainloop_get_api(me->loop_)->time_free(me->retry_);
    me->retry_ = nullptr;
    me->next_wait_ = kFirstRetry;
    if (auto st = me->connect_context(); !st) me->lost(st.error());
  }

  static void on_done(pa_stream*, int, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseCaptureStream*>(self)->loop_, 0);
  }

  static void on_context_state(pa_context* c, void* self) {
    auto* me = static_cast<PulseCaptureStream*>(self);
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY: {
        // The server's defaults, and the devices: a server that has just
        // started makes its devices and settles its defaults afterwards
        // (PipeWire's session manager does so without a server event).
        const auto mask = static_cast<pa_subscription_mask_t>(
            PA_SUBSCRIPTION_MASK_SERVER |
            (me->target_ == PulseTarget::DefaultSinkMonitor ? PA_SUBSCRIPTION_MASK_SINK
                                                            : PA_SUBSCRIPTION_MASK_SOURCE));
        pa_operation* op = pa_context_subscribe(c, mask, nullptr, nullptr);
        if (op) pa_operation_unref(op);
        if (auto st = me->connect_stream(); !st) me->lost(st.error());
        break;
      }
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        me->lost(std::string("the sound server went away (") + pa_strerror(pa_context_errno(c)) +
                 ")");
        break;
      default:
        break;
    }
  }

  static void on_stream_state(pa_stream* s, void* self) {
    auto* me = static_cast<PulseCaptureStream*>(self);
    switch (pa_stream_get_state(s)) {
      case PA_STREAM_READY:
        me->fresh_stamp_ = true;
        if (me->opening_) {
          me->opening_ = false;
          pa_threaded_mainloop_signal(me->loop_, 0);
        } else if (me->away_) {
          me->away_ = false;
          me->next_wait_ = kFirstRetry;
          me->stop_watching_socket();
          if (me->on_notice_) me->on_notice_(InputNotice{InputNoticeKind::Back, {}});
          // A server that has just started may settle its defaults a moment
          // later without saying so (PipeWire's session manager): look again.
          me->look_again_ = pa_context_rttime_new(me->ctx_, pa_rtclock_now() + kLookAgainUs,
                                                  &PulseCaptureStream::on_look_again, me);
        }
        me->follow_default();
        break;
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED:
        me->lost(std::string("the stream ended (") +
                 pa_strerror(pa_context_errno(pa_stream_get_context(s))) + ")");
        break;
      default:
        break;
    }
  }

  static void on_look_again(pa_mainloop_api* api, pa_time_event* e, const timeval*, void* self) {
    auto* me = static_cast<PulseCaptureStream*>(self);
    api->time_free(e);
    me->look_again_ = nullptr;
    if (!me->closing_) me->follow_default();
  }

  static void on_moved(pa_stream* s, void* self) {
    auto* me = static_cast<PulseCaptureStream*>(self);
    // What the old device still held is not delivered: the next buffer is
    // placed afresh, so the time lost in the move shows as a gap.
    me->fresh_stamp_ = true;
    const char* to = pa_stream_get_device_name(s);
    if (me->on_notice_) me->on_notice_(InputNotice{InputNoticeKind::Moved, to ? to : ""});
  }

  // A change of the defaults, or a device that came, went or changed: where
  // the default now is gets asked again. (A device's change includes its
  // volume and its state; asking costs one round trip.)
  static void on_server_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t,
                              void* self) {
    switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
      case PA_SUBSCRIPTION_EVENT_SERVER:
      case PA_SUBSCRIPTION_EVENT_SINK:
      case PA_SUBSCRIPTION_EVENT_SOURCE:
        static_cast<PulseCaptureStream*>(self)->follow_default();
        break;
      default:
        break;
    }
  }

  // Asks for the server's defaults; the answer moves the stream where it
  // no longer records from the default.
  void follow_default() {
    if (!ctx_ || !stream_) return;
    pa_operation* op = pa_context_get_server_info(ctx_, &PulseCaptureStream::on_server_info, this);
    if (op) pa_operation_unref(op);
  }

  static void on_server_info(pa_context* c, const pa_server_info* info, void* self) {
    auto* me = static_cast<PulseCaptureStream*>(self);
    if (!info || me->ctx_ != c || !me->stream_) return;
    if (me->target_ == PulseTarget::DefaultSource) {
      if (info->default_source_name) me->move_to(info->default_source_name);
      return;
    }
    if (!info->default_sink_name) return;
    pa_operation* op = pa_context_get_sink_info_by_name(
        c, info->default_sink_name,
        [](pa_context* c, const pa_sink_info* sink, int eol, void* self) {
          auto* me = static_cast<PulseCaptureStream*>(self);
          if (eol != 0 || !sink || !sink->monitor_source_name || me->ctx_ != c) return;
          me->move_to(sink->monitor_source_name);
        },
        me);
    if (op) pa_operation_unref(op);
  }

  void move_to(const char* source) {
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    const char* now = pa_stream_get_device_name(stream_);
    if (now && std::strcmp(now, source) == 0) return;
    pa_operation* op = pa_context_move_source_output_by_name(ctx_, pa_stream_get_index(stream_),
                                                             source, nullptr, nullptr);
    if (op) pa_operation_unref(op);
  }

  static void on_read(pa_stream* s, std::size_t, void* self) {
    auto* me = static_cast<PulseCaptureStream*>(self);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0) {
        me->lost(std::string("the stream could not be read (") +
                 pa_strerror(pa_context_errno(pa_stream_get_context(s))) + ")");
        return;
      }
      if (bytes == 0) return;
      const SteadyTime at = me->stamp(s, bytes);
      // A hole (no data) is skipped: the capture sees the next real buffer,
      // whose time tells the hole's length.
      if (data && me->on_data_)
        me->on_data_(InputBuffer{SampleFormat::F32, data, bytes / sizeof(float), at});
      pa_stream_drop(s);
    }
  }

  // The capture time of a buffer's last sample. Within one connection the
  // samples themselves are the clock (deliveries come in bursts when the
  // system is busy, or when a server renders in long blocks; their samples
  // did not). The first buffer of each connection, and the first after a
  // pause, are placed from the stream's latency: what waits to be read was
  // captured before now.
  SteadyTime stamp(pa_stream* s, std::size_t bytes) {
    const std::size_t frame = sizeof(float) * (spec_.channels == 0 ? 1 : spec_.channels);
    const auto length = [&](std::size_t n) {
      return std::chrono::nanoseconds(static_cast<std::int64_t>(n / frame) * 1'000'000'000 /
                                      std::max<std::uint32_t>(spec_.rate, 1));
    };
    SteadyTime at = last_stamp_ + length(bytes);
    if (fresh_stamp_) {
      const auto now = std::chrono::steady_clock::now();
      pa_usec_t latency = 0;
      int negative = 0;
      // The latency runs from the first sample waiting to be read; without
      // timing yet, what waits in our own buffer after this one.
      if (pa_stream_get_latency(s, &latency, &negative) == 0 && !negative) {
        at = now - std::chrono::microseconds(latency) + length(bytes);
      } else {
        const std::size_t waiting = pa_stream_readable_size(s);
        at = now - length(waiting > bytes ? waiting - bytes : 0);
      }
      if (at > now) at = now;
    }
    fresh_stamp_ = false;
    last_stamp_ = at;
    return at;
  }

  const std::optional<std::string> server_;
  const PulseTarget target_;
  const pa_sample_spec spec_;
  const StreamUse use_;
  InputDataCallback on_data_;
  InputErrorCallback on_error_;  // kept for the seam; a lost server is a notice
  InputNoticeCallback on_notice_;
  pa_threaded_mainloop* loop_ = nullptr;
  bool started_ = false;
  pa_context* ctx_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_time_event* retry_ = nullptr;
  pa_time_event* look_again_ = nullptr;
  pa_io_event* socket_watch_ = nullptr;
  int inotify_fd_ = -1;
  std::string socket_name_;
  std::chrono::milliseconds next_wait_ = kFirstRetry;
  bool corked_ = true;
  bool fresh_stamp_ = true;
  SteadyTime last_stamp_{};
  bool opening_ = false;
  std::string open_error_;
  bool away_ = false;
  bool closing_ = false;
};

// A source of the server (a microphone, or the monitor of a sink) and what
// it delivers; both kinds of device open their streams on one.
struct PulseSource {
  std::optional<std::string> server;
  PulseTarget target = PulseTarget::DefaultSource;
  std::string description;
  InputConfig config;

  Result<std::string> shown_name(const std::string& name) const {
    if (description.empty()) return name;
    return description;
  }
  Result<std::unique_ptr<InputStream>> open(InputDataCallback on_data, InputErrorCallback on_error,
                                            InputConfig wanted) const {
    if (target == PulseTarget::DefaultSinkMonitor) wanted.use = StreamUse::CallAudio;
    auto s = std::make_unique<PulseCaptureStream>(server, target, wanted, std::move(on_data),
                                                  std::move(on_error));
    if (auto st = s->open(); !st) return err(st.error());
    return std::unique_ptr<InputStream>(std::move(s));
  }
};

class PulseInputDevice : public InputDevice {
 public:
  PulseInputDevice(PulseSource source, std::string name)
      : source_(std::move(source)), name_(std::move(name)) {}

  Result<std::string> name() const override { return source_.shown_name(name_); }
  Result<InputConfig> default_input_config() const override { return source_.config; }
  Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                          InputDataCallback on_data,
                                                          InputErrorCallback on_error) override {
    return source_.open(std::move(on_data), std::move(on_error), config);
  }

 private:
  PulseSource source_;
  std::string name_;
};

// The default sink, captured through its monitor source.
class PulseOutputDevice : public OutputDevice {
 public:
  PulseOutputDevice(PulseSource monitor, std::string name)
      : monitor_(std::move(monitor)), name_(std::move(name)) {}

  Result<std::string> name() const override { return monitor_.shown_name(name_); }
  Result<InputConfig> default_output_config() const override { return monitor_.config; }
  Result<std::unique_ptr<InputStream>> build_loopback_stream(const InputConfig& config,
                                                             InputDataCallback on_data,
                                                             InputErrorCallback on_error) override {
    return monitor_.open(std::move(on_data), std::move(on_error), config);
  }

 private:
  PulseSource monitor_;
  std::string name_;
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
        PulseSource{server_, PulseTarget::DefaultSource, found.description,
                    float_config(found.spec)},
        source);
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
        PulseSource{server_, PulseTarget::DefaultSinkMonitor, found.description,
                    float_config(found.spec)},
        found.name);
  }

 private:
  std::optional<std::string> server_;
};

}  // namespace

std::shared_ptr<AudioHost> make_pulse_audio_host(std::optional<std::string> server) {
  return std::make_shared<PulseAudioHost>(std::move(server));
}

}  // namespace tv::port
