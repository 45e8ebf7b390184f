/*
 * Drives typed command bodies from a JSON argument string to the reply text, and checks the
 * compile-time key rule and the refusals at registration. The fixture wires small bodies that echo
 * their argument structs, so the reply shows what reached the body, while refused arguments show
 * the dispatcher's error. Each call goes through a dispatcher over a task pool and a test main
 * loop, which has to be drained while the caller waits. The registration tests use registries of
 * their own and need no dispatcher, since a bad declaration throws before anything can be called.
 */
#include "bridge/command_args.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "bridge/command_dispatch.h"
#include "runtime/task_pool.h"
#include "support/test_main_loop.h"

namespace tv::bridge {
namespace {

using json::Json;
using ::testing::HasSubstr;

static_assert(detail::camel_case_matches("local_only", "localOnly"));
// Only a letter after an underscore is raised, so the digits pass through: `_b` becomes `B` and
// `64` stays.
static_assert(detail::camel_case_matches("data_base64", "dataBase64"));
static_assert(detail::camel_case_matches("id", "id"));
// The underscore turns the next letter into `O`, which matches neither the `_` in this key nor the
// `o` in the one below.
static_assert(!detail::camel_case_matches("local_only", "local_only"));
static_assert(!detail::camel_case_matches("local_only", "localonly"));
// Just the first letter after the underscore is raised: `I` matches, then `d` is compared with `D`
// and fails.
static_assert(!detail::camel_case_matches("record_id", "recordID"));
// Here every member character matches, and the final length check refuses the key: 4 characters
// used out of 8.
static_assert(!detail::camel_case_matches("keep", "keepCall"));

// The members stand in the order of the command's row, because registration compares position by
// position. `app` is part of that row although the page does not send it.
struct StopInterviewArgs {
  AppArg app;
  std::optional<std::string> reason;
  std::optional<bool> remote;
  std::optional<std::string> record_id;
  std::optional<bool> keep_call;
  TV_COMMAND_ARGS(StopInterviewArgs, TV_ARG(app, "app"), TV_ARG(reason, "reason"),
                  TV_ARG(remote, "remote"), TV_ARG(record_id, "recordId"),
                  TV_ARG(keep_call, "keepCall"));
};
struct AskAboutCallArgs {
  std::string id;
  JsonList messages;
  PageChannel on_event;
  TV_COMMAND_ARGS(AskAboutCallArgs, TV_ARG(id, "id"), TV_ARG(messages, "messages"),
                  TV_ARG(on_event, "onEvent"));
};
struct InterviewStateArgs {
  std::optional<AnyValue> since;
  TV_COMMAND_ARGS(InterviewStateArgs, TV_ARG(since, "since"));
};
struct ResizeIslandArgs {
  AppArg app;
  double width = 0;
  double height = 0;
  TV_COMMAND_ARGS(ResizeIslandArgs, TV_ARG(app, "app"), TV_ARG(width, "width"),
                  TV_ARG(height, "height"));
};
struct OpenPermissionSettingsArgs {
  PermissionPage page;
  TV_COMMAND_ARGS(OpenPermissionSettingsArgs, TV_ARG(page, "page"));
};
struct SetCustomWordsArgs {
  std::vector<std::string> words;
  TV_COMMAND_ARGS(SetCustomWordsArgs, TV_ARG(words, "words"));
};
struct NameSpeakersArgs {
  JsonObject names;
  TV_COMMAND_ARGS(NameSpeakersArgs, TV_ARG(names, "names"));
};
struct PreviewTranscribeArgs {
  StateArg state;
  TV_COMMAND_ARGS(PreviewTranscribeArgs, TV_ARG(state, "state"));
};
// An empty member list yields an empty tuple, the declaration of a command that takes no arguments
// at all.
struct NoPageArgs {
  TV_COMMAND_ARGS(NoPageArgs);
};

class TypedCommandsTest : public ::testing::Test {
 protected:
  // Each `add` throws if the struct, the thread or the name differs from the command table, so
  // building the fixture already checks these declarations against their rows.
  TypedCommandsTest() : pool_("typed-task", 2) {
    state_ = std::make_shared<ManagedState>();
    // The body of `preview_transcribe_cmd` finds this 41 by its type and adds one, so the answer
    // 42 proves that the state reached it.
    state_->manage(std::make_shared<int>(41));
    using R = Result<JsonValue>;
    registry_.add<StopInterviewArgs>(
        "stop_interview", Runs::Task, [](const StopInterviewArgs& a, CallContext&) -> R {
          Json out = Json::object();
          // Replacing an empty optional with the text "absent" keeps it distinct from a value such
          // as `false` in the reply.
          out["reason"] = a.reason ? Json(*a.reason) : Json("absent");
          out["remote"] = a.remote ? Json(*a.remote) : Json("absent");
          out["recordId"] = a.record_id ? Json(*a.record_id) : Json("absent");
          out["keepCall"] = a.keep_call ? Json(*a.keep_call) : Json("absent");
          return JsonValue{out};
        });
    registry_.add<AskAboutCallArgs>("ask_about_call", Runs::Task,
                                    [](const AskAboutCallArgs& a, CallContext& c) -> R {
                                      // The window and command come from the call context, the
                                      // rest from the page's arguments, so one answer shows both
                                      // sources.
                                      return JsonValue{Json{{"id", a.id},
                                                            {"messages", *a.messages},
                                                            {"channel", a.on_event.id()},
                                                            {"window", c.window_label()},
                                                            {"command", std::string(c.command())}}};
                                    });
    registry_.add<InterviewStateArgs>("interview_state", Runs::Task,
                                      [](const InterviewStateArgs& a, CallContext&) -> R {
                                        // The first star opens the optional, the second reaches
                                        // the JSON value that the argument shares.
                                        return JsonValue{a.since ? **a.since : Json("absent")};
                                      });
    registry_.add<ResizeIslandArgs>("resize_island", Runs::Main,
                                    [](const ResizeIslandArgs& a, CallContext&) -> R {
                                      return JsonValue{Json::array({a.width, a.height})};
                                    });
    registry_.add<OpenPermissionSettingsArgs>(
        "open_permission_settings_cmd", Runs::Main,
        [](const OpenPermissionSettingsArgs& a, CallContext&) -> R {
          return JsonValue{Json(a.page.name)};
        });
    registry_.add<SetCustomWordsArgs>(
        "set_custom_words", Runs::Task,
        [](const SetCustomWordsArgs& a, CallContext&) -> R { return JsonValue{Json(a.words)}; });
    registry_.add<NameSpeakersArgs>(
        "name_speakers", Runs::Task,
        [](const NameSpeakersArgs& a, CallContext&) -> R { return JsonValue{*a.names}; });
    registry_.add<PreviewTranscribeArgs>("preview_transcribe_cmd", Runs::Task,
                                         [](const PreviewTranscribeArgs& a, CallContext&) -> R {
                                           return JsonValue{Json(*a.state.values->get<int>() + 1)};
                                         });
  }

  // Sends one command as if from the window "island" and waits for its reply. The null events
  // pointer means channel messages would be dropped.
  Result<std::string> call(const std::string& command, const std::string& args) {
    CommandDispatcher d({&registry_, &pool_, state_, nullptr, &loop_.runner()});
    std::promise<Result<std::string>> answer;
    // The reply writes to the local promise by reference, so this function must not return before
    // the answer has arrived.
    d.handler()({command, args, "island"},
                [&](Result<std::string> r) { answer.set_value(std::move(r)); });
    // A main-thread command may be queued on `loop_`, and this thread is the one that drains it.
    // Blocking on the future alone would leave such a job waiting forever.
    auto f = answer.get_future();
    while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) loop_.drain();
    return f.get();
  }

  // Declared first and therefore destroyed last, after the pool and the registry.
  testing::TestMainLoop loop_;
  TaskPool pool_;
  CommandRegistry registry_;
  std::shared_ptr<ManagedState> state_;
};

// Typed bodies see the page's values in their members, and unreadable
// arguments are refused with the dispatcher's sentences before a body runs.
TEST_F(TypedCommandsTest, MembersHoldThePagesValuesAndErrorsAreTheDispatchersOwn) {
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    const char* answer;  // the JSON answer, or the whole error
  };
  // Reading looks up the row's own keys, so `record_id` is ignored as an unknown key, and
  // `recordId` stays absent. A null counts as absent as well. For `["a",1]` the error speaks of "a
  // list", because it names the type of the whole argument and not of the bad item. The empty
  // argument text in the last case is read as an object without members.
  const Case cases[] = {
      {"stop_interview", "{}", true,
       R"({"reason":"absent","remote":"absent","recordId":"absent","keepCall":"absent"})"},
      {"stop_interview", R"({"reason":"r","remote":false,"recordId":"x","keepCall":true})", true,
       R"({"reason":"r","remote":false,"recordId":"x","keepCall":true})"},
      {"stop_interview", R"({"record_id":"x","keepCall":null})", true,
       R"({"reason":"absent","remote":"absent","recordId":"absent","keepCall":"absent"})"},
      {"stop_interview", R"({"remote":"yes"})", false,
       "command stop_interview: argument `remote` is invalid: expected true or false, got a "
       "string"},
      {"ask_about_call", R"({"id":"c","messages":[{"a":1}],"onEvent":{"__channel__":9}})", true,
       R"({"id":"c","messages":[{"a":1}],"channel":9,"window":"island","command":"ask_about_call"})"},
      {"ask_about_call", R"({"id":"c","messages":[1,["a","b"]],"onEvent":{"__channel__":9}})", true,
       R"({"id":"c","messages":[1,["a","b"]],"channel":9,"window":"island","command":"ask_about_call"})"},
      {"ask_about_call", R"({"id":"c","messages":{"role":"user"},"onEvent":{"__channel__":9}})",
       false,
       "command ask_about_call: argument `messages` is invalid: expected a list, got an object"},
      {"ask_about_call", R"({"id":"c","messages":[]})", false,
       "command ask_about_call: argument `onEvent` is missing"},
      {"interview_state", R"({"since":[1,"a"]})", true, R"([1,"a"])"},
      {"interview_state", R"({"since":null})", true, R"("absent")"},
      {"resize_island", R"({"width":200,"height":44.5})", true, "[200.0,44.5]"},
      {"resize_island", R"({"width":"200","height":44})", false,
       "command resize_island: argument `width` is invalid: expected a number, got a string"},
      {"open_permission_settings_cmd", R"({"page":"systemAudio"})", true, R"("systemAudio")"},
      {"open_permission_settings_cmd", R"({"page":"camera"})", false,
       "command open_permission_settings_cmd: argument `page` is invalid: unknown page: camera"},
      {"set_custom_words", R"({"words":["a","b"]})", true, R"(["a","b"])"},
      {"set_custom_words", R"({"words":["a",1]})", false,
       "command set_custom_words: argument `words` is invalid: expected a list of strings, got a "
       "list"},
      {"name_speakers", R"({"names":{"Speaker 1":"Ann"}})", true, R"({"Speaker 1":"Ann"})"},
      {"name_speakers", R"({"names":[]})", false,
       "command name_speakers: argument `names` is invalid: expected an object, got a list"},
      {"preview_transcribe_cmd", "", true, "42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto r = call(c.command, c.args);
    // Has to stop the test on a mismatch, because the next line reads either the value or the
    // error depending on `c.ok`.
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? *r : r.error());
    EXPECT_EQ(c.ok ? *r : r.error(), c.answer);
  }
}

// A declaration that is not its command's row is refused at registration.
TEST(TypedCommands, RegistrationRefusesADeclarationThatIsNotItsRow) {
  // Generic in its argument struct, so the same body fits each declaration below. It is never run.
  auto body = [](const auto&, CallContext&) -> Status { return {}; };
  struct Case {
    const char* what;
    std::function<void(CommandRegistry&)> add;
    const char* error;
  };
  // Several expected texts end right after a key and its colon, because what follows is the kind
  // printed as a bare enumerator number.
  const Case cases[] = {
      {"unknown name",
       [&](CommandRegistry& r) { r.add<NoPageArgs>("no_such_command", Runs::Main, body); },
       "no command named no_such_command in the table"},
      {"other thread", [&](CommandRegistry& r) { r.add<NoPageArgs>("logout", Runs::Main, body); },
       "command logout runs on the task pool in the table"},
      {"missing argument",
       [&](CommandRegistry& r) { r.add<NoPageArgs>("set_custom_words", Runs::Task, body); },
       "command set_custom_words declares the arguments () but its row reads (words:"},
      {"argument it does not read",
       [&](CommandRegistry& r) { r.add<SetCustomWordsArgs>("logout", Runs::Task, body); },
       "command logout declares the arguments (words:"},
      {"other kind",
       [&](CommandRegistry& r) {
         r.add<NameSpeakersArgs>("name_record_speakers", Runs::Task, body);
       },
       "command name_record_speakers declares the arguments"},
      {"injected one left out",
       [&](CommandRegistry& r) {
         // This registration matches its row and must go through; if it threw, the message would
         // name this command and the comparison would fail.
         r.add<OpenPermissionSettingsArgs>("open_permission_settings_cmd", Runs::Main, body);
         r.add<NoPageArgs>("cancel_file_picker_cmd", Runs::Main, body);
       },
       "command cancel_file_picker_cmd declares the arguments () but its row reads (app:"},
      {"twice",
       [&](CommandRegistry& r) {
         // The first call succeeds. The second passes the table check as well and is refused only
         // because a body is already stored.
         r.add<NoPageArgs>("logout", Runs::Task, body);
         r.add<NoPageArgs>("logout", Runs::Task, body);
       },
       "command logout is already wired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh registry per case keeps an earlier wiring from causing the refusal.
    CommandRegistry r;
    try {
      c.add(r);
      // Reached only when nothing was thrown, which would otherwise pass unnoticed.
      ADD_FAILURE() << "registered";
    } catch (const std::logic_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.error));
    }
  }
}

TEST(TypedCommands, DeclarationsCarryTheRowAndTheTypeScriptTypes) {
  CommandRegistry r;
  r.add<StopInterviewArgs>("stop_interview", Runs::Task,
                           [](const StopInterviewArgs&, CallContext&) -> Status { return {}; });
  auto all = r.declarations();
  // Must hold before `all[0]` is read below.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(matches_table(all[0]));
  // A body that answers just a `Status` has no value to send, and its reply is typed as null.
  EXPECT_EQ(all[0].reply_ts, "null");
  // The injected `app` keeps its place with an empty type, so the positions still line up with the
  // row.
  EXPECT_EQ(all[0].arg_ts, (std::vector<std::string_view>{"", "string | null", "boolean | null",
                                                          "string | null", "boolean | null"}));
  EXPECT_TRUE(r.is_wired("stop_interview"));
}

}  // namespace
}  // namespace tv::bridge
