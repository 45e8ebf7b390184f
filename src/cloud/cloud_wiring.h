// The cloud subsystems as the program builds them: the account's copies of
// call recordings (their commands and the upload loop, started by the
// launch's own step) and file transcription.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "bridge/subsystem.h"
#include "call/call_wiring.h"
#include "config/app_folders.h"
#include "port/file_dialogs.h"
#include "port/ports.h"
#include "runtime/signal.h"
#include "runtime/wake_signal.h"

namespace tv {
class Clock;
class HistoryService;
class MainRunner;
class SettingsService;
namespace port {
class PageEvents;
}
}  // namespace tv

namespace tv::cloud {

struct CloudDeps {
  const Clock* clock = nullptr;
  std::shared_ptr<SettingsService> settings;
  std::optional<AppFolders> folders;
  std::shared_ptr<port::Ports> ports;
  std::shared_ptr<port::PageEvents> events;
  std::shared_ptr<HistoryService> history;
  // The running call and the recordings' commands.
  call::CallParts call;
  // Raised by a finished call and by the settings; the loop waits on it.
  std::shared_ptr<WakeSignal> cloud_audio_wake;
  // Raised by the start-up sequence once the application is ready: the
  // upload loop starts then.
  std::shared_ptr<Signal<>> start_cloud_audio;
  // The system's file dialogs once the host is built (null before).
  std::function<port::FileDialogs*()> dialogs;
  std::shared_ptr<MainRunner> main;
};

struct CloudSubsystems {
  // What the recordings' deletes do to the account's copies.
  std::shared_ptr<call::RecordingCloudCopies> copies;
  std::unique_ptr<bridge::Subsystem> cloud_recordings;
  std::unique_ptr<bridge::Subsystem> file_transcription;
};

// Throws MissingPart naming a member of `deps` left empty.
CloudSubsystems make_cloud_subsystems(CloudDeps deps);

}  // namespace tv::cloud
