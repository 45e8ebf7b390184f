// The default input's state, asked of the PulseAudio server (PipeWire serves
// the same protocol). One short-lived connection per question, bounded in
// time; the audio device itself is never opened.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <string>

#include "port/linux/linux_desktop.h"

namespace tv::port::native {

namespace {

constexpr auto kProbeTimeout = std::chrono::milliseconds(1000);

// Filled in by the callbacks through their void* argument. It lives on the stack of
// default_input_state(), so the context must be disconnected before that function returns.
struct Probe {
  bool done = false;
  bool connected = false;
  bool failed = false;
  std::string default_source;
  // The starting value is the answer for every early way out: no context, a refused connection or
  // a deadline that passes before the server replies.
  MicrophoneState state = MicrophoneState::NoSoundServer;
};

class PulseProbe final : public MicrophoneProbe {
 public:
  MicrophoneState default_input_state() override {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return MicrophoneState::NoSoundServer;
    pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "talvoruna-probe");
    Probe probe;
    // One bound for the whole question, not one per round trip.
    const auto deadline = std::chrono::steady_clock::now() + kProbeTimeout;
    if (ctx) {
      // Set before connecting, so that no state change goes unseen.
      pa_context_set_state_callback(ctx, on_state, &probe);
      if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        run(loop, deadline, [&] { return probe.connected || probe.failed; });
        if (probe.connected) {
          pa_operation_unref(pa_context_get_server_info(ctx, on_server_info, &probe));
          run(loop, deadline, [&] { return probe.done || probe.failed; });
          if (probe.done && probe.default_source.empty()) {
            probe.state = MicrophoneState::NoInput;
          } else if (probe.done) {
            // The flag is used for both queries. Left true from the first, it would end the next
            // wait before the source had answered.
            probe.done = false;
            // Stays the answer if the named source is not found or does not reply in time.
            probe.state = MicrophoneState::NoInput;
            // Dropping the reference does not cancel the operation; the callback still comes while
            // the loop runs.
            pa_operation_unref(pa_context_get_source_info_by_name(ctx, probe.default_source.c_str(),
                                                                  on_source_info, &probe));
            run(loop, deadline, [&] { return probe.done || probe.failed; });
          }
        }
        pa_context_disconnect(ctx);
      }
      pa_context_unref(ctx);
    }
    pa_mainloop_free(loop);
    return probe.state;
  }

 private:
  template <class Done>
  static void run(pa_mainloop* loop, std::chrono::steady_clock::time_point deadline, Done done) {
    // Turns the loop by hand, one prepare, poll and dispatch per pass, because callbacks run
    // inside dispatch. If connecting took 300 ms of the 1000, later waits share about 700,000
    // microseconds.
    while (!done()) {
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0) return;
      if (pa_mainloop_poll(loop) < 0) return;
      if (pa_mainloop_dispatch(loop) < 0) return;
    }
  }

  static void on_state(pa_context* c, void* data) {
    auto* p = static_cast<Probe*>(data);
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY:
        p->connected = true;
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        p->failed = true;
        break;
      default:
        break;
    }
  }

  static void on_server_info(pa_context*, const pa_server_info* info, void* data) {
    auto* p = static_cast<Probe*>(data);
    // A null info means the query failed; the name then stays empty and the caller reports
    // NoInput.
    if (info && info->default_source_name) p->default_source = info->default_source_name;
    p->done = true;
  }

  static void on_source_info(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* p = static_cast<Probe*>(data);
    // The entry comes first, then a call with eol set and no entry (negative on error), so the
    // state is already stored when done ends the wait.
    if (eol != 0) {
      p->done = true;
      return;
    }
    if (!info) return;
    // A sink's monitor is what the speakers play, not a microphone.
    if (info->monitor_of_sink != PA_INVALID_INDEX) {
      p->state = MicrophoneState::NoInput;
    } else {
      p->state = info->mute ? MicrophoneState::Muted : MicrophoneState::Live;
    }
  }
};

}  // namespace

std::shared_ptr<MicrophoneProbe> pulse_microphone_probe() { return std::make_shared<PulseProbe>(); }

}  // namespace tv::port::native
