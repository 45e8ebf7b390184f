#include "assistant/assistant_wiring.h"

#include "assistant/call_chat.h"
#include "assistant/context_documents.h"
#include "assistant/saved_call_commands.h"
#include "assistant/saved_call_records.h"
#include "assistant/speaker_names.h"
#include "assistant/suggested_answers.h"
#include "call/server_contact.h"
#include "config/settings_store.h"
#include "net/service_requests.h"
#include "runtime/clock.h"
#include "runtime/required.h"

namespace tv::assistant {

std::function<void(const std::string& depth)> AssistantSubsystems::shortcut_answer() const {
  return [answers = answers](const std::string& depth) { answers->run_shortcut_answer(depth); };
}

AssistantSubsystems make_assistant_subsystems(AssistantDeps deps) {
  auto engine = required(deps.call.engine, "the call engine");
  auto current = required(deps.call.current, "the running call");
  auto settings = required(deps.settings, "the settings service");
  auto ports = required(deps.ports, "the desktop ports");
  const Clock& clock = *required(deps.clock, "the clock");
  auto dialogs = required(std::move(deps.dialogs), "the file dialogs getter");
  auto main = required(std::move(deps.main), "the main-thread runner");
  auto running_call = [current]() -> std::shared_ptr<call::CallSession> {
    return current->session();
  };
  AssistantSubsystems out;
  // The suggested answers read the running call and its sound times; the
  // aliasing reference keeps the engine (which owns those times) alive.
  out.answers = std::make_shared<SuggestedAnswers>(AnswerParts{
      engine->app(), running_call, std::shared_ptr<call::CallSoundTimes>(engine, &engine->sounds()),
      AnswerLimits{}});
  out.suggested_answers = std::make_unique<AssistantSubsystem>(out.answers);
  // The saved-call views read the stored token and the API base afresh for
  // each request, as the call start does.
  const call::CallServiceAccess service = call::program_call_service_access(ports, settings);
  const ServiceAccess access{service.token, service.api_base};
  out.saved_calls = std::make_unique<SavedCallsSubsystem>(
      std::make_shared<SavedCallRecords>(access),
      std::make_shared<CallChat>(CallChatParts{access, &clock, call::default_log(), {}}));
  SpeakerNamesParts speaker_names;
  speaker_names.current_call = running_call;
  speaker_names.token = [ports] { return call::require_auth_token(*ports); };
  speaker_names.api_base = [settings] { return api_base_url(*settings); };
  out.speaker_names = std::make_unique<SpeakerNamesSubsystem>(std::move(speaker_names));
  // The call's documents reach the service as the call engine does: its
  // token reader and API base, read afresh for each request.
  out.context_documents =
      std::make_unique<ContextDocumentsSubsystem>(std::make_shared<ContextDocuments>(
          ContextDocumentParts{engine->app(), engine->service(), std::move(dialogs), main}));
  return out;
}

}  // namespace tv::assistant
