/*
 * Registers the page commands for saved calls and answers them. Listing records, reading one and
 * chatting about one go to the shared records and chat objects, while voice_memory_enabled and
 * fix_speakers are answered right here without either. Handlers that need one of those objects
 * capture their own shared_ptr to it, so they keep working after the subsystem that registered
 * them is gone. Every command but stop_call_chat is registered to run as a task.
 */
#include "assistant/saved_call_commands.h"

#include <nlohmann/json.hpp>

#include "runtime/required.h"

namespace tv::assistant {

namespace {

using bridge::CallContext;
using bridge::Runs;

struct ListSessionRecordsArgs {
  TV_COMMAND_ARGS(ListSessionRecordsArgs);
};
struct GetSessionRecordArgs {
  std::string id;
  TV_COMMAND_ARGS(GetSessionRecordArgs, TV_ARG(id, "id"));
};
struct VoiceMemoryEnabledArgs {
  TV_COMMAND_ARGS(VoiceMemoryEnabledArgs);
};
// The handler looks at names alone. The other members are declared so that a call lacking one of
// them, or giving lines that are not a list, is refused while the arguments are read, before the
// handler runs.
struct FixSpeakersArgs {
  std::string id;
  bridge::JsonList lines;
  bridge::JsonObject names;
  bridge::PageChannel on_event;
  TV_COMMAND_ARGS(FixSpeakersArgs, TV_ARG(id, "id"), TV_ARG(lines, "lines"), TV_ARG(names, "names"),
                  TV_ARG(on_event, "onEvent"));
};
struct AskAboutCallArgs {
  std::string id;
  bridge::JsonList messages;
  bridge::PageChannel on_event;
  TV_COMMAND_ARGS(AskAboutCallArgs, TV_ARG(id, "id"), TV_ARG(messages, "messages"),
                  TV_ARG(on_event, "onEvent"));
};
struct StopCallChatArgs {
  TV_COMMAND_ARGS(StopCallChatArgs);
};

}  // namespace

// The handlers dereference both pointers without a null check, so they go through required here,
// before any command can be registered.
SavedCallsSubsystem::SavedCallsSubsystem(std::shared_ptr<const SavedCallRecords> records,
                                         std::shared_ptr<const CallChat> chat)
    : records_(required(std::move(records), "the saved call records")),
      chat_(required(std::move(chat), "the chat about a saved call")) {}

void SavedCallsSubsystem::register_commands(bridge::CommandSink& sink) {
  // The capture copies records_ instead of taking `this`, which would dangle once a temporary
  // subsystem is destroyed.
  sink.add<ListSessionRecordsArgs>(
      "list_session_records", Runs::Task,
      [records = records_](const ListSessionRecordsArgs&, CallContext&) {
        return bridge::json_value(records->list_session_records());
      });
  sink.add<GetSessionRecordArgs>("get_session_record", Runs::Task,
                                 [records = records_](const GetSessionRecordArgs& a, CallContext&) {
                                   return bridge::json_value(records->get_session_record(a.id));
                                 });
  sink.add<VoiceMemoryEnabledArgs>(
      "voice_memory_enabled", Runs::Task,
      [](const VoiceMemoryEnabledArgs&, CallContext&) -> Result<bool> { return false; });
  sink.add<FixSpeakersArgs>(
      "fix_speakers", Runs::Task,
      [](const FixSpeakersArgs& a, CallContext& c) -> Result<bridge::NoReply> {
        for (const auto& value : *a.names)
          if (!value.is_string())
            return c.argument_error("names",
                                    "expected an object of strings, got a member that is not a "
                                    "string");
        return err(std::string(kFixSpeakersElsewhere));
      });
  sink.add<AskAboutCallArgs>("ask_about_call", Runs::Task,
                             [chat = chat_](const AskAboutCallArgs& a, CallContext& c) -> Status {
                               // The whole list is converted before the chat is called. For a good
                               // message followed by a bad one, the first is already in the vector
                               // when the second returns the argument error, and nothing has been
                               // sent.
                               std::vector<ChatMessage> messages;
                               messages.reserve(a.messages->size());
                               for (const auto& item : *a.messages) {
                                 auto message = read_chat_message(item);
                                 if (!message) return c.argument_error("messages", message.error());
                                 messages.push_back(std::move(*message));
                               }
                               return chat->ask_about_call(a.id, messages, a.on_event);
                             });
  // This is the one command that is not a task, so a stop needs no free task while ask_about_call
  // occupies one.
  sink.add<StopCallChatArgs>("stop_call_chat", Runs::Main,
                             [chat = chat_](const StopCallChatArgs&, CallContext&) -> Status {
                               chat->stop_call_chat();
                               return {};
                             });
}

}  // namespace tv::assistant
