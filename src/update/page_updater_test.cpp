#include "update/page_updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "fake_service/fake_service.h"
#include "support/fake_updater.h"
#include "support/temp_dir.h"

namespace tv::update {
namespace {

using testing::FakeReply;

// What the pages were sent on their channels.
class ChannelRecorder final : public port::PageEvents {
 public:
  void emit_all(const port::EventMessage&) override {}
  void emit_to(const std::string&, const port::EventMessage&) override {}
  void channel_send(const std::string& label, std::uint64_t id, const std::string& json) override {
    std::lock_guard lock(mu_);
    // Label, channel and JSON are joined into one line, such as `float#4 {"event":"Finished"}`, so
    // a test can compare all three at once.
    sent.push_back(label + "#" + std::to_string(id) + " " + json);
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mu_);
    // Returns a copy made under the lock, which a late message cannot change while the test reads
    // it.
    return sent;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> sent;
};

class PageUpdaterTest : public ::testing::Test {
 protected:
  PageUpdaterTest() {
    testing::write_text(exe_, "old program");
    UpdaterConfig c;
    // The service is set up for linux-x86_64, so the tests expect the target and arch placeholders
    // to be filled with those two words.
    c.endpoint =
        service_.base_url() + "/api/desktop/update/{{target}}-{{arch}}?current={{current_version}}";
    c.pubkey = keys_.public_key_base64();
    c.current_version = "2.12.2";
    c.package_folder = tmp_.path();
    c.user_agent = "talvoruna-desktop/2.12.2";
    installer_ = std::make_shared<UpdateInstaller>(std::make_shared<ExecutableSwap>(exe_),
                                                   tmp_ / "updating_from", "2.12.2");
    // Each task gets a thread of its own in place of a pool, and the default stop token never
    // fires.
    pages_ = std::make_shared<PageUpdater>(
        http_updaters(c), installer_, channels_,
        [](std::function<void()> fn) { std::thread(fn).detach(); }, std::stop_token{});
  }
  // The operation's answer, waiting for it.
  Result<std::string> op(const std::string& name, const std::string& args) {
    // std::function needs a callable that can be copied and a promise can only be moved, hence the
    // shared_ptr. It also keeps the promise alive for a reply that comes after the wait has given
    // up.
    auto answer = std::make_shared<std::promise<Result<std::string>>>();
    auto done = answer->get_future();
    EXPECT_TRUE(pages_->handle(
        "float", name, args, [answer](Result<std::string> r) { answer->set_value(std::move(r)); }));
    // A lost reply becomes an error after 30 seconds and does not hang the test run.
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      return err("no answer");
    return done.get();
  }
  // Sets up both halves of an update: the record that a check reads and the package its url leads
  // to. The package is signed with a trusted comment that names the same version as the record.
  void offer(bool mandatory) {
    service_.on(
        "GET", "/api/desktop/update/linux-x86_64",
        FakeReply::json(200, nlohmann::json{{"version", "2.13.0"},
                                            {"url", service_.base_url() + "/pkg"},
                                            {"signature", keys_.sign_bytes_base64(
                                                              package_, false, "talvoruna 2.13.0")},
                                            {"pub_date", "2026-12-01T00:00:00Z"},
                                            {"mandatory", mandatory}}
                                 .dump()));
    FakeReply body;
    body.body = package_;
    service_.on("GET", "/pkg", body);
  }

  // Declared before exe_, whose path is built from it, and so also destroyed after it.
  testing::TempDir tmp_;
  const std::filesystem::path exe_ = tmp_ / "talvoruna";
  testing::MinisignKeyPair keys_;
  testing::FakeService service_;
  std::shared_ptr<ChannelRecorder> channels_ = std::make_shared<ChannelRecorder>();
  std::shared_ptr<UpdateInstaller> installer_;
  std::shared_ptr<PageUpdater> pages_;
  const std::string package_ = "new program, signed";
};

TEST_F(PageUpdaterTest, ThePageChecksWithItsHeadersAndReadsMandatoryFromTheRecord) {
  offer(true);
  auto found = op("updater:check", R"({"headers":{"Authorization":"Bearer page-token"}})");
  ASSERT_TRUE(found.ok()) << found.error();
  auto answer = nlohmann::json::parse(*found);
  EXPECT_EQ(answer["version"], "2.13.0");
  EXPECT_EQ(answer["currentVersion"], "2.12.2");
  EXPECT_EQ(answer["date"], "2026-12-01T00:00:00Z");
  // The answer has no field of its own for this flag; the page reads it from the raw record.
  EXPECT_EQ(answer["rawJson"]["mandatory"], true);
  EXPECT_TRUE(answer["rid"].is_number_unsigned());
  EXPECT_EQ(service_.requests_to("/api/desktop/update/linux-x86_64").at(0).header("Authorization"),
            "Bearer page-token");
  EXPECT_EQ(*op("resources:close", R"({"rid":)" + answer["rid"].dump() + "}"), "null");
  // The number was valid a moment ago, so the refusal comes from the close and not from a
  // malformed argument.
  EXPECT_FALSE(op("updater:download_and_install", R"({"rid":)" + answer["rid"].dump() + "}").ok())
      << "a released offer is gone";
}

TEST_F(PageUpdaterTest, NothingNewerAnswersNullAndABadHeaderIsRefused) {
  service_.on("GET", "/api/desktop/update/linux-x86_64", FakeReply::json(204, ""));
  EXPECT_EQ(*op("updater:check", R"({"headers":{}})"), "null");
  // JSON turns the \r\n into a real line break. The value is still text, so it passes the type
  // check in check() and has to be refused later; the number 7 in the next case fails that type
  // check itself.
  EXPECT_FALSE(op("updater:check", R"({"headers":{"Authorization":"Bearer a\r\nX: y"}})").ok());
  EXPECT_FALSE(op("updater:check", R"({"headers":{"Authorization":7}})").ok());
  // An operation of another kind gives false, and the callback is not called.
  EXPECT_FALSE(pages_->handle("float", "window:show", "{}", [](Result<std::string>) {}));
}

TEST_F(PageUpdaterTest, DownloadAndInstallReportsProgressOnTheChannelAndSwapsTheProgram) {
  offer(false);
  // Parks 2.12.3, which is newer than the running 2.12.2 but older than the 2.13.0 about to be
  // installed.
  installer_->pending().put({testing::offered_update("2.12.3"), nullptr});
  auto found = nlohmann::json::parse(*op("updater:check", "{}"));
  // The reply comes after the last progress message, so once op() returns, the recorded list is
  // complete.
  auto done = op("updater:download_and_install",
                 R"({"rid":)" + found["rid"].dump() + R"(,"onEvent":{"__channel__":4}})");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(*done, "null");
  EXPECT_EQ(testing::read_text(exe_), package_);
  auto sent = channels_->messages();
  // One Started, at least one Progress and one Finished. The number of pieces depends on the
  // transfer, so only their sum is checked below: 19 bytes for this package.
  ASSERT_GE(sent.size(), 3u);
  EXPECT_THAT(sent.front(), ::testing::StartsWith(R"(float#4 {"event":"Started")"));
  EXPECT_EQ(sent.back(), R"(float#4 {"event":"Finished"})");
  std::uint64_t total = 0;
  // Skips the first and last messages, which were checked above, and leaves only the Progress
  // ones.
  for (std::size_t i = 1; i + 1 < sent.size(); ++i) {
    // The label and number contain no space, so the JSON starts right after the first one.
    auto m = nlohmann::json::parse(sent[i].substr(sent[i].find(' ') + 1));
    EXPECT_EQ(m["event"], "Progress");
    total += m["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(total, package_.size());
  EXPECT_TRUE(installer_->pending().empty())
      << "a parked older update must not be installed over this one on the way out";
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "updating_from"))
      << "the pages' install is not the checks' and writes no marker";
}

}  // namespace
}  // namespace tv::update
