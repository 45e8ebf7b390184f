/*
 * Takes presses from many threads and runs their steps on one. A press is numbered and logged,
 * then either becomes a request to the pages or goes into a channel that the controller thread
 * empties. Around each step that thread publishes the press number and a start mark in two
 * atomics, which the watchdog thread polls to find a step that hangs. If the controller thread
 * cannot start, steps run directly on the calling thread instead.
 */
#include "dictation/recording_controller.h"

#include <cstdio>
#include <limits>
#include <system_error>

#include "dictation/dictation_events.h"
#include "runtime/threads.h"

namespace tv::dictation {

namespace {

// Each thread has its own copy; only run_controller sets it, so it stays false when steps run
// inline.
thread_local bool t_on_controller = false;

const char* yes_no(bool b) { return b ? "true" : "false"; }

}  // namespace

bool on_recording_controller_thread() { return t_on_controller; }

// Members are initialised in the order the class declares them: clock_ is chosen from env_ after
// the move, and epoch_ is read from clock_. Reordering the declarations would break this.
RecordingController::RecordingController(std::shared_ptr<DictationFlags> flags, ControllerEnv env,
                                         StepHandlers& steps)
    : flags_(std::move(flags)),
      env_(std::move(env)),
      clock_(env_.clock ? env_.clock : &real_clock()),
      steps_(steps),
      epoch_(clock_->now()) {}

RecordingController::~RecordingController() { stop(); }

void RecordingController::log(const std::string& line) const {
  if (env_.log) env_.log(line);
}

std::uint64_t RecordingController::millis_since_epoch() const {
  auto d = clock_->now() - epoch_;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool RecordingController::controller_running() const {
  return channel_ != nullptr && controller_.joinable();
}

void RecordingController::route_press(PressKind kind, PressSource source) {
  const std::uint64_t number = press_counter_.fetch_add(1) + 1;
  const bool recording = flags_->recording_active.load();
  const bool transcribing = flags_->transcribing_active.load();
  const bool denied = env_.mic_denied && env_.mic_denied();
  const std::string p = "[press #" + std::to_string(number) + "] ";
  log(p + press_kind_name(kind) + " from " + press_source_name(source) +
      " (recording=" + yes_no(recording) + ", transcribing=" + yes_no(transcribing) +
      ", mic=" + (denied ? "DENIED" : "granted") + " accessibility=granted)");
  std::pair<bool, std::string> modes{false, ""};
  if (env_.describe_modes) modes = env_.describe_modes();
  log(p + "modes: " + modes.second);

  // A running recording skips this branch even in a call mode, so that the press can still reach
  // the controller and stop it.
  if (!flags_->recording_active.load() && modes.first) {
    // Holding and letting go of the key gives a start and a stop; only the start may toggle
    // listening, or letting go would undo it.
    if (kind.tag == PressKindTag::PushToTalkStop) return;
    log(p + "interview mode: start/stop listening");
    flags_->interview_toggle_pending.store(true);
    if (env_.show_island) env_.show_island();
    if (env_.emit_all) env_.emit_all(bridge::event_message(kInterviewToggleRequestedEvent));
    return;
  }

  // Runs for the first press that gets this far, and other producers wait here until it is done. A
  // failed start is not tried again.
  std::call_once(started_, [this] {
    auto channel = std::make_shared<Channel<PressEvent>>(std::numeric_limits<std::size_t>::max());
    // The watchdog first, whatever becomes of the controller thread.
    try {
      watchdog_ =
          spawn_named("controller-watchdog", [this](std::stop_token st) { run_watchdog(st); });
    } catch (const std::system_error&) {
    }
    try {
      if (env_.refuse_controller_thread)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      // Set before the thread is spawned, because run_controller copies channel_ as it begins. The
      // handler below clears it, and a null channel_ is what selects inline mode.
      channel_ = channel;
      controller_ =
          spawn_named("recording-controller", [this](std::stop_token st) { run_controller(st); });
    } catch (const std::system_error& e) {
      channel_.reset();
      log(std::string("[controller] could not start (") + e.what() + "); handling commands inline");
    }
  });

  if (channel_) {
    // The time stamp is taken under the same lock as the send, so queue order and enqueued_at
    // agree between producers.
    std::lock_guard lock(sender_mu_);
    if (!channel_->try_send(PressEvent{kind, number, clock_->now()})) {
      log(p + "lost: recording controller is not running");
    }
    return;
  }
  // Inline: no waiting rule, no timing, no guard, no watchdog.
  run_step(PressEvent{kind, number, clock_->now()});
}

void RecordingController::run_step(const PressEvent& ev) {
  switch (ev.kind.tag) {
    case PressKindTag::Toggle:
      steps_.handle_toggle_press(ev.number);
      break;
    case PressKindTag::PushToTalkStart:
      steps_.handle_push_to_talk_start(ev.number);
      break;
    case PressKindTag::PushToTalkStop:
      steps_.handle_push_to_talk_stop(ev.number);
      break;
    case PressKindTag::MaxLengthStop:
      steps_.handle_max_length_stop(ev.number, ev.kind.recording);
      break;
  }
}

void RecordingController::run_controller(std::stop_token stop) {
  t_on_controller = true;
  auto channel = channel_;
  while (auto ev = channel->recv(stop)) {
    const auto waited = clock_->now() - ev->enqueued_at;
    const std::string p = "[press #" + std::to_string(ev->number) + "] ";
    // A wait of exactly 2000 ms is kept and 2500 ms is dropped. During a recording only a late
    // start is dropped, since a toggle or stop may be what ends the recording.
    const bool keep = waited <= kStalePress || (flags_->recording_active.load() &&
                                                ev->kind.tag != PressKindTag::PushToTalkStart);
    if (!keep) {
      log(p + "dropped: waited " +
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()) +
          "ms behind a stuck step");
      continue;
    }
    // The number is stored before the mark, and the watchdog reads them in the opposite order, so
    // a mark is never paired with the number of an earlier step.
    step_press_number_.store(ev->number);
    // Zero means that no step is running; the added 1 keeps a step begun at millisecond 0 from
    // looking idle.
    step_started_ms_.store(1 + millis_since_epoch());
    const SteadyTime began = clock_->now();
    bool panicked = false;
    try {
      run_step(*ev);
    } catch (...) {
      panicked = true;
    }
    step_started_ms_.store(0);
    // The cast cuts off fractions: 4.9 s counts as 4 and logs nothing.
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(clock_->now() - began);
    if (took.count() >= 5) log(p + "finished after " + std::to_string(took.count()) + "s");
    if (panicked) log(p + press_kind_name(ev->kind) + " panicked; controller still running");
  }
}

void RecordingController::run_watchdog(std::stop_token stop) {
  // Press numbers start at 1, so 0 matches no press.
  std::uint64_t last_reported = 0;
  while (clock_->sleep_for(std::chrono::seconds(1), stop)) {
    const std::uint64_t mark = step_started_ms_.load();
    const std::uint64_t press = step_press_number_.load();
    if (mark == 0 || press == last_reported) continue;
    // The same 1 is added as in the mark, so it cancels out: mark 1 and now 5001 give 5000 ms, the
    // first value that is reported.
    const std::uint64_t now = 1 + millis_since_epoch();
    const std::uint64_t running = now > mark ? now - mark : 0;
    if (running < kStuckAfterMs) continue;
    last_reported = press;
    log("[controller] stuck on press #" + std::to_string(press) + " for " +
        std::to_string(running / 1000) + "s (recording=" + yes_no(flags_->recording_active.load()) +
        ", transcribing=" + yes_no(flags_->transcribing_active.load()) + ")");
    if (env_.notify) env_.notify(kStuckTitle, kStuckBody);
  }
}

// The controller is joined first, so the watchdog can still report a step that hangs while this
// waits for it. It must not be called from a step on the controller thread, which would then be
// joining itself.
void RecordingController::stop() {
  if (channel_) channel_->close();
  if (controller_.joinable()) {
    controller_.request_stop();
    controller_.join();
  }
  if (watchdog_.joinable()) {
    watchdog_.request_stop();
    watchdog_.join();
  }
}

}  // namespace tv::dictation
