// The dictation subsystem: the key listener, the recording controller and
// its steps, the global shortcuts and the page-driven dictation commands,
// built with what they use. The application builds one at start-up, starts
// it when someone is signed in and stops it at exit.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "dictation/dictation_env.h"
#include "dictation/dictation_key_listener.h"
#include "dictation/press_events.h"
#include "dictation/recording_controller.h"
#include "dictation/recording_steps.h"
#include "port/key_hook.h"
#include "runtime/result.h"

namespace tv::bridge {
class CommandSink;
}
namespace tv::port {
class GlobalShortcuts;
}

namespace tv::dictation {

class Dictation {
 public:
  Dictation(DictationEnv env, std::function<std::unique_ptr<port::KeyHook>()> make_hook,
            ControllerEnv controller_env = {});
  ~Dictation();
  Dictation(const Dictation&) = delete;
  Dictation& operator=(const Dictation&) = delete;

  // The page commands of dictation.
  void register_commands(bridge::CommandSink& sink);

  // Starts the dictation key (the controller comes with the first press).
  void start();
  // Ends the key threads and the controller.
  void stop();

  // The shortcuts: with the hotkey "Fn" Win+/ and Ctrl+Alt+D, otherwise the
  // configured one alone. Once per process; main thread.
  Status register_global_shortcuts(port::GlobalShortcuts& shortcuts);

  void route_press(PressKind kind, PressSource source);
  void set_answer_keys(bool on);

  const std::shared_ptr<DictationFlags>& flags() const { return flags_; }
  const DictationEnv& env() const { return env_; }

  // The page-driven commands.
  Status start_recording_cmd();
  Result<std::string> stop_and_transcribe_cmd();
  Result<std::string> preview_transcribe_cmd();
  bool take_interview_toggle();

 private:
  void on_dictation_hotkey(bool pressed);

  DictationEnv env_;
  std::shared_ptr<DictationFlags> flags_;
  RecordingSteps steps_;
  RecordingController controller_;
  DictationKeyListener keys_;
  std::atomic<bool> shortcuts_registered_{false};
};

// "Settings describe a call mode" and "app={} agent={}".
std::pair<bool, std::string> describe_modes(const Settings& settings);

}  // namespace tv::dictation
