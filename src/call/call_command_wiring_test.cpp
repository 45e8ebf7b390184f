/*
 * Checks that building an engine without one of its required parts reports that part by name, then
 * runs the query commands through a registry and a task pool as a page would. Answers are compared
 * as JSON text while a call is begun and taken out of its slot, and while the list of windows
 * changes.
 */
#include "call/call_command_wiring.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge/command_dispatch.h"
#include "call/call_start.h"
#include "port/testing/fake_audio_input.h"
#include "runtime/task_pool.h"
#include "support/call_audio.h"
#include "support/call_parts.h"
#include "support/missing_part.h"
#include "support/page_call.h"

namespace tv::call {
namespace {

using namespace std::chrono_literals;

// The engine is handed its voices, people task and shell; none is built in
// the place of a missing one.
TEST(CallEngineParts, AMissingPartIsNamedAndNothingStandsInForIt) {
  const std::pair<const char*, void (*)(CallEngine::Parts&)> cases[] = {
      {"the speaker voices", [](CallEngine::Parts& p) { p.voices = nullptr; }},
      {"the call's people task", [](CallEngine::Parts& p) { p.assistant = nullptr; }},
      {"the call's shell", [](CallEngine::Parts& p) { p.shell = nullptr; }},
  };
  for (const auto& [name, leave_out] : cases) {
    // Parts are built afresh in each round, because the engine takes them by move and a case must
    // lack just the one part it names.
    CallEngine::Parts parts = testing::call_parts_with_stand_ins();
    parts.audio = testing::no_call_audio("none");
    leave_out(parts);
    testing::expect_missing_part(name, [&] { CallEngine engine(std::move(parts)); });
  }
  CallEngine::Parts parts = testing::call_parts_with_stand_ins();
  parts.audio = testing::no_call_audio("none");
  CallEngine engine(std::move(parts));
  EXPECT_EQ(engine.current_call_session(), nullptr);
}

TEST(CallCommandWiring, QueriesOfTheRunningCall) {
  ManualClock clock;
  CallEngine::Parts parts = testing::call_parts_with_stand_ins();
  parts.app.clock = &clock;
  parts.app.log = [](std::string_view) {};
  parts.audio = testing::no_call_audio("none");
  auto engine = std::make_shared<CallEngine>(std::move(parts));
  std::vector<std::pair<std::string, std::string>> windows = {
      {"chrome", "Meet - abc-defg-hij - Google Chrome"}};
  bridge::CommandRegistry registry;
  TaskPool pool("call-task", 2);
  // The reader captures windows by reference, so the later assignments reach the command without
  // registering it again.
  register_call_commands(registry, engine, [&] { return windows; });
  auto call = [&](const std::string& name) {
    auto r = testing::call_as_page(registry, pool, name, "{}", "island");
    return r ? *r : "error: " + r.error();
  };

  EXPECT_EQ(call("interview_is_active"), "false");
  EXPECT_EQ(call("interview_live_info"), "null");
  // The manual clock is not advanced in this test, so the 7s given here comes back unchanged as
  // elapsed_secs.
  engine->begin_call_session({"c1", "coding", 7s, nullptr, 0, 0, true, false}, "", SecretText(""),
                             nullptr);
  // This second reference shows that emptying the slot ends the call for the queries but does not
  // destroy the session.
  auto held = engine->current_call_session();
  EXPECT_EQ(call("interview_is_active"), "true");
  EXPECT_EQ(call("interview_live_info"), R"({"id":"c1","mode":"coding","elapsed_secs":7})");
  held->capture_stop->store(true);
  engine->slot().take();
  EXPECT_EQ(call("interview_is_active"), "false");
  EXPECT_EQ(held->id, "c1") << "a reference outlives the slot";

  EXPECT_EQ(call("meet_call_open"), "true");
  // The same meeting title under another application is no match; the browser's name is needed
  // too.
  windows = {{"notepad", "Meet - abc-defg-hij"}};
  EXPECT_EQ(call("meet_call_open"), "false");
  windows.clear();
  EXPECT_EQ(call("meet_call_open"), "false");
}

}  // namespace
}  // namespace tv::call
