/*
 * Joins the dictation key, the global shortcuts and the page commands to the recording. Key and
 * shortcut presses become PressKind values that route_press hands to the controller, which drives
 * the steps; the steps send presses back through a locked route that the destructor empties. The
 * page commands bypass the controller and work on the shared audio state themselves, so starting
 * and stopping from a page is refused while the shared flags show a recording or a transcription
 * under way.
 */
#include "dictation/dictation.h"

#include <nlohmann/json.hpp>

#include "bridge/command_dispatch.h"
#include "config/call_mode.h"
#include "config/settings_store.h"
#include "dictation/dictation_events.h"
#include "port/global_shortcuts.h"
#include "runtime/assign_or_return.h"
#include "runtime/text.h"

namespace tv::dictation {

namespace {

// `env` once every part it needs is there (MissingPart names the first
// that is not).
DictationEnv complete(DictationEnv env) {
  // Runs while the first member is being initialised, so a missing part throws before the steps,
  // the controller or the key listener exist.
  require_complete(env);
  return env;
}

// Fills only what the caller left empty; a member already set wins. The two lambdas copy the
// settings loader and the shell pointer, so they don't depend on `env` staying alive.
ControllerEnv controller_env_from(const DictationEnv& env, ControllerEnv c) {
  if (!c.clock) c.clock = env.clock;
  if (!c.log) c.log = env.log;
  if (!c.notify) c.notify = env.notify;
  if (!c.mic_denied) c.mic_denied = env.mic_denied;
  if (!c.describe_modes) {
    auto load = env.load_settings;
    c.describe_modes = [load] { return describe_modes(load()); };
  }
  if (!c.show_island) {
    auto shell = env.shell;
    c.show_island = [shell] {
      if (shell) shell->show_island();
    };
  }
  if (!c.emit_all) c.emit_all = env.emit_all;
  return c;
}

constexpr const char* kFinishFirst = "Finish your dictation first";
constexpr const char* kNoToken = "Not logged in — no auth token found";

}  // namespace

std::pair<bool, std::string> describe_modes(const Settings& s) {
  // Both conditions must hold: with any app_mode other than "ai_paste" the first value is false,
  // whatever agent_mode says. The text reports both settings either way.
  const bool call = s.app_mode == "ai_paste" && call_mode_or_older_named(s.agent_mode);
  return {call, "app=" + s.app_mode + " agent=" + s.agent_mode};
}

// Members are built in the header's order, env_ first and keys_ last, because later ones take
// earlier ones. Destruction runs backwards, so the key listener is gone before the controller that
// its callback calls.
Dictation::Dictation(DictationEnv env, std::function<std::unique_ptr<port::KeyHook>()> make_hook,
                     ControllerEnv controller_env)
    : env_(complete(std::move(env))),
      flags_(std::make_shared<DictationFlags>()),
      steps_(flags_, env_),
      controller_(flags_, controller_env_from(env_, std::move(controller_env)), steps_),
      keys_(KeyListenerEnv{std::move(make_hook),
                           [this](PressKind k, PressSource s) { controller_.route_press(k, s); },
                           env_.run_shortcut_answer, env_.log}) {
  press_route_->controller = &controller_;
  // The callback shares ownership of the route and never holds `this`. The lock is kept for the
  // whole call, so the destructor can't clear the pointer halfway through a press; a press that
  // comes later finds null and is dropped.
  steps_.set_route_press([route = press_route_](PressKind k, PressSource s) {
    std::lock_guard lock(route->mu);
    if (route->controller) route->controller->route_press(k, s);
  });
  // The paste's own Ctrl and V must not look like the user's keys. A
  // delivery may paste after this object is gone (it outlives the
  // subsystem), so the paste holds the hook's slot, never `this`.
  auto paste = env_.send_paste_keys;
  // `paste` was copied beforehand because this assignment replaces the member; calling the member
  // from inside would recurse. The mark is set before the keys go out, since the hook may see them
  // at once.
  env_.send_paste_keys = [mark = keys_.own_keys_marker(), paste] {
    mark(400);
    return paste();
  };
}

Dictation::~Dictation() {
  // Everything is stopped while all members are still alive. Taking the lock afterwards waits for
  // a press the steps may be routing at that moment.
  stop();
  std::lock_guard lock(press_route_->mu);
  press_route_->controller = nullptr;
}

void Dictation::start() { keys_.start(); }

void Dictation::stop() {
  // The source of presses ends before their receiver, so the listener routes nothing new into a
  // controller that is stopping.
  keys_.stop();
  controller_.stop();
  // A quit while the key is held is its release: the recording ends now,
  // kept on disk, instead of running on until the key comes up.
  steps_.stop_for_quit();
}

void Dictation::route_press(PressKind kind, PressSource source) {
  controller_.route_press(kind, source);
}

void Dictation::set_answer_keys(bool on) { keys_.set_answer_keys(on); }

void Dictation::on_dictation_hotkey(bool pressed) {
  const Settings s = env_.load_settings();
  if (s.recording_mode == RecordingMode::PushToTalk) {
    route_press(pressed ? PressKind::start() : PressKind::stop(), PressSource::Hotkey);
  } else if (pressed) {
    route_press(PressKind::toggle(), PressSource::Hotkey);
  }
}

Status Dictation::register_global_shortcuts(port::GlobalShortcuts& shortcuts) {
  // The exchange tests and sets in one step, so a second call returns success without registering
  // anything twice.
  if (shortcuts_registered_.exchange(true)) return {};
  const Settings s = env_.load_settings();
  // Here a failed registration is only logged: the second shortcut is still tried and the caller
  // gets success. For a configured hotkey, the result of the registration is returned instead.
  if (s.hotkey == "Fn") {
    auto shell = env_.shell;
    if (auto st = shortcuts.register_shortcut("Super+slash",
                                              [shell] { shell->switch_mode_by_shortcut(); });
        !st)
      env_.log("[app] couldn't register ⌘/ (mode switch): " + st.error());
    if (auto st = shortcuts.register_shortcut("Ctrl+Alt+D", [shell] { shell->open_dashboard(); });
        !st)
      env_.log("[app] couldn't register ⌃⌥D (open dashboard): " + st.error());
    return {};
  }
  // The host reports presses of a shortcut only, so push-to-talk on the
  // configured shortcut starts on one press and stops on the next.
  return shortcuts.register_shortcut(s.hotkey, [this] {
    // Settings are read at each press, so a changed recording mode applies without registering
    // again. The shortcut itself stays the one read at registration.
    const Settings now = env_.load_settings();
    if (now.recording_mode == RecordingMode::PushToTalk) {
      route_press(flags_->recording_active.load() ? PressKind::stop() : PressKind::start(),
                  PressSource::Hotkey);
    } else {
      route_press(PressKind::toggle(), PressSource::Hotkey);
    }
  });
}

Status Dictation::start_recording_cmd() {
  if (flags_->recording_active.load() || flags_->transcribing_active.load())
    return err(kFinishFirst);
  return start_mic_capture(*env_.audio, std::nullopt, env_.capture);
}

namespace {

// A request that got no answer is a network failure; a refused sign-in is
// a signed-out one. The sentence is the request's own.
Error transcribe_failure(const TranscribeError& e) {
  // Only a rejection with status 401 counts as signed out; a rejection with 500, for example,
  // reaches the last line and carries its sentence alone.
  if (e.kind == TranscribeError::Kind::SendFailed) return err(ErrorCode::Network, e.display());
  if (e.kind == TranscribeError::Kind::Rejected && e.status == 401) {
    return err(ErrorCode::SignedOut, e.display());
  }
  return err(e.display());
}

}  // namespace

Result<std::string> Dictation::stop_and_transcribe_cmd() {
  if (flags_->recording_active.load() || flags_->transcribing_active.load())
    return err(kFinishFirst);
  TV_ASSIGN_OR_RETURN(auto stopped,
                      stop_mic_capture(*env_.audio, env_.clock ? *env_.clock : real_clock()));
  // Sent before the checks below, so the pages learn that recording ended even when the clip is
  // too short or no token is found.
  if (env_.emit_all) env_.emit_all(bridge::event_message(kRecordingStoppedEvent));
  // A clip of 0.4 seconds ends here, before the token is loaded or anything is sent; exactly 0.5
  // passes.
  if (stopped.duration_secs < 0.5) return err(ErrorCode::TooShort, "Recording too short");
  const Settings s = env_.load_settings();
  // An error while loading is returned as it is; a load that succeeds but finds no token gets its
  // own sentence below.
  TV_ASSIGN_OR_RETURN(auto token, env_.load_auth_token());
  if (!token) return err(kNoToken);
  auto context = env_.recent_dictation_context ? env_.recent_dictation_context() : std::nullopt;
  // The log gets the context's length in code points, not its text.
  if (context)
    env_.log("[dictation] context: " + std::to_string(text::code_point_count(*context)) + " chars");
  auto out = env_.transcribe(s.api_url, token->view(), stopped.ogg, s.language, s.custom_words,
                             true, context);
  if (!out.ok()) return transcribe_failure(*out.error);
  return std::move(out.data->transcript);
}

Result<std::string> Dictation::preview_transcribe_cmd() {
  // Works on a snapshot and doesn't call the stop, so it checks neither the flags nor a minimum
  // length. Its request passes false for `clean` and no context, unlike the final transcription.
  TV_ASSIGN_OR_RETURN(auto snap, snapshot_recent_audio(*env_.audio));
  const Settings s = env_.load_settings();
  TV_ASSIGN_OR_RETURN(auto token, env_.load_auth_token());
  if (!token) return err(kNoToken);
  auto out = env_.transcribe(s.api_url, token->view(), snap.first, s.language, s.custom_words,
                             false, std::nullopt);
  if (!out.ok()) return transcribe_failure(*out.error);
  return std::move(out.data->transcript);
}

// Reads and clears in one step, so a pending toggle is reported to one caller only, even if two
// ask together.
bool Dictation::take_interview_toggle() { return flags_->interview_toggle_pending.exchange(false); }

namespace {

// These structs declare the argument names of each command; the handlers below ignore the values.
struct StartRecordingArgs {
  bridge::AppArg app;
  bridge::StateArg state;
  TV_COMMAND_ARGS(StartRecordingArgs, TV_ARG(app, "app"), TV_ARG(state, "state"));
};
struct StopAndTranscribeArgs {
  bridge::AppArg app;
  bridge::StateArg state;
  TV_COMMAND_ARGS(StopAndTranscribeArgs, TV_ARG(app, "app"), TV_ARG(state, "state"));
};
struct PreviewTranscribeArgs {
  bridge::StateArg state;
  TV_COMMAND_ARGS(PreviewTranscribeArgs, TV_ARG(state, "state"));
};
struct TakeInterviewToggleArgs {
  TV_COMMAND_ARGS(TakeInterviewToggleArgs);
};

}  // namespace

// The three commands that touch audio or wait for the network run as tasks; the toggle only swaps
// a flag and runs on the main thread. The handlers hold `this`, so the sink must not call them
// once this object is gone.
void Dictation::register_commands(bridge::CommandSink& sink) {
  using bridge::CallContext;
  using bridge::Runs;
  sink.add<StartRecordingArgs>(
      "start_recording_cmd", Runs::Task,
      [this](const StartRecordingArgs&, CallContext&) -> Status { return start_recording_cmd(); });
  sink.add<StopAndTranscribeArgs>(
      "stop_and_transcribe_cmd", Runs::Task,
      [this](const StopAndTranscribeArgs&, CallContext&) { return stop_and_transcribe_cmd(); });
  sink.add<PreviewTranscribeArgs>(
      "preview_transcribe_cmd", Runs::Task,
      [this](const PreviewTranscribeArgs&, CallContext&) { return preview_transcribe_cmd(); });
  sink.add<TakeInterviewToggleArgs>(
      "take_interview_toggle", Runs::Main,
      [this](const TakeInterviewToggleArgs&, CallContext&) -> Result<bool> {
        return take_interview_toggle();
      });
}

}  // namespace tv::dictation
