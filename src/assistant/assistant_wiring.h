// The assistant's subsystems as the program builds them: the suggested
// answers of the running call, the saved calls and their chat, the speakers'
// names and the call's documents, over the call engine's parts.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bridge/subsystem.h"
#include "call/call_wiring.h"
#include "port/file_dialogs.h"
#include "port/ports.h"

namespace tv {
class Clock;
class MainRunner;
class SettingsService;
}  // namespace tv

namespace tv::assistant {

class SuggestedAnswers;

struct AssistantDeps {
  // The call engine and the running call.
  call::CallParts call;
  std::shared_ptr<SettingsService> settings;
  std::shared_ptr<port::Ports> ports;
  const Clock* clock = nullptr;
  // The system's file dialogs once the host is built (null before).
  std::function<port::FileDialogs*()> dialogs;
  std::shared_ptr<MainRunner> main;
};

// Built in the list's start order; the suggested answers are also what the
// dictation keys' answer request runs.
struct AssistantSubsystems {
  std::shared_ptr<SuggestedAnswers> answers;
  std::unique_ptr<bridge::Subsystem> suggested_answers;
  std::unique_ptr<bridge::Subsystem> saved_calls;
  std::unique_ptr<bridge::Subsystem> speaker_names;
  std::unique_ptr<bridge::Subsystem> context_documents;
  // The answer keys' request ("short" or "deep"), for dictation's key
  // listener.
  std::function<void(const std::string& depth)> shortcut_answer() const;
};

// Throws MissingPart naming a member of `deps` left empty.
AssistantSubsystems make_assistant_subsystems(AssistantDeps deps);

}  // namespace tv::assistant
