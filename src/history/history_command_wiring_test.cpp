/*
 * Drives the history commands with argument text as a page would send it, over a history file in a
 * temporary folder. The fixture registers the commands, adds entries directly through the store
 * and reduces a reply to its ids, so that tests can compare which entries came back and in what
 * order. Most tests use call(); the last one sends whole page messages through the bridge core and
 * the dispatcher, which needs the main loop.
 */
#include "history/history_command_wiring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>

#include "bridge/command_dispatch.h"
#include "history/history_service.h"
#include "history/history_store.h"
#include "platform/app_log.h"
#include "port/page_bridge_core.h"
#include "runtime/main_thread.h"
#include "runtime/strict_json.h"
#include "runtime/task_pool.h"
#include "support/page_call.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"
#include "support/test_main_loop.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// The history commands as a page reaches them: through the dispatcher, with
// the page's argument text, answered as JSON text.
class HistoryWiringTest : public ::testing::Test, public testing::PageCommands {
 protected:
  HistoryWiringTest() : PageCommands("history-task") {
    // The subsystem is a temporary and is gone after this statement; its handlers live on because
    // they share `history_`. start() is not called, so no sync loop runs beside the tests.
    HistorySubsystem(history_).register_commands(registry_);
  }

  std::string add(const std::string& text) {
    HistoryStore store = history_->store();
    HistoryEntry e = store.new_entry(text, 1.5, "en", false);
    EXPECT_TRUE(store.append(e));
    return e.id;
  }
  std::vector<std::string> listed_ids(const Result<std::string>& answer) {
    std::vector<std::string> out;
    // A failed call looks like an empty list here, so a test that expects no entries has to check
    // the answer itself as well.
    if (!answer) return out;
    for (const auto& e : nlohmann::ordered_json::parse(*answer)) out.push_back(e.at("id"));
    return out;
  }

  // The order of these members matters: the folders are built from the temporary directory, and
  // the service from the folders.
  testing::TempDir tmp_;
  ::tv::testing::TestFolders folders_{tmp_ / "roaming", tmp_ / "local"};
  std::shared_ptr<HistoryService> history_ =
      std::make_shared<HistoryService>(history_folder(folders_));
};

TEST_F(HistoryWiringTest, AllFiveAreWired) {
  for (const char* name : {"get_history_cmd", "search_history_cmd", "delete_history_entry_cmd",
                           "clear_history_cmd", "sync_history_now"})
    EXPECT_TRUE(registry_.is_wired(name)) << name;
}

TEST_F(HistoryWiringTest, ListSearchDeleteClear) {
  EXPECT_EQ(*call("get_history_cmd"), "[]") << "no history file yet";
  std::string a = add("Hello World");
  std::string b = add("second note");
  std::string c = add("hello again");

  auto all = call("get_history_cmd");
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(listed_ids(all), (std::vector<std::string>{a, b, c})) << "oldest first";
  auto first = nlohmann::ordered_json::parse(*all)[0];
  EXPECT_EQ(first["text"], "Hello World");
  EXPECT_EQ(first["duration_secs"], 1.5);

  // Case is ignored: "HELLO" finds "Hello World" and "hello again" but not "second note". An empty
  // query, further down, matches all three.
  EXPECT_EQ(listed_ids(call("search_history_cmd", R"({"query":"HELLO"})")),
            (std::vector<std::string>{a, c}));
  EXPECT_EQ(*call("search_history_cmd", R"({"query":"absent"})"), "[]");
  EXPECT_EQ(listed_ids(call("search_history_cmd", R"({"query":""})")).size(), 3u);

  EXPECT_EQ(*call("delete_history_entry_cmd", R"({"id":")" + b + "\"}"), "null");
  // The id is gone by now, so repeating a delete is an error, whereas clearing an already empty
  // history succeeds.
  auto again = call("delete_history_entry_cmd", R"({"id":")" + b + "\"}");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Entry not found");
  EXPECT_EQ(listed_ids(call("get_history_cmd")), (std::vector<std::string>{a, c}));

  EXPECT_EQ(*call("clear_history_cmd"), "null");
  EXPECT_EQ(*call("get_history_cmd"), "[]");
  EXPECT_EQ(*call("clear_history_cmd"), "null") << "clearing an empty history is fine";
}

TEST_F(HistoryWiringTest, ArgumentsAreRequired) {
  for (const char* command : {"search_history_cmd", "delete_history_entry_cmd"}) {
    // The second text carries both names with a number each, so either command finds its own
    // argument, but of the wrong type.
    for (const char* args : {"{}", R"({"query":7,"id":7})"}) {
      auto r = call(command, args);
      EXPECT_FALSE(r) << command << " " << args;
    }
  }
}

TEST_F(HistoryWiringTest, AnUnreadableFileRefusesChanges) {
  add("kept");
  // A history file the system refuses to open cannot be read: listing shows
  // nothing, and a change is refused with the load's text instead of wiping
  // the file.
  const auto path = history_->store().path();
  fs::remove(path);
  // A link to itself cannot be opened by any user, while removed permissions would not stop a
  // privileged one.
  fs::create_symlink(path, path);
  EXPECT_EQ(*call("get_history_cmd"), "[]");
  auto cleared = call("clear_history_cmd");
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "read: Too many levels of symbolic links");
  EXPECT_FALSE(call("delete_history_entry_cmd", R"({"id":"x"})"));
  // is_symlink looks at the link itself without following it; had a refused command still saved a
  // file over the path, the link would be gone.
  EXPECT_TRUE(fs::is_symlink(path));
}

TEST_F(HistoryWiringTest, SyncNowWakesTheSyncLoop) {
  // Takes a wake-up that may already be pending, so that the one seen below can only come from the
  // command. No loop is running that could take it first.
  history_->sync_wake().take();
  EXPECT_EQ(*call("sync_history_now"), "null");
  EXPECT_TRUE(history_->sync_wake().take());
  EXPECT_FALSE(history_->sync_wake().take()) << "one wake-up per call";
}

// Runs `fn` on the test's main loop; false when it did not finish in time.
bool on_main_loop(MainRunner& main, std::function<void()> fn) {
  // The promise is shared with the posted task because that task may still run after the wait
  // below has timed out. Call this from another thread than the main loop's, which would otherwise
  // wait for itself.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  main.post([fn = std::move(fn), done] {
    fn();
    done->set_value();
  });
  return finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// A search's reply reaches the page as the same message it was before the
// reply text was passed on unread: the dispatcher's answer read and written
// again by the bridge, which is what a plain answer of that text still gets.
TEST_F(HistoryWiringTest, SearchRepliesReachThePageAsBefore) {
  const std::string quiet = add("nothing to see");
  // These texts hold quotes, a backslash, control characters and multi-byte UTF-8, where two ways
  // of writing JSON are most likely to differ.
  const std::string one = add("the only \"quoted\" one, a\\b/c, tab\there");
  std::vector<std::string> many{one};
  for (const char* text : {"caf\xc3\xa9 \xf0\x9f\x8e\xa4 quoted", "line\nbreak quoted \x01\x7f",
                           "QUOTED \xe2\x80\xa8 separator"})
    many.push_back(add(text));
  {
    HistoryStore store = history_->store();
    // 0.1 + 0.2 is 0.30000000000000004 as a double, so a writer that shortens numbers would show
    // up in the comparison. This entry also fills optional fields that the others leave out.
    HistoryEntry e = store.new_entry("quoted, recovered", 0.1 + 0.2, "de", true, "file", "a.wav");
    e.raw_text = "quoted, recovered um";
    ASSERT_TRUE(store.append(e));
    many.push_back(e.id);
  }
  (void)quiet;

  bridge::DispatcherOptions options;
  options.registry = &registry_;
  options.pool = &pool_;
  options.main = &loop_.runner();
  bridge::CommandDispatcher dispatcher(std::move(options));
  std::vector<std::string> delivered;  // main loop only
  std::unique_ptr<port::PageBridgeCore> core;
  ASSERT_TRUE(on_main_loop(loop_.runner(), [&] {
    core = std::make_unique<port::PageBridgeCore>(
        [&](const std::string&, const std::string& text) { delivered.push_back(text); },
        loop_.shared_runner());
    core->add_page("dashboard", "dashboard");
  }));
  // The page's message, and the reply text the page is sent for it.
  auto page_reply = [&](const std::string& args) -> std::string {
    delivered.clear();
    const std::string message = nlohmann::ordered_json{
        {"kind", "invoke"},
        {"id", 42},
        {"command", "search_history_cmd"},
        {"args", args}}.dump();
    EXPECT_TRUE(on_main_loop(loop_.runner(), [&] { core->receive("dashboard", message); }));
    // Relies on posts running in order: once this empty task is done, a reply posted during
    // receive() has been delivered.
    EXPECT_TRUE(on_main_loop(loop_.runner(), [] {})) << "the reply is delivered by a later post";
    std::string text;
    EXPECT_TRUE(on_main_loop(loop_.runner(),
                             [&] { text = delivered.size() == 1 ? delivered[0] : std::string(); }));
    return text;
  };

  // "ONLY" occurs in one text, and "quoted" in five when case is ignored; the entry "nothing to
  // see" must turn up in none of the lists.
  const struct {
    const char* query;
    std::vector<std::string> ids;
  } cases[] = {{"absent", {}}, {"ONLY", {one}}, {"quoted", many}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string args = nlohmann::ordered_json{{"query", c.query}}.dump();
    // Installed anew on each turn, because the second half of the turn replaces it with the canned
    // answer.
    ASSERT_TRUE(
        on_main_loop(loop_.runner(), [&] { core->set_invoke_handler(dispatcher.handler()); }));
    const std::string received = page_reply(args);

    // Before: the dispatcher's text answered plainly, read and written again.
    const auto answer = call("search_history_cmd", args);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(on_main_loop(loop_.runner(), [&] {
      core->set_invoke_handler(
          [text = *answer](port::InvokeRequest, port::InvokeReply reply) { reply(text); });
    }));
    const std::string before = page_reply(args);
    ASSERT_FALSE(before.empty());
    // Compared byte for byte, which works because both messages were sent with the same id, 42.
    EXPECT_EQ(received, before);

    auto parsed = json::parse_strict(received);
    ASSERT_TRUE(parsed) << received;
    EXPECT_EQ((*parsed)["ok"], true);
    EXPECT_EQ((*parsed)["id"], 42);
    // Equal texts could still both be wrong, so the ids are checked too; the value is written out
    // again because listed_ids takes JSON text.
    EXPECT_EQ(listed_ids(json::dump_compact((*parsed)["value"])), c.ids);
  }
  // The core was built and used on the main loop, so it is destroyed there too.
  ASSERT_TRUE(on_main_loop(loop_.runner(), [&] { core.reset(); }));
}

}  // namespace
}  // namespace tv
