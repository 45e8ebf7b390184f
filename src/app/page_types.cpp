#include "app/page_types.h"

#include <algorithm>
#include <map>

#include "account/sign_in.h"
#include "app/exit_hook.h"
#include "app/program_subsystems.h"
#include "app/program_updates.h"
#include "app/program_windows.h"
#include "app/shell_events.h"
#include "app/startup_shell.h"
#include "audio/audio_events.h"
#include "call/call_events.h"
#include "cloud/cloud_events.h"
#include "cloud/file_transcription.h"
#include "config/event_payloads.h"
#include "config/settings_store.h"
#include "dictation/dictation_events.h"
#include "history/history_events.h"
#include "history/history_service.h"
#include "history/history_store.h"
#include "platform/notifications.h"
#include "port/key_hook.h"
#include "port/page_bridge.h"
#include "port/ports.h"
#include "runtime/clock.h"
#include "runtime/task_pool.h"
#include "update/telemetry.h"
#include "voice/voice_service.h"

namespace tv::app {

namespace {

using bridge::ArgKind;

// The TypeScript type of an argument of a command no subsystem declares yet,
// from its kind in the table.
std::string_view ts_of_kind(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
      return bridge::detail::KindOf<std::string>::ts;
    case ArgKind::OptText:
      return bridge::detail::KindOf<std::optional<std::string>>::ts;
    case ArgKind::Flag:
      return bridge::detail::KindOf<bool>::ts;
    case ArgKind::OptFlag:
      return bridge::detail::KindOf<std::optional<bool>>::ts;
    case ArgKind::Number:
      return bridge::detail::KindOf<double>::ts;
    case ArgKind::OptValue:
      return bridge::detail::KindOf<std::optional<bridge::AnyValue>>::ts;
    case ArgKind::TextList:
      return bridge::detail::KindOf<std::vector<std::string>>::ts;
    case ArgKind::List:
      return bridge::detail::KindOf<bridge::JsonList>::ts;
    case ArgKind::Object:
      return bridge::detail::KindOf<bridge::JsonObject>::ts;
    case ArgKind::Settings:
      return bridge::detail::KindOf<bridge::SettingsJson>::ts;
    case ArgKind::Page:
      return bridge::detail::KindOf<bridge::PermissionPage>::ts;
    case ArgKind::Channel:
      return bridge::detail::KindOf<bridge::PageChannel>::ts;
    case ArgKind::App:
    case ArgKind::State:
      break;
  }
  return "unknown";
}

bool is_optional(ArgKind kind) {
  return kind == ArgKind::OptText || kind == ArgKind::OptFlag || kind == ArgKind::OptValue;
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

std::vector<bridge::EventDeclaration> program_event_declarations() {
  using bridge::declaration_of;
  std::vector<bridge::EventDeclaration> out = {
      // The dictation and its capture.
      declaration_of(kRecordingStartedEvent),
      declaration_of(kAudioLevelEvent),
      declaration_of(kTranscriptionErrorEvent),
      declaration_of(kUpdateRequiredEvent),
      declaration_of(kRecordingStoppedEvent),
      declaration_of(kTranscribingStartedEvent),
      declaration_of(kTranscribingCancelledEvent),
      declaration_of(kTranscriptionResultEvent),
      declaration_of(kHeldChangedEvent),
      declaration_of(kHeldCopiedEvent),
      declaration_of(kPendingChangedEvent),
      declaration_of(kRecordingRecoveredEvent),
      declaration_of(kInterviewToggleRequestedEvent),
      // The history.
      declaration_of(kHistoryChangedEvent),
      // File transcription.
      declaration_of(cloud::kUploadProgressEvent),
      declaration_of(cloud::kSavedAudioTranscribedEvent),
      // The call.
      declaration_of(call::kCallOfferEvent),
      declaration_of(call::kAgentModeChangedEvent),
      declaration_of(call::kInterviewStartedEvent),
      declaration_of(call::kInterviewRejoinedEvent),
      declaration_of(call::kInterviewStoppingEvent),
      declaration_of(call::kInterviewStoppedEvent),
      declaration_of(call::kRecordingReadyEvent),
      declaration_of(call::kInterviewConnectionEvent),
      declaration_of(call::kInterviewSpeakersEvent),
      declaration_of(call::kInterviewErrorEvent),
      declaration_of(call::kInterviewStatusEvent),
      declaration_of(call::kInterviewLevelEvent),
      declaration_of(call::kInterviewSegmentEvent),
      declaration_of(call::kInterviewPartialEvent),
      declaration_of(call::kInterviewTranscriptionEvent),
      declaration_of(call::kInterviewPeopleEvent),
      declaration_of(call::kInterviewAnswerStartEvent),
      declaration_of(call::kInterviewAnswerDeltaEvent),
      declaration_of(call::kInterviewAnswerDoneEvent),
      declaration_of(call::kInterviewAnswerErrorEvent),
      declaration_of(call::kContextFilePickedEvent),
      // The cloud recordings.
      declaration_of(cloud::kCloudAudioChangedEvent),
      // The shell.
      declaration_of(kIslandShownEvent),
      declaration_of(kGhostModeChangedEvent),
      declaration_of(kGhostLockChangedEvent),
      declaration_of(kModeChangedEvent),
      declaration_of(kBarGlassChangedEvent),
      declaration_of(kIslandDockEvent),
      declaration_of(kIslandDockSettledEvent),
      declaration_of(kIslandFocusAskEvent),
      declaration_of(kPopoverShownEvent),
      declaration_of(kDashboardNavigateEvent),
      declaration_of(kTourRestartEvent),
      declaration_of(kTourStepEvent),
      declaration_of(kDictationPreviewEvent),
      declaration_of(kAuthTokenReceivedEvent),
      declaration_of(kSignInExpiredEvent),
      // Sent by the pages.
      declaration_of(kFloatIconClickedEvent),
      declaration_of(kFloatIconRightClickedEvent),
      declaration_of(kOnboardingCompleteEvent),
      declaration_of(kAgentUserMessageEvent),
      declaration_of(kAgentSelectionContextEvent),
      declaration_of(kAgentRunaResponseEvent),
      declaration_of(kAgentClarificationEvent),
      declaration_of(kDockLayoutEvent),
      declaration_of(kUpdateAvailableEvent),
  };
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

std::vector<bridge::CommandDeclaration> program_command_declarations() {
  // Listing the commands starts nothing and touches no desktop: the
  // subsystems are built over stand-ins chosen here (no folders, a desktop
  // without ports, no window host, a key hook that never comes).
  TaskPool pool("tv-list", 1);
  auto main = std::make_shared<InlineRunner>();
  auto settings = std::make_shared<SettingsService>(AppFolders().config_dir());
  auto ports = std::make_shared<port::Ports>();
  auto events = std::make_shared<port::PageEventHub>();
  auto windows = std::make_shared<ProgramWindows>(ports);
  auto live_calls = std::make_shared<ProgramLiveCalls>();
  auto sign_ins = std::make_shared<PendingSignIns>();
  StartupShell::Parts shell;
  shell.windows = windows;
  shell.calls = live_calls;
  shell.background = std::make_shared<NoBackgroundWork>();
  shell.settings = settings;
  shell.sign_ins = sign_ins;
  shell.pool = &pool;
  shell.main = main;
  shell.emit = page_emit_all(events);
  shell.store_token = [](std::string_view) -> Status { return err("no token store"); };
  shell.sequence.after_delay = [](std::chrono::milliseconds, std::function<void()>) {};
  ProgramServices services;
  services.settings = settings;
  services.folders = AppFolders();
  services.page_events = events;
  services.ports = ports;
  services.notifications = std::make_shared<Notifications>(ports);
  services.make_key_hook = [] { return std::unique_ptr<port::KeyHook>(); };
  services.history = std::make_shared<HistoryService>(history_folder(AppFolders()), real_clock(),
                                                      [settings] { return settings->load(); });
  services.startup = std::make_shared<StartupShell>(std::move(shell));
  services.windows = windows;
  services.live_calls = live_calls;
  services.sign_ins = sign_ins;
  services.exit = std::make_shared<ExitPath>();
  services.host = [] { return static_cast<port::WindowHost*>(nullptr); };
  services.pool = &pool;
  services.main = main;
  services.clock = &real_clock();
  // Built only to list its command; nothing here checks or installs.
  services.updates = program_update_services(AppFolders(), "");
  services.telemetry = update::offline_telemetry();
  services.voices = std::make_shared<voice::VoiceService>(voice::VoiceService::Config{});
  services.cloud_audio_wake = std::make_shared<WakeSignal>();
  services.start_cloud_audio = std::make_shared<Signal<>>();
  services.start_update_check = std::make_shared<Signal<>>();
  bridge::CommandRegistry registry;
  SubsystemSet subsystems(make_program_subsystems(std::move(services)));
  subsystems.register_all(registry);
  return registry.declarations();
}

std::string page_types_module() {
  std::map<std::string_view, bridge::CommandDeclaration> declared;
  for (auto& d : program_command_declarations()) declared.emplace(d.name, d);

  std::string out;
  out +=
      "// Generated by generate_page_types from the back-end's command and event\n"
      "// declarations; do not edit. Rewrite it with\n"
      "//   cmake --build build/dev --target page_types\n"
      "// (a test fails while it is not current).\n\n"
      "// A channel passed as a command argument (see channel() in bridge/host.ts).\n"
      "export interface Channel {\n  readonly id: number;\n}\n\n"
      "// Every command: its page arguments and its reply. A command whose reply is\n"
      "// `unknown` is not in this version yet: it answers \"unknown command: …\".\n"
      "export interface Commands {\n";
  for (const auto& spec : bridge::command_table()) {
    auto it = declared.find(spec.name);
    const bool has = it != declared.end();
    std::string args;
    auto row = spec.args();
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (bridge::is_injected(row[i].kind)) continue;
      std::string_view ts = has ? it->second.arg_ts[i] : ts_of_kind(row[i].kind);
      if (!args.empty()) args += "; ";
      args += std::string(row[i].key) + (is_optional(row[i].kind) ? "?: " : ": ") + std::string(ts);
    }
    out += "  " + std::string(spec.name) + ": { args: " +
           (args.empty() ? std::string("Record<string, never>") : "{ " + args + " }") +
           "; reply: " + (has ? it->second.reply_ts : std::string("unknown")) + " };\n";
  }
  out += "}\n\nexport type CommandName = keyof Commands;\n\n";
  out += "// Where each command runs: \"main\" answers at once; \"task\" runs on the task pool.\n";
  out += "export const COMMANDS: Readonly<Record<CommandName, \"main\" | \"task\">> = {\n";
  for (const auto& spec : bridge::command_table()) {
    out += "  " + std::string(spec.name) + ": " +
           (spec.runs == bridge::Runs::Main ? "\"main\"" : "\"task\"") + ",\n";
  }
  out += "};\n\n";
  const auto events = program_event_declarations();
  out += "// Every event between the back-end and the pages, and its payload.\n";
  out += "export interface Events {\n";
  for (const auto& e : events) out += "  " + quoted(e.name) + ": " + e.payload_ts + ";\n";
  out += "}\n\nexport type EventName = keyof Events;\n\n";
  out += "export const EVENT_NAMES: readonly EventName[] = [\n";
  for (const auto& e : events) out += "  " + quoted(e.name) + ",\n";
  out += "];\n\n";
  out += "// Events whose payload is a state a page shows: the host hands the latest\n";
  out += "// one to a page that starts listening after it was sent.\n";
  out += "export const LASTING_EVENTS: readonly EventName[] = [\n";
  for (const auto& e : events)
    if (e.lasting) out += "  " + quoted(e.name) + ",\n";
  out += "];\n\n";
  out += "// What a failed command rejects with: a page decides by the code and shows\n";
  out += "// the message.\n";
  out += "export type ErrorCode =";
  for (ErrorCode c : kErrorCodes) out += std::string("\n  | ") + quoted(code_name(c));
  out += ";\n\nexport interface CommandFailure {\n  readonly code: ErrorCode;\n";
  out += "  readonly message: string;\n}\n\n";
  out += "export const ERROR_CODES: readonly ErrorCode[] = [\n";
  for (ErrorCode c : kErrorCodes) out += "  " + quoted(code_name(c)) + ",\n";
  out += "];\n";
  return out;
}

}  // namespace tv::app
