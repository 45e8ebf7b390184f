// Dictation as the program builds it: live transcription, the delivery
// queue and the held dictation fill its seams; the queue recovers unfinished
// journals at launch; the key and the shortcuts only for someone signed in
// at launch.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/subsystem.h"
#include "config/app_folders.h"
#include "dictation/dictation_seams.h"
#include "port/ports.h"
#include "runtime/result.h"
#include "runtime/user_activity.h"

namespace tv {
class HistoryService;
class MainRunner;
class Notifications;
class SettingsService;
class TaskPool;
namespace port {
class GlobalShortcuts;
class KeyHook;
class PageEvents;
}  // namespace port
}  // namespace tv

namespace tv::dictation {

class DeliveryServices;
class Dictation;

struct DictationDeps {
  std::shared_ptr<SettingsService> settings;
  // What dictation keeps in the history and reads back as context.
  std::shared_ptr<HistoryService> history;
  // The windows it opens and shows its words in.
  std::shared_ptr<DictationShell> shell;
  std::shared_ptr<PreviewStrip> preview;
  // Where its global shortcuts are registered (null before the host).
  std::function<port::GlobalShortcuts*()> shortcuts;
  TaskPool* pool = nullptr;
  std::shared_ptr<MainRunner> main;
  std::shared_ptr<port::PageEvents> events;
  std::optional<AppFolders> folders;
  // The desktop it records from and pastes into.
  std::shared_ptr<port::Ports> ports;
  std::shared_ptr<Notifications> notifications;
  std::function<std::unique_ptr<port::KeyHook>()> make_key_hook;
  // The answer keys' request during a call ("short" or "deep").
  std::function<void(const std::string& depth)> run_shortcut_answer;
  std::shared_ptr<UpdateAndTelemetry> update;
};

class DictationSubsystem final : public bridge::Subsystem, public UserActivity {
 public:
  // Throws MissingPart naming a member of `deps` left empty.
  explicit DictationSubsystem(DictationDeps deps);
  ~DictationSubsystem() override;
  std::string_view name() const override { return "dictation"; }
  Dictation& dictation() { return *dictation_; }
  void register_commands(bridge::CommandSink& sink) override;
  std::vector<bridge::EventDeclaration> events() const override;
  void start() override;
  void stop() override;
  // Recording, transcribing, or a dictation held for later.
  bool busy() const override;

 private:
  std::function<port::GlobalShortcuts*()> shortcuts_;
  // Where the sign-in marker is looked for at launch.
  Result<std::filesystem::path> config_folder_;
  std::shared_ptr<DeliveryServices> delivery_;
  std::unique_ptr<Dictation> dictation_;
};

}  // namespace tv::dictation
