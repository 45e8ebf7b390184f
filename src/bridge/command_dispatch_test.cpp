/*
 * Checks the command table, argument reading, thread choice and single-answer promise of the
 * page-command dispatcher by making calls the way the host would. Tests install bodies in a
 * registry, send a command name with its argument text through the dispatcher, and collect the
 * replies by key in a lock-guarded store. Replies can arrive from pool threads or the main loop,
 * so a test waits for the expected number, then runs an empty pool task and drains the loop before
 * it counts, which gives a stray second reply the chance to show up. The fixture's options must be
 * set before a dispatcher is built from them.
 */
#include "bridge/command_dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "config/settings.h"
#include "config/settings_command_wiring.h"
#include "runtime/task_pool.h"
#include "support/test_main_loop.h"

namespace tv::bridge {
namespace {

using json::Json;
using ::testing::HasSubstr;
using ::testing::Not;

// Collects the answers of many calls; each call's reply may fire from any thread.
class Answers {
 public:
  // The returned callback holds a plain pointer to this object, so the object must outlive the
  // call it answers. Replies under one key are appended rather than overwritten: a call answered
  // twice leaves two entries, which the size checks then catch.
  port::InvokeReply reply_for(std::string key) {
    return [this, key](Result<std::string> r) {
      std::lock_guard lock(mu_);
      got_[key].push_back(std::move(r));
      cv_.notify_all();
    };
  }
  // Counts replies over all keys together and gives up with false after ten seconds. The
  // comparison is at least n, so surplus replies do not block the wait; they have to be found in
  // the snapshot afterwards.
  bool wait_for_count(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return total() >= n; });
  }
  // Returns a copy taken under the lock, so a test can look through it while a late reply is still
  // being stored.
  std::map<std::string, std::vector<Result<std::string>>> snapshot() {
    std::lock_guard lock(mu_);
    return got_;
  }
  Result<std::string> one(const std::string& key) {
    wait_for_key(key);
    std::lock_guard lock(mu_);
    return got_.at(key).front();
  }
  void wait_for_key(const std::string& key) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return got_.count(key) != 0; });
  }

 private:
  // Takes no lock itself: the caller must hold mu_, as the wait predicate does whenever the
  // condition variable evaluates it.
  std::size_t total() const {
    std::size_t n = 0;
    for (auto& [k, v] : got_) n += v.size();
    return n;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::vector<Result<std::string>>> got_;
};

// A valid argument object for a command, built from its table row.
Json valid_args(const CommandSpec& spec) {
  Json args = Json::object();
  for (const auto& a : spec.args()) {
    std::string key(a.key);
    switch (a.kind) {
      case ArgKind::Text:
      case ArgKind::OptText:
        args[key] = "x";
        break;
      case ArgKind::Flag:
      case ArgKind::OptFlag:
        args[key] = true;
        break;
      case ArgKind::Number:
        args[key] = 1.5;
        break;
      case ArgKind::OptValue:
        args[key] = Json::array({1});
        break;
      case ArgKind::TextList:
        args[key] = Json::array({"a"});
        break;
      case ArgKind::List:
        args[key] = Json::array({Json::object()});
        break;
      case ArgKind::Object:
        args[key] = Json::object();
        break;
      case ArgKind::Settings:
        // Built from the default settings because an empty object is refused as not being a
        // settings record.
        args[key] = settings_to_json(default_settings());
        break;
      case ArgKind::Page:
        args[key] = "microphone";
        break;
      case ArgKind::Channel:
        // A page passes a channel as an object with its numeric id under this key; a bare number
        // is refused.
        args[key] = Json{{"__channel__", 7}};
        break;
      // Injected arguments are supplied on the native side, so the page's object carries no key
      // for them.
      case ArgKind::App:
      case ArgKind::State:
        break;
    }
  }
  return args;
}

// Holds one registry, pool, main loop and state per test. A test adjusts opts_ or registers bodies
// first and then uses call, which builds its dispatcher from the current options.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() : pool_("test-task", 3) {
    opts_.registry = &registry_;
    // Installs the real record check. Without it a settings argument only has to be an object, and
    // the cases that send {} or a wrongly typed api_url would reach the body.
    registry_.set_settings_check(check_settings_argument);
    opts_.pool = &pool_;
    opts_.main = &loop_.runner();
    opts_.state = std::make_shared<ManagedState>();
  }

  // Makes one call through the bridge handler and returns its reply, failing the test if there is
  // not exactly one. The dispatcher is built anew each time, so changes made to opts_ between
  // calls take effect. The window label is fixed to "dashboard", which the channel test relies on.
  Result<std::string> call(const std::string& command, const std::string& args_json) {
    CommandDispatcher d(opts_);
    auto handler = d.handler();
    Answers answers;
    handler({command, args_json, "dashboard"}, answers.reply_for("a"));
    EXPECT_TRUE(answers.wait_for_count(1));
    // The first reply has arrived by now; the empty task and the drain give a second one time to
    // be recorded before the size is checked.
    pool_.submit([] {}).wait();
    loop_.drain();
    auto all = answers.snapshot();
    EXPECT_EQ(all["a"].size(), 1u) << command;
    return all["a"].front();
  }

  testing::TestMainLoop loop_;
  TaskPool pool_;
  CommandRegistry registry_;
  // Points at the registry, pool and loop above without owning them, so a copy made by a test
  // still works on the same objects unless it replaces a pointer.
  DispatcherOptions opts_;
};

TEST(CommandTable, HoldsTheNinetySixCommandsWithTheirThreads) {
  auto table = command_table();
  ASSERT_EQ(table.size(), 96u);
  std::size_t main = 0, with_app = 0;
  std::set<std::string_view> state_cmds;
  for (const auto& c : table) {
    EXPECT_GE(c.name.size(), 6u) << c.name;
    EXPECT_LE(c.name.size(), 32u) << c.name;
    // Comparing addresses also proves that names are unique: with two rows of the same name the
    // lookup could return only one of them, and the other row would fail here.
    EXPECT_EQ(find_command(c.name), &c);
    if (c.runs == Runs::Main) ++main;
    for (const auto& a : c.args()) {
      // Counts arguments rather than commands, so the total below equals the number of commands
      // only while no row declares two of this kind.
      if (a.kind == ArgKind::App) ++with_app;
      if (a.kind == ArgKind::State) state_cmds.insert(c.name);
    }
  }
  EXPECT_EQ(main, 51u);
  // The two threads must add up to the table: 51 on the main thread and 45 on the pool make 96.
  // Adding a command or moving it to the other thread means updating these counts.
  EXPECT_EQ(table.size() - main, 45u);
  EXPECT_EQ(with_app, 34u);
  EXPECT_EQ(state_cmds, (std::set<std::string_view>{"preview_transcribe_cmd", "start_recording_cmd",
                                                    "stop_and_transcribe_cmd"}));
  // Lookup is exact: no case folding, trimming or prefixes.
  EXPECT_NE(find_command("logout"), nullptr);
  // Each entry differs from "logout" by one kind of near miss: case, trailing space, leading
  // space, a missing letter, an added suffix, and no name at all.
  for (const char* n : {"Logout", "logout ", " logout", "logou", "logout_cmd", ""}) {
    EXPECT_EQ(find_command(n), nullptr) << n;
  }
}

// Every command called with {} is answered exactly once: the refusal of an
// unwired command, or the argument error naming its first required key.
TEST_F(DispatchTest, EveryCommandWithEmptyArgumentsIsAnsweredOnce) {
  CommandDispatcher d(opts_);
  auto handler = d.handler();
  Answers answers;
  // Nothing is registered in this test, so a command whose arguments can be read from {} gets as
  // far as the refusal.
  for (const auto& c : command_table()) {
    handler({std::string(c.name), "{}", "float"}, answers.reply_for(std::string(c.name)));
  }
  // Ninety-six replies could also be one command answered twice and another not at all. The number
  // of keys and the size of each entry, checked below, rule that out.
  ASSERT_TRUE(answers.wait_for_count(96));
  pool_.submit([] {}).wait();
  loop_.drain();
  auto all = answers.snapshot();
  ASSERT_EQ(all.size(), 96u);
  for (const auto& c : command_table()) {
    const auto& got = all[std::string(c.name)];
    ASSERT_EQ(got.size(), 1u) << c.name;
    ASSERT_FALSE(got[0].ok()) << c.name;
    std::string first_required;
    for (const auto& a : c.args()) {
      // Absence is a valid reading for these kinds, so {} cannot fail on them.
      bool optional =
          a.kind == ArgKind::OptText || a.kind == ArgKind::OptFlag || a.kind == ArgKind::OptValue;
      if (!is_injected(a.kind) && !optional) {
        first_required = a.key;
        // Reading follows the row's order and stops at the first failure, so only the first
        // required key can be named. For resize_island that is width, although height is missing
        // too.
        break;
      }
    }
    // With no required argument the call reaches the unwired body, whose text must contain
    // "unknown command" for the pages to fall back. Otherwise the argument error comes first, even
    // though the command is not wired.
    if (first_required.empty()) {
      EXPECT_EQ(got[0].error(), not_wired_refusal(c.name));
      EXPECT_THAT(got[0].error(), HasSubstr("unknown command"));
    } else {
      EXPECT_EQ(got[0].error(), argument_error_text(c.name, first_required, "missing"));
    }
  }
}

// With readable arguments, every body runs once on the thread the table gives.
TEST_F(DispatchTest, BodiesRunOnTheirTableThread) {
  std::mutex mu;
  std::map<std::string, std::vector<bool>> ran_on_main;
  for (const auto& c : command_table()) {
    registry_.register_command(c.name, [&](Invocation& inv) -> Result<Json> {
      // Bodies of pool commands can run at the same time as each other and as main-thread ones,
      // and they share this map.
      std::lock_guard lock(mu);
      // One entry is added per run, so a body that ran twice shows up as a size of two and not
      // only as a wrong thread.
      ran_on_main[std::string(inv.command())].push_back(std::this_thread::get_id() ==
                                                        loop_.thread_id());
      return Json(std::string(inv.command()));
    });
  }
  CommandDispatcher d(opts_);
  Answers answers;
  // The host calls the handler on the main thread.
  loop_.run_and_wait([&] {
    for (const auto& c : command_table()) {
      // Each row needs arguments that read well, because an unreadable one is answered before the
      // body runs and would leave no thread on record.
      bool known = d.dispatch({std::string(c.name), json::dump_compact(valid_args(c)), "island"},
                              answers.reply_for(std::string(c.name)));
      EXPECT_TRUE(known);
    }
  });
  ASSERT_TRUE(answers.wait_for_count(96));
  pool_.submit([] {}).wait();
  loop_.drain();
  auto all = answers.snapshot();
  for (const auto& c : command_table()) {
    std::string name(c.name);
    ASSERT_EQ(all[name].size(), 1u) << name;
    ASSERT_TRUE(all[name][0].ok()) << name << ": " << all[name][0].error();
    // The reply is JSON text, so a string answer comes back with its quotes: logout answers
    // "logout" with the quotation marks included.
    EXPECT_EQ(*all[name][0], "\"" + name + "\"");
    ASSERT_EQ(ran_on_main[name].size(), 1u) << name;
    EXPECT_EQ(ran_on_main[name][0], c.runs == Runs::Main) << name;
  }
}

TEST_F(DispatchTest, MainCommandsAreAnsweredBeforeDispatchReturns) {
  registry_.register_command("platform_info", [](Invocation&) -> Result<Json> { return Json(1); });
  CommandDispatcher d(opts_);
  bool answered = false;
  loop_.run_and_wait([&] {
    d.dispatch({"platform_info", "{}", "float"}, [&](Result<std::string>) { answered = true; });
    // Read straight after dispatch with no wait in between. A body that was merely queued on the
    // main loop could not have answered yet, since this lambda still occupies the loop.
    EXPECT_TRUE(answered);
  });
}

TEST_F(DispatchTest, UnknownNamesAreDeclinedWithNotFound) {
  CommandDispatcher d(opts_);
  bool replied = false;
  // dispatch itself only declines an unknown name and leaves the reply untouched; the handler used
  // by call below is what turns that into an error.
  EXPECT_FALSE(d.dispatch({"Logout", "{}", "float"}, [&](Result<std::string>) { replied = true; }));
  EXPECT_FALSE(replied);
  for (const char* name : {"Logout", "logout ", "no_such_command"}) {
    auto r = call(name, "{}");
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), HasSubstr("not found"));
    // The name is repeated as it was sent, so "logout " keeps its trailing space in the error.
    EXPECT_THAT(r.error(), HasSubstr(name));
  }
  // Wiring the exact name shows that only the spelling was at fault above. An empty Json is null,
  // hence the "null" reply.
  registry_.register_command("logout", [](Invocation&) -> Result<Json> { return Json(); });
  auto ok = call("logout", "{}");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "null");
}

// Argument reading: one row per case, with the expected answer.
TEST_F(DispatchTest, ArgumentsAreReadByKeyAndKind) {
  // Atomic because the echo body is registered for main-thread and pool commands alike.
  std::atomic<int> bodies{0};
  // Answers with what each accessor returned, going through the row in order. An optional argument
  // that was not given becomes the text "absent", which keeps it apart from a null value. Each
  // kind must use its own accessor, since any other one throws and fails the call.
  auto echo = [&](Invocation& inv) -> Result<Json> {
    ++bodies;
    Json out = Json::object();
    for (const auto& a : inv.spec().args()) {
      std::string k(a.key);
      switch (a.kind) {
        case ArgKind::Text:
          out[k] = inv.text(k);
          break;
        case ArgKind::OptText:
          out[k] = inv.opt_text(k) ? Json(*inv.opt_text(k)) : Json("absent");
          break;
        case ArgKind::Flag:
          out[k] = inv.flag(k);
          break;
        case ArgKind::OptFlag:
          out[k] = inv.opt_flag(k) ? Json(*inv.opt_flag(k)) : Json("absent");
          break;
        case ArgKind::Number:
          out[k] = inv.number(k);
          break;
        case ArgKind::OptValue:
          out[k] = inv.opt_value(k) ? *inv.opt_value(k) : Json("absent");
          break;
        case ArgKind::TextList:
          out[k] = inv.texts(k);
          break;
        case ArgKind::List:
          out[k] = inv.list(k);
          break;
        case ArgKind::Object:
          out[k] = inv.object(k);
          break;
        case ArgKind::Settings:
          out[k] = inv.settings(k);
          break;
        case ArgKind::Page:
          out[k] = inv.page(k);
          break;
        case ArgKind::Channel:
          // A channel has no JSON form here, so its id stands in: {"__channel__":3} is echoed as
          // 3.
          out[k] = inv.channel(k).id();
          break;
        case ArgKind::App:
        case ArgKind::State:
          break;
      }
    }
    return out;
  };
  for (const auto& c : command_table()) registry_.register_command(c.name, echo);

  // For a success the answer must match the whole reply; for a failure it need only be part of the
  // error. not_in_error names text that must stay out of the error.
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    const char* answer;  // the JSON answer, or a text the error must contain
    const char* not_in_error = nullptr;
  };
  // Undeclared keys are ignored, so local_only leaves localOnly absent, and null counts as absent
  // for an optional argument but as missing for a required one. Numbers are read as double: width
  // 200 comes back as 200.0, while "200" is refused rather than converted. Texts are kept
  // untrimmed, as " Ann " shows. Expected objects list their keys in row order, such as width
  // before height, so reordering a row changes these strings.
  const Case cases[] = {
      {"read_saved_transcript", R"({"id":"r1","other":5})", true, R"({"id":"r1"})"},
      {"delete_recording", R"({"id":"r1"})", true, R"({"id":"r1","localOnly":"absent"})"},
      {"delete_recording", R"({"id":"r1","localOnly":null})", true,
       R"({"id":"r1","localOnly":"absent"})"},
      {"delete_recording", R"({"id":"r1","local_only":true})", true,
       R"({"id":"r1","localOnly":"absent"})"},
      {"delete_recording", R"({"id":"r1","localOnly":true})", true,
       R"({"id":"r1","localOnly":true})"},
      {"delete_recording", R"({"id":"r1","localOnly":"yes"})", false,
       "command delete_recording: argument `localOnly` is invalid: expected true or false, got a "
       "string"},
      {"resize_island", R"({"width":"200","height":"x"})", false,
       "command resize_island: argument `width` is invalid: expected a number, got a string",
       "height"},
      {"resize_island", R"({"width":200,"height":44.5})", true, R"({"width":200.0,"height":44.5})"},
      {"resize_island", R"({"width":true,"height":44})", false, "expected a number, got a boolean"},
      {"open_permission_settings_cmd", R"({"page":"camera"})", false,
       "command open_permission_settings_cmd: argument `page` is invalid: unknown page: camera"},
      {"open_permission_settings_cmd", R"({"page":"systemAudio"})", true,
       R"({"page":"systemAudio"})"},
      {"app_log_cmd", R"({"message":null})", false,
       "command app_log_cmd: argument `message` is missing"},
      {"app_log_cmd", R"({"Message":"hi"})", false, "argument `message` is missing"},
      {"set_custom_words", R"({"words":["a",1]})", false, "expected a list of strings"},
      {"set_custom_words", R"({"words":[]})", true, R"({"words":[]})"},
      {"ask_about_call", R"({"id":"c","messages":"hi","onEvent":{"__channel__":3}})", false,
       "argument `messages` is invalid: expected a list, got a string"},
      {"fix_speakers", R"({"id":"c","lines":[1,null],"names":{},"onEvent":{"__channel__":3}})",
       true, R"({"id":"c","lines":[1,null],"names":{},"onEvent":3})"},
      {"ask_about_call", R"({"id":"c","messages":[],"onEvent":{"__channel__":3}})", true,
       R"({"id":"c","messages":[],"onEvent":3})"},
      {"ask_about_call", R"({"id":"c","messages":[],"onEvent":5})", false,
       "argument `onEvent` is invalid: expected a channel"},
      {"ask_about_call", R"({"id":"c","messages":[],"onEvent":{"__channel__":-1}})", false,
       "expected a channel"},
      {"name_speakers", R"({"names":[]})", false,
       "argument `names` is invalid: expected an object"},
      {"name_speakers", R"({"names":{"Speaker 1":"Ann","Speaker 2":3}})", false,
       "argument `names` is invalid: expected an object of strings, got a number as a value"},
      {"name_speakers", R"({"names":{"Speaker 1":null}})", false,
       "expected an object of strings, got null as a value"},
      {"name_speakers", R"({"names":{"Speaker 1":" Ann ","Speaker 2":""}})", true,
       R"({"names":{"Speaker 1":" Ann ","Speaker 2":""}})"},
      {"save_settings_cmd", R"({"settings":"x"})", false, "expected the settings object"},
      {"save_settings_cmd", R"({"settings":{}})", false,
       "command save_settings_cmd: argument `settings` is invalid: not a settings record"},
      {"save_settings_cmd", R"({"settings":{"api_url":1}})", false, "not a settings record"},
      {"interview_state", R"({"since":{"a":1}})", true, R"({"since":{"a":1}})"},
      {"interview_state", R"({})", true, R"({"since":"absent"})"},
      {"interview_answer", R"({"depth":"short"})", true,
       R"({"depth":"short","question":"absent","source":"absent"})"},
      // A payload that is not an object has no members.
      {"platform_info", "[1,2]", true, "{}"},
      {"platform_info", "", true, "{}"},
      {"app_log_cmd", R"("message")", false, "argument `message` is missing"},
      // Ambiguous input is refused rather than guessed at.
      {"app_log_cmd", R"({"message":"a","message":"b"})", false,
       "command app_log_cmd could not read its arguments"},
      {"app_log_cmd", R"({"message":)", false, "command app_log_cmd could not read its arguments"},
  };
  for (const auto& c : cases) {
    // Taken before each call so that the counter shows whether this one reached the body: one more
    // after a success, unchanged after an argument error.
    int before = bodies.load();
    auto r = call(c.command, c.args);
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? *r : r.error());
    if (c.ok) {
      EXPECT_EQ(*r, c.answer);
      EXPECT_EQ(bodies.load(), before + 1);
    } else {
      EXPECT_THAT(r.error(), HasSubstr(c.answer));
      EXPECT_THAT(r.error(), HasSubstr(c.command));
      // Used where two arguments are bad at once. In the resize_island case both are strings, and
      // the error may mention width but not height, which shows that reading stopped at the first.
      if (c.not_in_error) {
        EXPECT_THAT(r.error(), Not(HasSubstr(c.not_in_error)));
      }
      EXPECT_EQ(bodies.load(), before) << "the body must not run";
    }
  }
  // A whole settings record reaches the body as sent.
  const std::string whole =
      json::dump_compact(Json{{"settings", settings_to_json(default_settings())}});
  // The echo wraps the record under the same settings key, so equal text means that no field was
  // dropped, added, reordered or reformatted on the way to the body.
  auto saved = call("save_settings_cmd", whole);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, whole);
}

TEST_F(DispatchTest, BodyFailuresAndThrowsAreAnsweredOnce) {
  registry_.register_command("set_app_mode_cmd", [](Invocation& inv) -> Result<Json> {
    static constexpr std::string_view kModes[] = {"stt", "ai_paste"};
    // A value outside the list becomes an error built from the last argument and the value, so
    // "dictate" gives "unknown mode: dictate". The body passes it on unchanged, and the reply
    // carries no command prefix, unlike the one for a thrown exception.
    auto mode = one_of(inv.text("mode"), kModes, "mode");
    if (!mode) return std::move(mode).take_error();
    return Json();
  });
  registry_.register_command("logout",
                             [](Invocation&) -> Result<Json> { throw std::runtime_error("boom"); });
  registry_.register_command("app_log_cmd", [](Invocation& inv) -> Result<Json> {
    // The accessor throws std::logic_error, which the dispatcher turns into an error reply like
    // any other exception from a body.
    return Json(inv.number("message"));  // not declared as a number
  });
  registry_.register_command("place_tour", [](Invocation& inv) -> Result<Json> {
    // 100 times NAN is NaN, which JSON cannot express. It is written as null, so the call still
    // succeeds with ["left",null] and the page has to expect a null there.
    return Json::array({"left", inv.number("height") * NAN});
  });

  auto bad_mode = call("set_app_mode_cmd", R"({"mode":"dictate"})");
  ASSERT_FALSE(bad_mode.ok());
  EXPECT_EQ(bad_mode.error(), "unknown mode: dictate");
  EXPECT_TRUE(call("set_app_mode_cmd", R"({"mode":"ai_paste"})").ok());

  auto thrown = call("logout", "{}");
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error(), "command logout failed: boom");

  auto misuse = call("app_log_cmd", R"({"message":"m"})");
  ASSERT_FALSE(misuse.ok());
  EXPECT_THAT(misuse.error(), HasSubstr("has no argument message of that kind"));

  auto pair = call("place_tour", R"({"height":100})");
  ASSERT_TRUE(pair.ok());
  EXPECT_EQ(*pair, R"(["left",null])");
}

TEST_F(DispatchTest, TaskDroppedAtShutdownStillAnswers) {
  registry_.register_command("logout", [](Invocation&) -> Result<Json> { return Json(); });
  TaskPool closed("closed-pool", 1);
  // Shut down before the dispatch, so the task can never run and the reply has to come from its
  // being dropped.
  closed.shutdown();
  // Works on a copy so that only this dispatcher uses the closed pool. The command must be one
  // that runs on the pool, as a main-thread command would be answered without it.
  auto opts = opts_;
  opts.pool = &closed;
  CommandDispatcher d(opts);
  Answers answers;
  // Still true: the result says that the name is a command, not that its body ran.
  EXPECT_TRUE(d.dispatch({"logout", "{}", "float"}, answers.reply_for("a")));
  ASSERT_TRUE(answers.wait_for_count(1));
  auto all = answers.snapshot();
  ASSERT_EQ(all["a"].size(), 1u);
  EXPECT_THAT(all["a"][0].error(), HasSubstr("stopped before it answered"));
}

TEST_F(DispatchTest, RegistrationIsCheckedAgainstTheTable) {
  auto body = [](Invocation&) -> Result<Json> { return Json(); };
  EXPECT_THROW(registry_.register_command("no_such_command", body), std::logic_error);
  // The refusal that stands in for an unregistered command does not count as wired.
  EXPECT_FALSE(registry_.is_wired("logout"));
  registry_.register_command("logout", body);
  EXPECT_TRUE(registry_.is_wired("logout"));
  // A second body is refused instead of replacing the first, even when it is the same one.
  EXPECT_THROW(registry_.register_command("logout", body), std::logic_error);
}

// Keeps each channel message as one line of window label, channel id and JSON text, in sending
// order, and ignores broadcast and window events. The lock is there because a body may send from a
// pool thread.
struct RecordingEvents : port::PageEvents {
  std::mutex mu;
  std::vector<std::string> sent;
  void emit_all(const port::EventMessage&) override {}
  void emit_to(const std::string&, const port::EventMessage&) override {}
  void channel_send(const std::string& label, std::uint64_t id, const std::string& msg) override {
    std::lock_guard lock(mu);
    sent.push_back(label + "#" + std::to_string(id) + " " + msg);
  }
};

TEST_F(DispatchTest, ChannelsStreamToTheCallingWindow) {
  auto events = std::make_shared<RecordingEvents>();
  // Must be set before call builds its dispatcher; without it, channel messages are dropped.
  opts_.events = events;
  struct Audio {
    int n = 41;
  };
  // State is looked up by its C++ type, so the body has to ask for this same Audio. The options
  // hold the state by shared pointer, which lets a value added now reach dispatchers built later.
  opts_.state->manage(std::make_shared<Audio>());
  registry_.register_command("ask_about_call", [](Invocation& inv) -> Result<Json> {
    // The body names neither the window nor the id: the label comes from the call and the id from
    // the onEvent argument, giving "dashboard#12" below.
    inv.channel("onEvent").send(Json{{"kind", "delta"}, {"text", "hi"}});
    inv.channel("onEvent").send(Json{{"kind", "done"}});
    return Json();
  });
  registry_.register_command("preview_transcribe_cmd", [](Invocation& inv) -> Result<Json> {
    return Json(inv.state<Audio>()->n + 1);
  });
  auto r = call("ask_about_call", R"({"id":"c1","messages":[],"onEvent":{"__channel__":12}})");
  ASSERT_TRUE(r.ok()) << r.error();
  // Both messages were sent before the body returned its answer, so they are already recorded, in
  // order, once call has the reply.
  EXPECT_EQ(events->sent,
            (std::vector<std::string>{"dashboard#12 {\"kind\":\"delta\",\"text\":\"hi\"}",
                                      "dashboard#12 {\"kind\":\"done\"}"}));
  // An empty payload is enough because the command requires nothing from the page. The body adds 1
  // to the managed 41, which gives 42.
  auto s = call("preview_transcribe_cmd", "");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, "42");
}

}  // namespace
}  // namespace tv::bridge
