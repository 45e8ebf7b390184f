// Quitting while an update check or download crawls: each of the program's
// three ways to update (the launch check, the menu check on the task pool,
// the pages' updater on the task pool) waits on the network under the
// program's stop, so the quit ends as soon as it is asked, whatever the
// peer does. The peer here answers nothing at all, or drips the package one
// byte a second, which no stall limit of the updater ever ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>

#include "fake_service/fake_service.h"
#include "runtime/clock.h"
#include "runtime/task_pool.h"
#include "support/fake_updater.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/x_session.h"
#include "update/page_updater.h"
#include "update/update_checks.h"
#include "update/update_subsystem.h"

namespace tv::update {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;
using testing::FakeService;

// Must equal the path of the endpoint template in updaters() once target and arch are filled in.
// Those two come from UpdaterConfig's defaults, as updaters() does not set them.
constexpr const char* kQuitCheckPath = "/api/desktop/update/linux-x86_64";

// Swallows what the page updater emits: the Pages cases are judged by the reply passed to
// handle(), not by events.
class QuitTestPageEvents final : public port::PageEvents {
 public:
  void emit_all(const port::EventMessage&) override {}
  void emit_to(const std::string&, const port::EventMessage&) override {}
  void channel_send(const std::string&, std::uint64_t, const std::string&) override {}
};

// The numeric value ends up in the recorded property's name, such as quit_ms_downloading_2 for
// Pages, so reordering the entries renames the measurements.
enum class UpdateWay { Launch, Menu, Pages };

// All the cases run in one loop on one fixture, so the folder, the keys and the installer are
// shared between them. A package or a pending update left by one case would show up in the checks
// of the next.
class UpdateQuitTest : public ::testing::Test {
 protected:
  // The body runs after the members are built, so the installer is already there when the program
  // file is written.
  UpdateQuitTest() { testing::write_text(exe_, "old program"); }

  // The endpoint either never answers, or offers 2.13.0 whose package drips.
  void serve(FakeService& service, bool stall_check) {
    if (stall_check) {
      FakeReply silent;
      silent.stall = testing::Stall::BeforeHeaders;
      service.on("GET", kQuitCheckPath, silent);
      return;
    }
    // The signature covers "new" while the drip sends only "x". That never matters here, because a
    // signature is checked after the whole body has arrived and the quit comes long before.
    service.on(
        "GET", kQuitCheckPath,
        FakeReply::json(200, nlohmann::json{{"version", "2.13.0"},
                                            {"url", service.base_url() + "/pkg"},
                                            {"signature", keys_.sign_bytes_base64(
                                                              "new", false, "talvoruna 2.13.0")}}
                                 .dump()));
    std::vector<FakeReply::Piece> drip;
    // The first byte comes at once, so the download has really begun. The other 599 follow a
    // second apart, about ten minutes in all, far beyond the 30 s the quit is given.
    for (int i = 0; i < 600; ++i) drip.push_back({i == 0 ? 0ms : 1000ms, "x"});
    FakeReply body = FakeReply::stream(200, std::move(drip));
    body.content_type = "application/octet-stream";
    service.on("GET", "/pkg", body);
  }
  std::shared_ptr<Updaters> updaters(const FakeService& service) {
    UpdaterConfig c;
    c.endpoint =
        service.base_url() + "/api/desktop/update/{{target}}-{{arch}}?current={{current_version}}";
    c.pubkey = keys_.public_key_base64();
    c.current_version = "2.12.2";
    // Downloads land in the folder that packages_left() lists. Building the updaters also sweeps
    // old packages from it, which is harmless here because each case builds them before its
    // download starts.
    c.package_folder = tmp_.path();
    c.user_agent = "talvoruna-desktop/2.12.2";
    return http_updaters(std::move(c));
  }
  std::shared_ptr<UpdateChecks> checks(std::shared_ptr<Updaters> updaters, std::stop_token stop) {
    UpdateCheckParts p;
    p.clock = &real_clock();
    p.updaters = std::move(updaters);
    p.installer = installer_;
    p.load_token = [] { return std::optional<SecretText>(); };
    p.idle = [] { return true; };
    p.offer_update_restart = [](const std::string&) {};
    // Called on the thread that runs the check while the test thread may read the list through
    // told(), hence the lock on both sides.
    p.notify = [this](std::string_view title, std::string_view body) {
      std::lock_guard lock(mu_);
      told_.push_back(std::string(title) + " | " + std::string(body));
    };
    p.restart = [] {};
    // The launch case passes an empty token, which never asks for a stop: that check is given the
    // token of its own thread by start_check(). The menu case passes the pool's.
    p.stop = std::move(stop);
    p.marker = tmp_ / "updating_from";
    p.running_version = "2.12.2";
    return std::make_shared<UpdateChecks>(std::move(p));
  }
  std::vector<std::string> told() {
    std::lock_guard lock(mu_);
    return told_;
  }
  // Everything but the program file counts, so an `updating_from` marker would be reported as well
  // as a package.
  std::vector<std::string> packages_left() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(tmp_.path()))
      if (e.path().filename() != "talvoruna") out.push_back(e.path().filename().string());
    return out;
  }

  testing::LogCapture log_;
  testing::TempDir tmp_;
  // The order of these members matters: the path is built from tmp_, and the installer below from
  // both.
  const std::filesystem::path exe_ = tmp_ / "talvoruna";
  testing::MinisignKeyPair keys_;
  std::shared_ptr<UpdateInstaller> installer_ = std::make_shared<UpdateInstaller>(
      std::make_shared<ExecutableSwap>(exe_), tmp_ / "updating_from", "2.12.2");
  std::mutex mu_;
  std::vector<std::string> told_;
};

TEST_F(UpdateQuitTest, QuittingEndsEveryWayOfUpdatingAtOnceWhateverThePeerDoes) {
  struct Case {
    const char* what;
    UpdateWay way;
    bool stall_check;  // else the package drips
  };
  const Case cases[] = {
      {"the launch check, asking", UpdateWay::Launch, true},
      {"the launch check, downloading", UpdateWay::Launch, false},
      {"the menu check, asking", UpdateWay::Menu, true},
      {"the menu check, downloading", UpdateWay::Menu, false},
      {"the pages' check", UpdateWay::Pages, true},
      {"the pages' download", UpdateWay::Pages, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    told_.clear();
    log_.clear();
    // Declared before the pool and the subsystem, so it is destroyed after them and the peer is
    // still there while they wind down.
    FakeService service;
    serve(service, c.stall_check);
    const std::string waited = c.stall_check ? kQuitCheckPath : "/pkg";
    // The quit may only be asked once the request has reached the peer. Earlier, it could win
    // before any wait on the network began and the case would prove nothing.
    auto asked = [&] {
      return testing::eventually([&] { return !service.requests_to(waited).empty(); }, 30s);
    };
    std::function<void()> quit;
    // What each way leaves to be ended by the quit.
    TaskPool pool("update-quit", 1);
    // Built in each case but started only for Launch. Elsewhere its stop() finds no thread to join
    // and returns at once.
    UpdateSubsystem launch(checks(updaters(service), {}), std::make_shared<UpdateRequired>());
    std::shared_ptr<PageUpdater> pages;
    std::promise<Result<std::string>> page_answer;
    if (c.way == UpdateWay::Launch) {
      launch.start_check();
      quit = [&] { launch.stop(); };
    } else if (c.way == UpdateWay::Menu) {
      auto menu = checks(updaters(service), pool.stop_token());
      // The task holds its own share of the checks, since `menu` goes out of scope before the task
      // is done.
      pool.post([menu] { menu->check_for_updates_from_menu(); });
      quit = [&] { pool.shutdown(); };
    } else {
      pages = std::make_shared<PageUpdater>(
          updaters(service), installer_, std::make_shared<QuitTestPageEvents>(),
          [&pool](std::function<void()> fn) { pool.post(std::move(fn)); }, pool.stop_token());
      // A promise takes one value, so a second reply to the same request would throw here.
      auto reply = [&page_answer](Result<std::string> r) { page_answer.set_value(std::move(r)); };
      if (c.stall_check) {
        pages->handle("float", "updater:check", "{}", reply);
      } else {
        // The download needs the id of an offer, so a full check has to succeed first. Its answer
        // goes to a promise of its own and leaves page_answer for the download, the request that
        // the quit cuts off.
        std::promise<Result<std::string>> offered;
        pages->handle("float", "updater:check", "{}",
                      [&offered](Result<std::string> r) { offered.set_value(std::move(r)); });
        auto found = offered.get_future();
        ASSERT_EQ(found.wait_for(30s), std::future_status::ready);
        auto offer = found.get();
        ASSERT_TRUE(offer.ok()) << offer.error();
        // Kept as JSON text so that it can be spliced into the arguments as it is: an id of 7
        // gives {"rid":7}.
        const auto rid = nlohmann::json::parse(*offer)["rid"].dump();
        pages->handle("float", "updater:download_and_install", R"({"rid":)" + rid + "}", reply);
      }
      quit = [&] { pool.shutdown(); };
    }
    ASSERT_TRUE(asked()) << "the peer was never reached";

    const auto asked_at = std::chrono::steady_clock::now();
    // The quit runs on a second thread so that this one can time it and step in if it hangs.
    auto quitting = std::async(std::launch::async, quit);
    // The updater's own stall limit is 120 s, and the drip never meets it:
    // only the quit's stop can end the wait within this.
    const bool ended = quitting.wait_for(30s) == std::future_status::ready;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - asked_at);
    // Lets the peer go after a missed deadline, so that the wait below can end and the case fails
    // instead of hanging.
    if (!ended) service.release_stalled();
    quitting.wait();
    EXPECT_TRUE(ended) << "the quit waited on the peer";
    ::testing::Test::RecordProperty(std::string("quit_ms_") +
                                        (c.stall_check ? "asking_" : "downloading_") +
                                        std::to_string(static_cast<int>(c.way)),
                                    static_cast<int>(took.count()));
    EXPECT_THAT(packages_left(), ::testing::IsEmpty()) << "a cut-off download leaves nothing";
    if (c.way == UpdateWay::Pages) {
      auto answer = page_answer.get_future();
      // No grace time: once the quit has returned, the page must already have its answer, and that
      // answer must be an error.
      ASSERT_EQ(answer.wait_for(0s), std::future_status::ready) << "the page is answered";
      EXPECT_FALSE(answer.get().ok());
    } else {
      for (const auto& t : told())
        EXPECT_THAT(t, ::testing::Not(::testing::StartsWith("Couldn't")))
            << "a quit is not a failure to tell the user about";
    }
    // A cut-off update must not stay behind as one waiting to be installed.
    EXPECT_TRUE(installer_->pending().empty());
  }
}

}  // namespace
}  // namespace tv::update
