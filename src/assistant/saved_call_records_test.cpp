/*
 * Exercises the saved-call records, and the commands built on them, against a fake HTTP service.
 * Most tests go through the command registry as a page would; the ones about failures call the
 * records object directly. The fixture's token and address callbacks read its members on each
 * call, so a test signs out or moves to a dead address by assigning a member before the next call.
 * Within a test the table rows share one fixture: a path registered again is relied on to give the
 * newer reply, and the recorded requests pile up until they are cleared.
 */
#include "assistant/saved_call_records.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>

#include "assistant/saved_call_commands.h"
#include "fake_service/fake_service.h"
#include "support/page_call.h"

namespace tv::assistant {
namespace {

using testing::FakeReply;
using testing::FakeService;

// The list's path; a record's path is this one plus "/" and the encoded id.
constexpr const char* kList = "/api/interview/records";

// The records against the fake service, signed in as "tok-1" unless a test
// signs out; the commands as the dashboard's page calls them.
class SavedCallRecordsTest : public ::testing::Test, protected testing::PageCommands {
 protected:
  SavedCallRecordsTest() : PageCommands("records-test") {
    auto access = service_access();
    records_ = std::make_shared<SavedCallRecords>(access);
    // The subsystem is a temporary that is gone after this statement. The registered commands go
    // on working because their handlers hold shared pointers to the records and the chat.
    SavedCallsSubsystem(records_, std::make_shared<CallChat>(CallChatParts{access}))
        .register_commands(registry_);
  }
  // The pool belongs to the base class, which is destroyed after this class's members. It is shut
  // down here so that no task is left to read signed_in_ or base_ through the captured `this` once
  // they are gone.
  ~SavedCallRecordsTest() override { pool_.shutdown(); }

  // Both callbacks capture `this`, so whatever holds the access must not be used after the fixture
  // is gone.
  ServiceAccess service_access() {
    return {[this]() -> Result<SecretText> {
              if (!signed_in_) return err("Sign in to Talvoruna first");
              return SecretText("tok-1");
            },
            [this] { return base_; }};
  }

  FakeService fake_;
  // Initialised from fake_, which therefore has to be declared before it.
  std::string base_ = fake_.base_url();
  // Atomic because the test body writes it while the token callback may read it from a task's
  // thread.
  std::atomic<bool> signed_in_{true};
  std::shared_ptr<SavedCallRecords> records_;
};

// What the service's `data` holds reaches the page as it came (key order
// and unknown members included); a missing step of the pick gives null.
TEST_F(SavedCallRecordsTest, TheServicesDataIsPassedOnUntouched) {
  // `list` chooses the command, and `result` is the exact text expected back. Since texts are
  // compared, a reordered key would fail the row: "zeta" must stay ahead of "id".
  struct Case {
    const char* name;
    bool list;
    const char* reply;
    const char* result;
  };
  // The null rows stop at different steps of the pick. For {"data":[{"id":"r1"}]} the data is
  // found, but it is a list, so looking up "records" in it gives null. For "[]" the first look-up
  // already gives null, and the second one, on that null, gives null again.
  const Case cases[] = {
      {"a record", false, R"({"data":{"zeta":1,"id":"r1","notes":{"x":[1,"two",null]}},"more":2})",
       R"({"zeta":1,"id":"r1","notes":{"x":[1,"two",null]}})"},
      {"a record of null", false, R"({"data":null})", "null"},
      {"a reply without data", false, R"({"records":[]})", "null"},
      {"a record that is a list", false, R"({"data":[1,2]})", "[1,2]"},
      {"the list", true, R"({"data":{"records":[{"b":1,"a":2}],"total":1}})", R"([{"b":1,"a":2}])"},
      {"an empty list", true, R"({"data":{"records":[]}})", "[]"},
      {"data that is a list", true, R"({"data":[{"id":"r1"}]})", "null"},
      {"data without records", true, R"({"data":{}})", "null"},
      {"a reply that is no object", true, "[]", "null"},
  };
  for (const auto& c : cases) {
    // Both paths get the row's reply, although the row calls only one of them.
    fake_.on("GET", kList, FakeReply::json(200, c.reply));
    fake_.on("GET", std::string(kList) + "/r1", FakeReply::json(200, c.reply));
    auto got = c.list ? call("list_session_records") : call("get_session_record", R"({"id":"r1"})");
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.result) << c.name;
  }
  // Nothing has cleared the recorded requests, so this checks those of all the rows above.
  for (const auto& r : fake_.requests()) {
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(r.header("X-Client"), "desktop");
    EXPECT_TRUE(r.body.empty());
  }
}

// Every failure with the words the pages show; a 401 is a refusal like any
// other, and only a record's 404 is "not-found".
TEST_F(SavedCallRecordsTest, FailuresCarryTheirTexts) {
  struct Case {
    const char* name;
    bool list;
    FakeReply reply;
    std::string error;
    ErrorCode code;
  };
  // The first 10 bytes are {"data":{" and the status is still 200. The read therefore gets past
  // the status checks and must stop at the incomplete outcome; parsing this fragment first would
  // report a decoding error instead.
  FakeReply cut = FakeReply::json(200, R"({"data":{"records":[1,2,3,4,5,6,7,8,9]}})");
  cut.cut_body_after = 10;
  // The 404 rows differ because only a record's read turns that status into NotFound. The 500 row
  // has a body with `data` in it, which is ignored since the status is checked first. A 204 counts
  // as success, so its empty body gets as far as the parser and fails there.
  const std::vector<Case> cases = {
      {"a record's 404", false, FakeReply::json(404, R"({"detail":"gone"})"), "not-found",
       ErrorCode::NotFound},
      {"the list's 404", true, FakeReply::json(404, "{}"), "server answered 404",
       ErrorCode::ServerAnswered},
      {"a record's 401", false, FakeReply::json(401, "{}"), "server answered 401",
       ErrorCode::ServerAnswered},
      {"the list's 401", true, FakeReply::json(401, "{}"), "server answered 401",
       ErrorCode::ServerAnswered},
      {"a 500", true, FakeReply::json(500, R"({"data":[]})"), "server answered 500",
       ErrorCode::ServerAnswered},
      {"a 204 with an empty body", false, FakeReply::json(204, ""), "error decoding response body",
       ErrorCode::UnexpectedAnswer},
      {"an empty 200", true, FakeReply::json(200, ""), "error decoding response body",
       ErrorCode::UnexpectedAnswer},
      {"a body that is not JSON", false, FakeReply::json(200, "<html>hi</html>"),
       "error decoding response body", ErrorCode::UnexpectedAnswer},
  };
  for (const auto& c : cases) {
    fake_.on("GET", kList, c.reply);
    fake_.on("GET", std::string(kList) + "/r1", c.reply);
    // Called on the records object itself, so that code() is the one the read has set.
    auto got = c.list ? records_->list_session_records() : records_->get_session_record("r1");
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name;
    EXPECT_EQ(got.code(), c.code) << c.name;
  }
  // A body that broke off is the client's own description, not a decoding error.
  fake_.on("GET", kList, cut);
  auto broken = records_->list_session_records();
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error(), "error decoding response body");
  EXPECT_FALSE(broken.error().empty());
}

TEST_F(SavedCallRecordsTest, ARefusedConnectionNamesTheAddress) {
  {
    // base_ keeps a copy of the address after this service is destroyed at the end of the block.
    // Nothing listens there any more, so the connection is refused.
    FakeService gone;
    base_ = gone.base_url();
  }
  auto list = records_->list_session_records();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "error sending request for url (" + base_ + "/api/interview/records)");
  EXPECT_EQ(list.code(), ErrorCode::Network);
  // The space shows that the message quotes the address as requested, with the id encoded: "a b"
  // turns up as "a%20b".
  auto record = records_->get_session_record("a b");
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(),
            "error sending request for url (" + base_ + "/api/interview/records/a%20b)");
}

// The service's ids go into the address as one encoded segment: neither
// "a/b?c" nor ".." reaches another endpoint, and an empty id asks for the
// address that ends in "/records/".
TEST_F(SavedCallRecordsTest, AnIdIsOnePathSegment) {
  struct Case {
    const char* id;
    const char* target;
  };
  // "/" and "?" must be encoded, or they would end the segment or start a query. For ".." the dots
  // are encoded as well, since a plain ".." segment means the parent path. Letters, digits, "-",
  // "_" and "~" stay as they are.
  const Case cases[] = {
      {"a/b?c", "/api/interview/records/a%2Fb%3Fc"},
      {"..", "/api/interview/records/%2E%2E"},
      {"", "/api/interview/records/"},
      {"rec-1_x~", "/api/interview/records/rec-1_x~"},
  };
  // No reply is registered for these paths and the command's result is dropped; the test is about
  // the address that was asked for.
  for (const auto& c : cases) {
    // Cleared for each row, so that the count of one and seen[0] refer to this row's request.
    fake_.clear_requests();
    nlohmann::json args = {{"id", c.id}};
    (void)call("get_session_record", args.dump());
    const auto seen = fake_.requests();
    ASSERT_EQ(seen.size(), 1u) << c.id;
    EXPECT_EQ(seen[0].target, c.target) << c.id;
    EXPECT_EQ(seen[0].method, "GET");
  }
}

// The token is fetched before a client is built or an address put together, so its failure comes
// back with its own words. The list command is handed an id it does not declare and still gets as
// far as the token, so an extra argument does not make it fail.
TEST_F(SavedCallRecordsTest, WithoutATokenNoRequestLeaves) {
  signed_in_ = false;
  for (const char* command : {"list_session_records", "get_session_record"}) {
    auto got = call(command, R"({"id":"r1"})");
    ASSERT_FALSE(got) << command;
    EXPECT_EQ(got.error(), "Sign in to Talvoruna first") << command;
  }
  EXPECT_TRUE(fake_.requests().empty());
}

// This platform's speaker-voice answers: voice memory is off (also signed
// out and offline), and fixing speakers, once its arguments are read, is
// the fixed sentence; bad arguments get the dispatcher's words instead.
TEST_F(SavedCallRecordsTest, TheSpeakerVoiceCommandsGiveThisPlatformsAnswers) {
  signed_in_ = false;
  base_ = "http://127.0.0.1:1";
  auto memory = call("voice_memory_enabled");
  ASSERT_TRUE(memory) << memory.error();
  EXPECT_EQ(*memory, "false");

  struct Case {
    const char* args;
    std::string error;
  };
  // The items of `lines` are not checked: an object, a number and a null together still lead to
  // the fixed sentence. An object in place of the list does not.
  const Case cases[] = {
      {R"({"id":"r1","lines":[{"label":"A"},1,null],"names":{"A":"Ann"},"onEvent":{"__channel__":4}})",
       std::string(kFixSpeakersElsewhere)},
      {R"({"id":"r1","lines":[],"names":{},"onEvent":{"__channel__":4}})",
       std::string(kFixSpeakersElsewhere)},
      {R"({"id":"r1","lines":{"a":1},"names":{},"onEvent":{"__channel__":4}})",
       "command fix_speakers: argument `lines` is invalid: expected a list, got an object"},
      {R"({"id":"r1","lines":[],"names":{"A":1},"onEvent":{"__channel__":4}})",
       "command fix_speakers: argument `names` is invalid: expected an object of strings, got a "
       "number as a value"},
      {R"({"id":"r1","lines":[],"names":{}})",
       "command fix_speakers: argument `onEvent` is missing"},
      {R"({"lines":[],"names":{},"onEvent":{"__channel__":4}})",
       "command fix_speakers: argument `id` is missing"},
  };
  for (const auto& c : cases) {
    auto got = call("fix_speakers", c.args);
    ASSERT_FALSE(got) << c.args;
    EXPECT_EQ(got.error(), c.error) << c.args;
  }
  EXPECT_TRUE(fake_.requests().empty());
}

// The chat's messages are read whole before anything is sent: one bad
// message fails the command with the reader's words and no request.
TEST_F(SavedCallRecordsTest, TheChatsMessagesAreReadBeforeAnythingIsSent) {
  struct Case {
    const char* messages;
    const char* error;
  };
  // The first row starts with a readable message, which shows that a later bad one still holds
  // everything back. A message may also be a list of role and content, so ["user"] is reported as
  // having length 1 where 2 elements are needed.
  const Case cases[] = {
      {R"([{"role":"user","content":"a"},{"role":"user"}])", "missing field `content`"},
      {R"([["user","a"],["user"]])",
       "invalid length 1, expected struct ChatMessage with 2 elements"},
      {R"([7])", "invalid type: integer `7`, expected struct ChatMessage"},
  };
  for (const auto& c : cases) {
    const std::string args =
        std::string(R"({"id":"r1","onEvent":{"__channel__":2},"messages":)") + c.messages + "}";
    auto got = call("ask_about_call", args);
    ASSERT_FALSE(got) << c.messages;
    EXPECT_EQ(got.error(),
              std::string("command ask_about_call: argument `messages` is invalid: ") + c.error)
        << c.messages;
  }
  EXPECT_TRUE(fake_.requests().empty());
  // Both forms of a message go out as objects; stop_call_chat answers null.
  fake_.on("POST", "/api/interview/records/r1/chat",
           FakeReply::stream(200, {{std::chrono::milliseconds(0), "event: done\ndata: {}\n\n"}}));
  // One message is a list and the other an object with an additional "at". The body checked below
  // has both as objects with role and content, and "at" is left out.
  auto chat =
      call("ask_about_call", R"({"id":"r1","onEvent":{"__channel__":2},"messages":[["user","a"],)"
                             R"({"role":"assistant","content":"b","at":5}]})");
  ASSERT_TRUE(chat) << chat.error();
  EXPECT_EQ(*chat, "null");
  ASSERT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(fake_.requests()[0].body,
            R"({"messages":[{"role":"user","content":"a"},{"role":"assistant","content":"b"}]})");
  auto stop = call("stop_call_chat");
  ASSERT_TRUE(stop) << stop.error();
  EXPECT_EQ(*stop, "null");
}

}  // namespace
}  // namespace tv::assistant
