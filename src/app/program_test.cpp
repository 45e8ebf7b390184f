/*
 * Runs the whole program against a fake host and checks the order of its steps. The host, the
 * plug-ins, the subsystems and the callbacks all append to one event list, which the tests compare
 * as a whole, so a step that moves, repeats or goes missing shows up. The other tests cover the
 * hand-over to a running instance, the failure exit code, the links taken from the arguments and
 * the refusal to build subsystems without a needed service.
 */
#include "app/program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include "shell/exit_hook.h"
#include "support/missing_part.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"
#include "support/test_program.h"

namespace tv::app {
namespace {

using ::testing::ElementsAre;

// A host whose loop is a plain queue on the calling thread.
class FakeHost final : public AppHost {
 public:
  // The event list is borrowed from the fixture, which must outlive the host.
  explicit FakeHost(std::vector<std::string>* events, bool fail_build = false)
      : events_(events), fail_build_(fail_build) {}
  Status build(const AppContext& c) override {
    // Noted before the failure is returned, so a failed build still leaves its mark in the list.
    events_->push_back("build " + c.identifier);
    if (fail_build_) return err("no display");
    return {};
  }
  void set_invoke_handler(port::InvokeHandler h) override { handler = std::move(h); }
  // Calls ready inline and returns as soon as it does, so whatever ends the program has to happen
  // inside ready. Without a quit() the result would be -1, which no test expects.
  int run(std::function<void()> ready) override {
    events_->push_back("loop");
    ready();
    events_->push_back("loop ended");
    return code_;
  }
  // Only keeps the code for run() to return. This is why "quit 0" comes before "loop ended" in the
  // expected lists.
  void quit(int code) override {
    events_->push_back("quit " + std::to_string(code));
    code_ = code;
  }
  port::InvokeHandler handler;

 private:
  std::vector<std::string>* events_;
  bool fail_build_;
  int code_ = -1;
};

// A subsystem that notes its registration (and, when asked, its start and
// stop) in the event list.
class NoteSubsystem final : public bridge::Subsystem {
 public:
  NoteSubsystem(std::vector<std::string>* events, std::string name, bool note_run = false)
      : events_(events), name_(std::move(name)), note_run_(note_run) {}
  std::string_view name() const override { return name_; }
  // Registration is noted as the bare name, while start and stop carry a prefix, so the three can
  // be told apart in one list.
  void register_commands(bridge::CommandSink&) override { events_->push_back(name_); }
  void start() override {
    if (note_run_) events_->push_back("start " + name_);
  }
  void stop() override {
    if (note_run_) events_->push_back("stop " + name_);
  }

 private:
  std::vector<std::string>* events_;
  std::string name_;
  bool note_run_;
};

// Gives each test a full set of parts that note their steps, with folders and the single-instance
// lock inside a temporary directory.
class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() : folders_(tmp_ / "roaming", tmp_ / "local") {}

  ProgramParts parts(bool fail_build = false) {
    ProgramParts p;
    // Fills in the parts these tests do not look at. It runs first so that the assignments below
    // replace what it set.
    program_.fill_run_parts(p);
    // A folder of the test's own keeps the run from meeting a real running instance. The
    // second-start test takes the lock in this same folder on purpose.
    p.single_instance_dir = tmp_ / "run";
    p.exit = exit_;
    p.make_host = [this, fail_build] { return std::make_unique<FakeHost>(&events_, fail_build); };
    // Runs on the start-up thread and measures that thread's own stack. It can write stack_ and
    // events_ without a lock because the program waits for the thread to finish before going on.
    p.build_app_context = [this]() -> Result<AppContext> {
      pthread_attr_t attr;
      pthread_getattr_np(pthread_self(), &attr);
      std::size_t size = 0;
      pthread_attr_getstacksize(&attr, &size);
      // pthread_getattr_np may allocate memory for the attributes, which this releases.
      pthread_attr_destroy(&attr);
      stack_ = size;
      AppContext c;
      c.identifier = "ctx";
      events_.push_back("context");
      return c;
    };
    p.make_subsystems = [this] {
      SubsystemList list;
      list.push_back(std::make_unique<NoteSubsystem>(&events_, "commands"));
      return list;
    };
    p.manage_state = [this](bridge::ManagedState&) { events_.push_back("state"); };
    p.setup = [this] {
      events_.push_back("setup");
      // Ends the run from within setup; the request reaches the host as quit(0), and run() then
      // returns 0.
      exit_->request_exit(0);  // the quit item
    };
    for (const char* name : {"shell", "deep-link", "process"}) {
      // The name is captured as a pointer, which is fine because it points to a string literal.
      p.more_plugins.push_back({name, [this, name]() -> Status {
                                  events_.push_back(std::string("plugin ") + name);
                                  return {};
                                }});
    }
    return p;
  }

  // The order of these members matters: folders_ is built from paths under tmp_, and program_ from
  // folders_. They are destroyed in reverse, so the directory outlasts both.
  testing::TempDir tmp_;
  ::tv::testing::TestFolders folders_;
  ::tv::testing::TestProgram program_{folders_};
  std::vector<std::string> events_;
  std::size_t stack_ = 0;
  std::shared_ptr<ExitPath> exit_ = std::make_shared<ExitPath>();
};

TEST_F(ProgramTest, StartsInOrderAndEndsThroughTheExitHookOnce) {
  // These steps must show up once each, after "loop ended", since the exit path runs them when the
  // loop is over.
  exit_->set_steps({[this] { events_.push_back("install_update_on_quit"); },
                    [this] { events_.push_back("clear_running_marker"); }});
  int code = run_program({"talvoruna"}, parts());
  EXPECT_EQ(code, 0);
  // State and commands are in place before the context is built, and the plug-ins initialise
  // between the context and the host's build.
  EXPECT_THAT(events_,
              ElementsAre("state", "commands", "context", "plugin shell", "plugin deep-link",
                          "plugin process", "build ctx", "loop", "setup", "quit 0", "loop ended",
                          "install_update_on_quit", "clear_running_marker"));
  EXPECT_GE(stack_, kStartupStackBytes);
}

TEST_F(ProgramTest, SubsystemsStartBeforeSetupAndStopInReverseBeforeTheLoopEnds) {
  auto p = parts();
  p.make_subsystems = [this] {
    SubsystemList list;
    for (const char* name : {"a", "b", "c"}) {
      // With note_run set, each subsystem leaves three marks: a, start a and stop a.
      list.push_back(std::make_unique<NoteSubsystem>(&events_, name, true));
    }
    return list;
  };
  EXPECT_EQ(run_program({"talvoruna"}, std::move(p)), 0);
  // The stops fall between "setup" and "quit 0": the exit request stops the subsystems first,
  // newest to oldest, and only then tells the host to quit. No exit steps were set, so nothing
  // follows "loop ended".
  EXPECT_THAT(events_,
              ElementsAre("state", "a", "b", "c", "context", "plugin shell", "plugin deep-link",
                          "plugin process", "build ctx", "loop", "start a", "start b", "start c",
                          "setup", "stop c", "stop b", "stop a", "quit 0", "loop ended"));
}

TEST_F(ProgramTest, SecondStartHandsOverBeforeAnyWindowExists) {
  SingleInstanceOptions options;
  options.dir = tmp_ / "run";
  auto first = SingleInstance::acquire(options, {});
  // Checks both that the call succeeded and that it gave an instance, so the run below is truly
  // the second start.
  ASSERT_TRUE(first.ok() && *first);
  std::vector<LaunchInfo> got;
  std::mutex mu;
  (*first)->listen([&](LaunchInfo l) {
    // The hand-over arrives on another thread, so the list is guarded here and again where the
    // test reads it.
    std::lock_guard lock(mu);
    got.push_back(std::move(l));
  });
  EXPECT_EQ(run_program({"talvoruna", "talvoruna://start?mode=meeting"}, parts()), 0);
  // The context is still built, because single instance acts only when the plug-ins initialise. No
  // other plug-in, host build or loop follows, and the exit code is 0.
  EXPECT_THAT(events_, ElementsAre("state", "commands", "context"));
  std::lock_guard lock(mu);
  ASSERT_EQ(got.size(), 1u);
  // The arguments arrive without the program's own name.
  EXPECT_THAT(got[0].args, ElementsAre("talvoruna://start?mode=meeting"));
}

// Covers three ways to fail: the host's build returns an error, the context builder returns one,
// and the context builder throws on the start-up thread. The parts are made anew each time because
// run_program takes them over.
TEST_F(ProgramTest, BuildFailuresEndWithStatus101) {
  EXPECT_EQ(run_program({"talvoruna"}, parts(/*fail_build=*/true)), kBuildFailureExit);
  auto p = parts();
  p.build_app_context = []() -> Result<AppContext> { return err("bad config"); };
  EXPECT_EQ(run_program({"talvoruna"}, std::move(p)), kBuildFailureExit);
  auto q = parts();
  q.build_app_context = []() -> Result<AppContext> { throw std::runtime_error("boom"); };
  EXPECT_EQ(run_program({"talvoruna"}, std::move(q)), kBuildFailureExit);
}

TEST(DeepLinkPlugin, KeepsTheLaunchLinksForThePages) {
  // The scheme matches in any letter case and needs its colon but no slashes, so "talvoruna:x"
  // counts and the bare "talvoruna" does not. Links keep their order and spelling.
  EXPECT_THAT(launch_links_in({"talvoruna", "--flag", "TalvoRuna://start?mode=meeting",
                               "talvoruna:x", "https://example.test", "talvoruna"}),
              ElementsAre("TalvoRuna://start?mode=meeting", "talvoruna:x"));
  // The first argument is skipped even when it looks like a link.
  EXPECT_TRUE(launch_links_in({"talvoruna://argv0-is-the-program"}).empty());

  struct Case {
    std::vector<std::string> links;
    std::string op;
    Result<std::string> answer;
  };
  // No links give the JSON null rather than an empty array, a quote inside a link is escaped, and
  // an unknown operation fails with its own name in the message.
  const std::vector<Case> cases = {
      {{}, "deep_link:get_current", std::string("null")},
      {{"talvoruna://a", "talvoruna://b\"q"},
       "deep_link:get_current",
       std::string(R"(["talvoruna://a","talvoruna://b\"q"])")},
      {{}, "updater:check", err("updater:check is not available")},
  };
  for (const auto& c : cases) {
    auto ops = program_operations(std::make_shared<std::vector<std::string>>(c.links));
    std::optional<Result<std::string>> got;
    ops("float", c.op, "{}", [&](Result<std::string> r) { got = std::move(r); });
    // The answer must have come before the call returned; checking that first also keeps the reads
    // below from touching an empty optional.
    ASSERT_TRUE(got) << c.op;
    ASSERT_EQ(got->ok(), c.answer.ok()) << c.op;
    // Both sides are known to agree on success here, so either two values or two error texts are
    // compared.
    EXPECT_EQ(got->ok() ? **got : got->error(), c.answer.ok() ? *c.answer : c.answer.error())
        << c.op;
  }
}

}  // namespace
}  // namespace tv::app

namespace tv::app {
namespace {

// Every service the subsystems need is handed in: one left out stops the
// build with its name, and nothing is built in its place.
TEST(ProgramServicesTest, AMissingServiceStopsTheBuildNamingIt) {
  ::tv::testing::TempDir tmp;
  ::tv::testing::TestFolders folders(tmp / "roaming", tmp / "local");
  ::tv::testing::TestProgram program(folders);
  // Each case pairs the name the exception must carry with the edit that takes that one service
  // away.
  const std::pair<const char*, std::function<void(ProgramServices&)>> cases[] = {
      {"the settings service", [](ProgramServices& s) { s.settings = nullptr; }},
      {"the per-user folders", [](ProgramServices& s) { s.folders.reset(); }},
      {"the desktop ports", [](ProgramServices& s) { s.ports = nullptr; }},
      {"the key hook maker", [](ProgramServices& s) { s.make_key_hook = nullptr; }},
      {"the window host getter", [](ProgramServices& s) { s.host = nullptr; }},
      {"the task pool", [](ProgramServices& s) { s.pool = nullptr; }},
      {"the main-thread runner", [](ProgramServices& s) { s.main = nullptr; }},
      {"the start-up shell", [](ProgramServices& s) { s.startup = nullptr; }},
      {"the update services", [](ProgramServices& s) { s.updates = nullptr; }},
      {"the telemetry", [](ProgramServices& s) { s.telemetry = nullptr; }},
      {"the voice service", [](ProgramServices& s) { s.voices = nullptr; }},
      {"the cloud-audio wake", [](ProgramServices& s) { s.cloud_audio_wake = nullptr; }},
      {"the update-check start slot", [](ProgramServices& s) { s.start_update_check = nullptr; }},
  };
  for (const auto& [name, leave_out] : cases) {
    // A new set for each case, so a service removed in one is back in the next and the exception
    // can only name the one just removed.
    ProgramServices services = program.services();
    leave_out(services);
    testing::expect_missing_part(name,
                                 [&] { (void)make_program_subsystems(std::move(services)); });
  }
  // All of them: the subsystems are built.
  EXPECT_FALSE(make_program_subsystems(program.services()).empty());
}

}  // namespace
}  // namespace tv::app
