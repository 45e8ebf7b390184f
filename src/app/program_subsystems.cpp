#include "app/program_subsystems.h"

#include "account/account_command_wiring.h"
#include "account/token_store.h"
#include "app/app_handle.h"
#include "app/shell_commands.h"
#include "app/startup_shell.h"
#include "call/call_command_wiring.h"
#include "call/call_start.h"
#include "call/recording_command_wiring.h"
#include "call/recording_commands.h"
#include "config/settings_command_wiring.h"
#include "dictation/delivery_services.h"
#include "dictation/dictation.h"
#include "history/history_command_wiring.h"
#include "platform/platform_command_wiring.h"
#include "port/linux/x11_key_hook.h"
#include "runtime/clock.h"
#include "runtime/threads.h"

namespace tv::app {

namespace {

// Dictation as the program runs it: live transcription, the delivery queue
// and the held dictation fill its seams; the queue recovers unfinished
// journals at launch; the key and the shortcuts only for someone signed in
// at launch.
class DictationSubsystem final : public bridge::Subsystem {
 public:
  DictationSubsystem()
      : delivery_(std::make_shared<dictation::DeliveryServices>(dictation::DictationEnv{})),
        dictation_(std::make_unique<dictation::Dictation>(
            delivery_->dictation_env(), [] { return port::native::make_x11_key_hook(); })) {}
  std::string_view name() const override { return "dictation"; }
  void register_commands(bridge::CommandSink& sink) override {
    dictation_->register_commands(sink);
    delivery_->register_commands(sink);
  }
  void start() override {
    // Journals of unfinished recordings first, then the queue's rounds; and
    // a key ready for the first live dictation.
    delivery_->start();
    std::thread([delivery = delivery_] {
      set_current_thread_name("stt-prewarm");
      delivery->prewarm_live_stt();
    }).detach();
    if (!has_auth_marker()) return;
    if (auto* host = app_window_host()) (void)dictation_->register_global_shortcuts(*host);
    dictation_->start();
  }
  void stop() override {
    dictation_->stop();
    delivery_->stop();
  }

 private:
  std::shared_ptr<dictation::DeliveryServices> delivery_;
  std::unique_ptr<dictation::Dictation> dictation_;
};

}  // namespace

SubsystemList make_program_subsystems(std::shared_ptr<StartupShell> startup) {
  SubsystemList list;
  list.push_back(std::make_unique<SettingsSubsystem>());
  list.push_back(std::make_unique<AccountSubsystem>());
  list.push_back(std::make_unique<PlatformSubsystem>());
  list.push_back(std::make_unique<HistorySubsystem>());
  list.push_back(std::make_unique<ShellSubsystem>());
  if (!startup) startup = std::make_shared<StartupShell>(StartupShell::Parts{});
  list.push_back(std::make_unique<StartupShellSubsystem>(std::move(startup)));
  auto calls = call::make_program_call_engine();
  list.push_back(std::make_unique<call::RecordingsSubsystem>(
      call::recordings_dir(), real_clock(),
      std::make_shared<call::RecordingCommands>(call::recordings_dir(),
                                                call::desktop_file_explorer()),
      [calls] { return calls->slot().live_recording(); }));
  list.push_back(std::make_unique<call::CallSubsystem>(calls));
  list.push_back(std::make_unique<DictationSubsystem>());
  return list;
}

void SubsystemSet::register_all(bridge::CommandSink& sink) {
  for (auto& s : subsystems_) s->register_commands(sink);
}

void SubsystemSet::start_all() {
  while (started_ < subsystems_.size()) {
    subsystems_[started_]->start();
    ++started_;
  }
}

void SubsystemSet::stop_all() {
  while (started_ > 0) {
    --started_;
    subsystems_[started_]->stop();
  }
}

}  // namespace tv::app
