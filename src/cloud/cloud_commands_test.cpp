/*
 * Runs the listing, play-link and delete commands against a local fake HTTP service and checks the
 * answers, the requests sent and the log lines. The first fixture wires the commands to a token, a
 * base address and a delete queue that tests change between calls; the second adds the real delete
 * task on top and calls delete_recording through the command registry. Many tests are tables of
 * service replies run in a loop, with the recorded requests cleared where a case counts them.
 * Request counts matter as much as results, since they show where paging stopped or that nothing
 * was sent.
 */
#include "cloud/cloud_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "call/recording_command_wiring.h"
#include "call/recording_commands.h"
#include "cloud/cloud_copies.h"
#include "fake_service/fake_service.h"
#include "support/log_capture.h"
#include "support/page_call.h"
#include "support/recording_test_support.h"
#include "support/temp_dir.h"

namespace tv::cloud {
namespace {

namespace fs = std::filesystem;
using testing::FakeReply;
using testing::FakeService;
using testing::RecordedRequest;

// One recording of a list page, as the service writes it.
std::string rec(const std::string& id, std::uint64_t started) {
  // The id goes in unescaped, so it must not hold quotes or backslashes. There is no title or
  // content_type, which the listing then writes as null, and the url is there to show that it is
  // dropped.
  return R"({"session_id":")" + id + R"(","mode":"meeting","started_at_ms":)" +
         std::to_string(started) + R"(,"duration_secs":60,"size_bytes":9,"url":"x"})";
}
// has_more is raw JSON text rather than a bool, so a case can send the string "true" or a number
// in its place. With wrapped false the body comes without the "data" object around it.
std::string page(const std::vector<std::string>& recs, const std::string& has_more,
                 bool wrapped = true) {
  std::string list = "[";
  for (std::size_t i = 0; i < recs.size(); ++i) list += (i ? "," : "") + recs[i];
  list += "]";
  const std::string body = R"({"recordings":)" + list + R"(,"has_more":)" + has_more + "}";
  return wrapped ? R"({"success":true,"data":)" + body + "}" : body;
}

class CloudCommandsTest : public ::testing::Test {
 protected:
  // Builds a new object for each call. The token and the address are read through this, so a test
  // changes them by assigning token_ or base_, and the delete queue is the same one the test
  // fills.
  CloudRecordingCommands commands() {
    return CloudRecordingCommands(CloudCommandParts{[this]() -> std::optional<SecretText> {
                                                      if (!token_) return std::nullopt;
                                                      return SecretText(*token_);
                                                    },
                                                    [this] { return base_; }, deletes_,
                                                    log_.log()});
  }
  // Serves list pages by the request's before_ms ("" for the first page).
  void serve_pages(std::function<FakeReply(const std::string& before)> by_cursor) {
    fake_.on("GET", "/api/recordings", [by_cursor](const RecordedRequest& r) {
      return by_cursor(r.query_value("before_ms").value_or(""));
    });
  }
  // Gives the before_ms of each list request in the order sent, with "-" where the parameter is
  // missing, so a first page can't be mistaken for an empty cursor. It also checks that each
  // request asks for 100 records.
  std::vector<std::string> cursors() const {
    std::vector<std::string> out;
    for (const auto& r : fake_.requests_to("/api/recordings")) {
      EXPECT_EQ(r.query_value("limit"), "100");
      out.push_back(r.query_value("before_ms").value_or("-"));
    }
    return out;
  }
  std::vector<std::string> ids(const CloudRecordingList& list) const {
    std::vector<std::string> out;
    for (const auto& r : list.recordings) out.push_back(r.session_id);
    return out;
  }

  // The order of these members matters: base_ is initialised from fake_ and deletes_ from tmp_, so
  // both sources must be declared first.
  testing::TempDir tmp_;
  FakeService fake_;
  std::string base_ = fake_.base_url();
  std::optional<std::string> token_ = "tok";
  std::shared_ptr<CloudDeleteQueue> deletes_ =
      std::make_shared<CloudDeleteQueue>(tmp_ / "cloud-audio-deletes.json");
  testing::LogLines log_;
};

TEST_F(CloudCommandsTest, ListReadsPagesOlderAndOlderDropsRepeatsAndHidesQueuedDeletes) {
  // The first page's oldest start is 20, so the second request carries before_ms=20. Any other
  // cursor gets a 500, which would fail the listing and so reveal a wrong or extra request.
  serve_pages([](const std::string& before) {
    if (before.empty()) return FakeReply::json(200, page({rec("c", 30), rec("b", 20)}, "true"));
    if (before == "20")  // the second page comes without the data wrapper
      return FakeReply::json(200, page({rec("b", 20), rec("a", 10), rec("B", 10)}, "false", false));
    return FakeReply::json(500, "{}");
  });
  // "a" is on the second page but waits for deletion, so it must be missing from the result. The
  // repeated "b" appears once, and "B" stays because ids are compared with case.
  deletes_->queue("a");
  auto list = commands().list();
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_TRUE(list->available);
  EXPECT_EQ(ids(*list), (std::vector<std::string>{"c", "b", "B"}));
  EXPECT_EQ(cursors(), (std::vector<std::string>{"-", "20"}));
  const auto sent = fake_.requests_to("/api/recordings");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(sent[0].header("X-Talvoruna-Client"), "desktop");
  EXPECT_EQ(write_cloud_recording_list(*list),
            R"({"available":true,"recordings":[{"session_id":"c","mode":"meeting","title":null,)"
            R"("started_at_ms":30,"duration_secs":60,"size_bytes":9,"content_type":null},)"
            R"({"session_id":"b","mode":"meeting","title":null,"started_at_ms":20,)"
            R"("duration_secs":60,"size_bytes":9,"content_type":null},{"session_id":"B",)"
            R"("mode":"meeting","title":null,"started_at_ms":10,"duration_secs":60,)"
            R"("size_bytes":9,"content_type":null}]})")
      << "the service's other keys (url) never reach the pages";
  EXPECT_TRUE(log_.lines().empty()) << "the listing writes no log line";
}

TEST_F(CloudCommandsTest, ListPagingEnds) {
  struct Case {
    const char* what;
    std::function<FakeReply(const std::string&)> pages;
    // Left empty when the exact cursors are not compared, as in the twenty-page case.
    std::vector<std::string> cursors;
    std::size_t records;
  };
  const Case cases[] = {
      {"an empty page with more to come",
       [](const std::string&) { return FakeReply::json(200, page({}, "true")); },
       {"-"},
       0},
      {"the same oldest start twice (before_ms ignored)",
       [](const std::string&) {
         // The first page sets the cursor to 40 and the second has the same oldest start, so
         // paging stops after two requests. The four records gathered shrink to two once
         // duplicates are dropped.
         return FakeReply::json(200, page({rec("x", 50), rec("y", 40)}, "true"));
       },
       {"-", "40"},
       2},
      {"records without a start ask for before_ms 0",
       [](const std::string&) {
         // A missing start is read as 0, which is a real cursor and not the absence of one: the
         // second request says before_ms=0. That page's oldest start is 0 again, which ends the
         // paging, and the two copies of "z" become one.
         return FakeReply::json(200,
                                R"({"data":{"recordings":[{"session_id":"z"}],"has_more":true}})");
       },
       {"-", "0"},
       1},
      {"has_more that is not the value true",
       [](const std::string& b) {
         // The first reply carries the string "true", which is not the boolean, so no second page
         // is asked for.
         return FakeReply::json(200, page({rec("p" + b, 9)}, b.empty() ? R"("true")" : "1"));
       },
       {"-"},
       1},
      {"twenty pages at most",
       [](const std::string& b) {
         // Each page's one record starts 1 below the cursor: 999, then 998 and so on. The cursor
         // always moves and has_more stays true, so only the page limit can end this case, and the
         // listing still succeeds with what it has.
         const std::uint64_t before = b.empty() ? 1000 : std::stoull(b);
         return FakeReply::json(200, page({rec("n" + std::to_string(before), before - 1)}, "true"));
       },
       {},
       20},
  };
  for (const auto& c : cases) {
    fake_.clear_requests();
    serve_pages(c.pages);
    auto list = commands().list();
    ASSERT_TRUE(list.ok()) << c.what << ": " << list.error();
    EXPECT_TRUE(list->available) << c.what;
    EXPECT_EQ(list->recordings.size(), c.records) << c.what;
    if (!c.cursors.empty()) {
      EXPECT_EQ(cursors(), c.cursors) << c.what;
    }
  }
  // The requests are cleared at the start of each case, so these still belong to the last one, the
  // twenty pages. The second cursor is 999 because the first page's record starts at 1000 - 1.
  EXPECT_EQ(cursors().size(), 20u);
  EXPECT_EQ(cursors()[1], "999");
}

TEST_F(CloudCommandsTest, ListFailures) {
  struct Case {
    const char* what;
    FakeReply later;  // the answer after one good page with more to come
    bool available_false;
    const char* text;
  };
  const Case cases[] = {
      {"503 on a later page", FakeReply::json(503, "{}"), true, ""},
      {"404 on a later page", FakeReply::json(404, "{}"), true, ""},
      {"500", FakeReply::json(500, "{}"), false, "server answered 500"},
      {"401", FakeReply::json(401, "{}"), false, "signed out"},
      {"a bad element",
       FakeReply::json(200, page({rec("ok", 5), R"({"session_id":"b","size_bytes":-1})"}, "false")),
       false, "unexpected answer: "},
      {"no recordings member", FakeReply::json(200, R"({"data":{"has_more":false}})"), false,
       "unexpected answer: "},
      {"recordings null", FakeReply::json(200, R"({"recordings":null})"), false,
       "unexpected answer: "},
      {"not JSON", FakeReply::json(200, "<html>"), false, "unexpected answer: "},
  };
  for (const auto& c : cases) {
    fake_.clear_requests();
    serve_pages([&c](const std::string& before) {
      if (before.empty()) return FakeReply::json(200, page({rec("first", 100)}, "true"));
      return c.later;
    });
    auto list = commands().list();
    if (c.available_false) {
      ASSERT_TRUE(list.ok()) << c.what << ": " << list.error();
      EXPECT_EQ(write_cloud_recording_list(*list), R"({"available":false,"recordings":[]})")
          << c.what << ": earlier pages are dropped";
      continue;
    }
    ASSERT_FALSE(list.ok()) << c.what;
    EXPECT_TRUE(list.error().starts_with(c.text)) << c.what << ": " << list.error();
    // Two requests show that the good first page was followed by exactly one more and that the
    // failure was not retried.
    EXPECT_EQ(cursors().size(), 2u) << c.what;
  }

  fake_.clear_requests();
  token_.reset();
  auto unsigned_in = commands().list();
  ASSERT_FALSE(unsigned_in.ok());
  EXPECT_EQ(unsigned_in.error(), "Not signed in");
  // Without a token the command stops before any exchange, so the service must have seen nothing.
  EXPECT_TRUE(fake_.requests().empty());

  token_ = "tok";
  {
    // The service is destroyed at the end of this block while base_ keeps its address, so the next
    // request goes to a place where nothing answers.
    FakeService gone;
    base_ = gone.base_url();
  }
  auto unreachable = commands().list();
  ASSERT_FALSE(unreachable.ok());
  EXPECT_TRUE(unreachable.error().starts_with("network: ")) << unreachable.error();
}

// A service that answers with huge pages, or pages that never stop coming,
// cannot make one listing hold more than its bound: past it the command
// fails with a sentence, and no further page is asked for.
TEST_F(CloudCommandsTest, ListBoundsThePagesAndEachRecordsTexts) {
  // A page of one record whose ignored member pads it to `bytes`.
  const auto padded = [](const std::string& id, std::uint64_t started, std::size_t bytes) {
    std::string body = page({rec(id, started)}, "true");
    const std::string pad = R"(,"pad":")";
    // The room left for the filler is the wanted size less the body, the opening of the pad member
    // and its closing quote. The subtraction is unsigned, so bytes must be larger than those parts
    // together.
    const std::size_t room = bytes - body.size() - pad.size() - 1;
    // The wrapped body ends in two closing braces, one for "data" and one for the whole. Inserting
    // two characters before the end puts the pad inside "data", where it is a valid but ignored
    // member.
    body.insert(body.size() - 2, pad + std::string(room, 'x') + "\"");
    return body;
  };
  const auto titled = [](std::size_t n) {
    return page({R"({"session_id":"t","mode":"meeting","title":")" + std::string(n, 'T') +
                 R"(","started_at_ms":5})"},
                "false");
  };
  struct Case {
    const char* what;
    std::function<FakeReply(const std::string&)> pages;
    std::string text;       // empty: the listing succeeds
    std::size_t most_asks;  // pages asked for at most
  };
  const Case cases[] = {
      {"one page over its bound",
       [&](const std::string& b) {
         // The small first page shows that the limit applies to each page: the second is one byte
         // over it while the listing's own allowance is still nearly whole.
         return FakeReply::json(
             200, b.empty() ? page({rec("a", 9)}, "true") : padded("b", 8, kMaxListPageBytes + 1));
       },
       "unexpected answer: the reply body is larger than " + std::to_string(kMaxListPageBytes) +
           " bytes",
       2},
      {"pages within their bound that add up past the listing's",
       [&](const std::string& b) {
         const std::uint64_t before = b.empty() ? 1000 : std::stoull(b);
         return FakeReply::json(
             200, padded("n" + std::to_string(before), before - 1, kMaxListPageBytes - 1000));
       },
       "unexpected answer: ", kMaxListingBytes / (kMaxListPageBytes - 1000) + 1},
      {"a title of the longest length",
       [&](const std::string&) { return FakeReply::json(200, titled(kMaxCloudTextBytes)); }, "", 1},
      {"a title one byte longer",
       [&](const std::string&) { return FakeReply::json(200, titled(kMaxCloudTextBytes + 1)); },
       "unexpected answer: recording 0: title is longer than " +
           std::to_string(kMaxCloudTextBytes) + " bytes",
       1},
  };
  for (const auto& c : cases) {
    fake_.clear_requests();
    serve_pages(c.pages);
    auto list = commands().list();
    if (c.text.empty()) {
      EXPECT_TRUE(list.ok()) << c.what << ": " << list.error();
    } else {
      ASSERT_FALSE(list.ok()) << c.what;
      EXPECT_TRUE(list.error().starts_with(c.text)) << c.what << ": " << list.error();
    }
    EXPECT_LE(cursors().size(), c.most_asks) << c.what;
  }
}

TEST_F(CloudCommandsTest, PlayLinkIdsAndSignIn) {
  // An id of 64 characters is the longest accepted here, and 65 is refused below. The other
  // refused ids are empty or hold a slash or a dot, which would change the request path.
  fake_.on("GET", "/api/recordings/" + std::string(64, 'a') + "/play-url",
           FakeReply::json(200, R"({"data":{"url":"https://cdn.example/a?sig=1"}})"));
  for (const std::string& id :
       std::vector<std::string>{"", std::string(65, 'a'), "a/b", "a.b", ".."}) {
    auto refused = commands().play_url(id);
    ASSERT_FALSE(refused.ok()) << id;
    EXPECT_EQ(refused.error(), "That call isn't on your account.");
  }
  // Checked before the first valid id, so it proves that the refused ones never reached the
  // service. It also makes requests()[0] below the request for the 64-character id.
  EXPECT_TRUE(fake_.requests().empty());
  auto ok = commands().play_url(std::string(64, 'a'));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, "https://cdn.example/a?sig=1");
  EXPECT_EQ(fake_.requests()[0].header("Authorization"), "Bearer tok");

  fake_.clear_requests();
  token_.reset();
  // The id is valid here, so the refusal comes from the missing token and not from the id check.
  auto no_token = commands().play_url("r1");
  ASSERT_FALSE(no_token.ok());
  EXPECT_EQ(no_token.error(), "Sign in to play this call.");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(CloudCommandsTest, PlayLinkAnswers) {
  struct Case {
    FakeReply reply;
    const char* answer;  // the address, or the failure's text
    bool ok;
  };
  const char* cant = "The audio can't be played right now. Try again in a moment.";
  const Case cases[] = {
      {FakeReply::json(200, R"({"data":{"url":"https://"}})"), "https://", true},
      {FakeReply::json(200, R"({"data":{"url":"https://s/x","expires":5},"ok":1})"), "https://s/x",
       true},
      {FakeReply::json(401, "{}"), "Sign in to play this call.", false},
      {FakeReply::json(404, "{}"), "The audio for this call isn't on your account.", false},
      {FakeReply::json(500, "{}"), cant, false},
      {FakeReply::json(200, R"({"data":{"url":"http://s/x"}})"), cant, false},
      {FakeReply::json(200, R"({"data":{"url":"HTTPS://s/x"}})"), cant, false},
      {FakeReply::json(200, R"({"url":"https://s/x"})"), cant, false},
      {FakeReply::json(200, R"({"data":"https://s/x"})"), cant, false},
      {FakeReply::json(200, R"({"data":{"url":5}})"), cant, false},
      {FakeReply::json(200, "not json"), cant, false},
  };
  for (const auto& c : cases) {
    // Each case registers the same route again, so the loop depends on the newest reply being the
    // one served.
    fake_.on("GET", "/api/recordings/r1/play-url", c.reply);
    auto got = commands().play_url("r1");
    ASSERT_EQ(got.ok(), c.ok) << c.reply.status << " " << c.reply.body;
    EXPECT_EQ(got.ok() ? *got : got.error(), c.answer) << c.reply.body;
  }
  // The log has collected lines over the whole table, so a single line means that the 401, the 404
  // and the unusable 200 replies wrote none.
  EXPECT_EQ(log_.lines(),
            std::vector<std::string>{"[cloud-audio] play link failed: server answered 500"})
      << "only the other-status case logs";

  {
    FakeService gone;
    base_ = gone.base_url();
  }
  auto unreachable = commands().play_url("r1");
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error(), "Couldn't reach Talvoruna. Check your connection and try again.");
}

// delete_recording as a page calls it, with the real delete task behind it:
// the recording goes here first, then in the account.
class DeleteRecordingTest : public CloudCommandsTest, public testing::PageCommands {
 protected:
  // The delete task gets the same queue, address and log as commands(), so a delete made through
  // the registry shows up in a later listing. Its token reader dereferences token_ without a
  // check, so tests of this fixture must leave it set.
  DeleteRecordingTest() : PageCommands("delete-task") {
    copies_ = std::make_shared<CloudCopies>(CloudCopyParts{
        deletes_, std::make_shared<UploadRetries>(clock_),
        [this]() -> std::optional<SecretText> { return SecretText(*token_); },
        [this] { return base_; }, log_.log(), std::make_shared<BackoffSlot>(clock_)});
    call::register_recording_commands(
        registry_, std::make_shared<call::RecordingCommands>(recordings(), nullptr),
        [copies = copies_](const std::string& id) { copies->delete_cloud_copy(id); }, log_.log());
  }
  fs::path recordings() const { return tmp_ / "recordings"; }
  // Returns void because ASSERT_TRUE can only be used in such a function. A failure here leaves
  // add() but does not stop the test that called it.
  void add(const std::string& id) {
    fs::create_directories(recordings() / id);
    ASSERT_TRUE(
        call::write_recording_meta(recordings() / id, call::test::meta_of(id, 5, 1, "ready")));
  }

  ManualClock clock_;
  std::shared_ptr<CloudCopies> copies_;
};

TEST_F(DeleteRecordingTest, AnIdThatFailsTheRuleDeletesNothing) {
  // The two folders are what "a.b" and "a/b" would become if the bad character were dropped or
  // replaced by a dash. Both must survive, which shows that the id is refused and not tidied up.
  add("ab");
  add("a-b");
  for (const char* id : {"a.b", "a/b", "../ab", "a b"}) {
    auto refused = call("delete_recording", R"({"id":")" + std::string(id) + R"("})");
    ASSERT_FALSE(refused.ok()) << id;
    EXPECT_EQ(refused.error(), "That call isn't on this computer.") << id;
  }
  EXPECT_TRUE(fs::exists(recordings() / "ab")) << "never \"a.b\" taken for \"ab\"";
  EXPECT_TRUE(fs::exists(recordings() / "a-b"));
  EXPECT_TRUE(fake_.requests().empty());
  // The queue's file must not exist at all, so a refused id was never queued. After a delete that
  // was queued and confirmed the file does exist and holds an empty array.
  EXPECT_FALSE(fs::exists(deletes_->path()));
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(DeleteRecordingTest, HereFirstThenAtTheService) {
  add("r1");
  bool gone_here_first = false;
  fake_.on("DELETE", "/api/recordings/r1", [&](const RecordedRequest&) {
    // Records, while the service is handling the DELETE, whether the local folder has already
    // gone. Looking only after the call would not show the order.
    gone_here_first = !fs::exists(recordings() / "r1");
    return FakeReply::json(204, "");
  });
  auto done = call("delete_recording", R"({"id":"r1"})");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(*done, "null");
  EXPECT_TRUE(gone_here_first);
  EXPECT_EQ(fake_.requests_to("/api/recordings/r1").size(), 1u);
  // The id has to be in the queue before the request and leave it after the 204; if it stayed, the
  // listing would go on hiding it.
  EXPECT_EQ(testing::read_text(deletes_->path()), "[]") << "queued, then confirmed";
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{"[recording] deleted by the user",
                                                    "[cloud-audio] deleted from the account"}));
}

TEST_F(DeleteRecordingTest, AFailedCloudDeleteStaysQueuedAndHidden) {
  add("r2");
  fake_.on("DELETE", "/api/recordings/r2", FakeReply::json(500, "{}"));
  // The service still lists r2 because its DELETE failed with a 500. The queue entry is what keeps
  // r2 out of the listing, so only r3 is left.
  fake_.on("GET", "/api/recordings",
           FakeReply::json(200, page({rec("r2", 5), rec("r3", 4)}, "false")));
  EXPECT_EQ(*call("delete_recording", R"({"id":"r2"})"), "null")
      << "the account's part never fails it";
  EXPECT_EQ(deletes_->read(), std::vector<std::string>{"r2"});
  auto list = commands().list();
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(ids(*list), std::vector<std::string>{"r3"});

  // This computer only: nothing is sent and nothing queued; and an id with
  // no folder here is still deleted in the account.
  add("r4");
  // The DELETE for r2 and the list request are still recorded, so they are cleared before checking
  // that a local delete sends nothing.
  fake_.clear_requests();
  EXPECT_EQ(*call("delete_recording", R"({"id":"r4","localOnly":true})"), "null");
  EXPECT_FALSE(fs::exists(recordings() / "r4"));
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_EQ(*call("delete_recording", R"({"id":"nothere"})"), "null");
  EXPECT_EQ(fake_.requests_to("/api/recordings/nothere").size(), 1u);
  // localOnly has to be a boolean: the string "yes" fails the call instead of being taken for true
  // or ignored.
  EXPECT_FALSE(call("delete_recording", R"({"id":"r5","localOnly":"yes"})").ok());
}

}  // namespace
}  // namespace tv::cloud
