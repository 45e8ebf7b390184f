/*
 * Runs the updater over HTTP against a fake service and checks its answers, the requests it sends
 * and the files it leaves. The fixture points the endpoint and the package folder at a service and
 * a temporary folder of the test's own, and signs packages with one key pair that the suite
 * shares. Tests of the check queue replies made by offer() and read them through checked(). Tests
 * of the download alone skip the check: they fill in an offer by hand, sign it and pass it to
 * download().
 */
#include "update/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "fake_service/fake_service.h"
#include "support/fake_updater.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tv::update {
namespace {

using testing::FakeReply;
using testing::FakeService;

// The endpoint of config() once filled: config() leaves `target` and `arch` at their defaults, so
// a change of those defaults in UpdaterConfig makes these routes miss.
constexpr const char* kCheckPath = "/api/desktop/update/linux-x86_64";
// How a release of 2.13.0 is signed.
constexpr const char* kSigned = "talvoruna 2.13.0";

// GoogleTest makes a new fixture object for each test, so routes, recorded requests and downloaded
// files never carry over from one test to the next. Only keys_ is static and outlives a test.
class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keys_ = new testing::MinisignKeyPair(); }
  static void TearDownTestSuite() { delete keys_; }

  // The running version is 2.12.2, so an offer of 2.13.0 counts as newer. `installed` stays null
  // here; the test of a refused version sets it.
  UpdaterConfig config() {
    UpdaterConfig c;
    // The placeholders stay in the text for the updater to fill; the test of the check then finds
    // 2.12.2 in the `current` query value.
    c.endpoint =
        service_.base_url() + "/api/desktop/update/{{target}}-{{arch}}?current={{current_version}}";
    c.pubkey = keys_->public_key_base64();
    c.current_version = "2.12.2";
    c.package_folder = tmp_.path();
    c.user_agent = "talvoruna-desktop/2.12.2";
    return c;
  }
  // http_updaters also clears stale downloads from the package folder, so each call of this helper
  // may delete files there. The handle on the Updaters is dropped within the statement, so the
  // returned updater has to work without the caller keeping it.
  std::unique_ptr<Updater> updater(UpdaterConfig c, std::vector<http::Header> headers = {
                                                        http::bearer_header("tok")}) {
    auto u = http_updaters(std::move(c))->build(std::move(headers));
    EXPECT_TRUE(u.ok());
    return std::move(*u);
  }
  // An offer of `version` whose package is served at `url` with a signature of `signed_bytes`.
  std::string offer(const std::string& version, const std::string& url,
                    const std::string& signed_bytes, bool mandatory = false) {
    // The signature covers `signed_bytes`, not what the service will serve at `url`; a test that
    // downloads must serve the same bytes itself. The trusted comment names `version`, as the
    // download demands.
    return nlohmann::json{
        {"version", version},
        {"url", url},
        {"signature", keys_->sign_bytes_base64(signed_bytes, false, "talvoruna " + version)},
        {"notes", "Faster."},
        {"mandatory", mandatory}}
        .dump();
  }
  // Lists direct entries only, folders and links included, in the unspecified order of
  // directory_iterator; compare the result without regard to order.
  std::vector<std::filesystem::path> files_left() const {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(tmp_.path())) out.push_back(e.path());
    return out;
  }
  // A failed check is recorded, but the test goes on with an empty offer instead of reading a
  // value that isn't there.
  AvailableUpdate checked(Updater& u) {
    auto found = u.check();
    EXPECT_TRUE(found.ok()) << found.error();
    EXPECT_TRUE(found.ok() && found->has_value());
    return found.ok() && *found ? **found : AvailableUpdate{};
  }

  static testing::MinisignKeyPair* keys_;
  testing::TempDir tmp_;
  FakeService service_;
  // 27 bytes of script and 70,000 of filler, 70,027 in all: well over the 1,024-byte cap and the
  // 1,000-byte cut that other tests use.
  const std::string package_ = "#!/bin/sh\necho 'new build'\n" + std::string(70'000, '#');
};
testing::MinisignKeyPair* UpdaterTest::keys_ = nullptr;

TEST_F(UpdaterTest, TheCheckAsksTheEndpointAndOffersOnlyANewerVersion) {
  const std::string url = service_.base_url() + "/pkg";
  // One reply for each check below, in this order; a check added in between would shift every
  // later expectation.
  service_.on("GET", kCheckPath,
              std::vector<FakeReply>{
                  FakeReply::json(204, ""), FakeReply::json(200, offer("2.12.2", url, package_)),
                  FakeReply::json(200, offer("2.13.0", url, package_, true)),
                  FakeReply::json(200, R"({"version":"2.13.0"})"), FakeReply::json(503, "{}")});
  auto u = updater(config());
  auto none = u->check();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none) << "204: nothing newer";
  auto same = u->check();
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(*same) << "the running version is not offered";
  AvailableUpdate offered = checked(*u);
  EXPECT_EQ(offered.version, "2.13.0");
  EXPECT_EQ(offered.current_version, "2.12.2");
  EXPECT_EQ(offered.url, url);
  EXPECT_EQ(offered.notes, "Faster.");
  EXPECT_TRUE(offered.mandatory);
  // dump() writes no space after the colon, so this exact text is found only if the reply was kept
  // in that form.
  EXPECT_NE(offered.raw_json.find("\"mandatory\":true"), std::string::npos);
  // The version is newer, but an incomplete offer is an error and not the quiet "no update" of a
  // 204.
  EXPECT_FALSE(u->check().ok()) << "an offer without url and signature";
  auto refused = u->check();
  EXPECT_EQ(refused.error(), "the update service answered 503 Service Unavailable");

  auto requests = service_.requests_to(kCheckPath);
  // Five checks made exactly five requests, so neither the incomplete offer nor the 503 was
  // retried.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].query_value("current"), "2.12.2");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
}

TEST_F(UpdaterTest, AVerifiedPackageIsWrittenBesideTheProgram) {
  service_.on("GET", kCheckPath,
              FakeReply::json(200, offer("2.13.0", service_.base_url() + "/pkg", package_)));
  FakeReply body;
  body.body = package_;
  body.content_type = "application/octet-stream";
  service_.on("GET", "/pkg", body);
  auto u = updater(config());
  AvailableUpdate offered = checked(*u);
  std::uint64_t chunks = 0;
  bool started = false, finished = false;
  // The callbacks are given in member order: started, chunk, finished.
  DownloadEvents events{[&](std::optional<std::uint64_t>) { started = true; },
                        [&](std::uint64_t n) { chunks += n; }, [&] { finished = true; }};
  auto package = u->download(offered, events);
  ASSERT_TRUE(package.ok()) << package.error();
  EXPECT_EQ((*package)->size(), package_.size());
  EXPECT_EQ((*package)->path().parent_path(), tmp_.path());
  EXPECT_EQ(testing::read_text((*package)->path()), package_);
  EXPECT_TRUE(started && finished);
  // The chunk sizes are increments, not running totals, so their sum must equal the package's
  // length.
  EXPECT_EQ(chunks, package_.size());
  auto req = service_.requests_to("/pkg").at(0);
  EXPECT_EQ(req.header("Accept"), "application/octet-stream");
  EXPECT_EQ(req.header("User-Agent"), "talvoruna-desktop/2.12.2");
  EXPECT_EQ(req.header("Authorization"), "Bearer tok") << "the endpoint's own origin";
  // A copy, since path() returns a reference into the Package that the reset below destroys.
  const auto path = (*package)->path();
  package->reset();
  EXPECT_FALSE(std::filesystem::exists(path)) << "a package let go is removed";
}

// Each case fails at a different point, by status, in the body or at the signature, and the folder
// must be empty after each.
TEST_F(UpdaterTest, AFailedDownloadLeavesNothingBehind) {
  struct Case {
    const char* what;
    FakeReply reply;
    std::string signed_bytes;
    std::string error;  // empty: any
  };
  FakeReply good;
  good.body = package_;
  FakeReply cut = good;
  // The connection ends after 1,000 of 70,027 bytes, so the failure comes in the middle of the
  // transfer and not at its head.
  cut.cut_body_after = 1000;
  FakeReply teapot = FakeReply::json(599, "{}");
  // In the status cases the signature fits package_, so only the status can be the cause. The
  // tampered case signs one byte more than is served: the transfer completes and the verification
  // has to fail.
  std::vector<Case> cases = {
      {"a missing package", FakeReply::json(404, "{}"), package_,
       "`Download request failed with status: 404 Not Found`"},
      {"a server failure", FakeReply::json(500, "{}"), package_,
       "`Download request failed with status: 500 Internal Server Error`"},
      {"a status without a reason phrase", teapot, package_,
       "`Download request failed with status: 599 <unknown status code>`"},
      {"a tampered package", good, package_ + "x", ""},
      {"a connection dropped in the body", cut, package_, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeService service;
    service.on("GET", "/pkg", c.reply);
    AvailableUpdate u = testing::offered_update("2.13.0");
    u.url = service.base_url() + "/pkg";
    u.signature = keys_->sign_bytes_base64(c.signed_bytes, false, kSigned);
    auto package = updater(config())->download(u, {});
    ASSERT_FALSE(package.ok());
    if (!c.error.empty()) {
      // The text is compared whole, and the backticks belong to it.
      EXPECT_EQ(package.error(), c.error);
    }
    // Checked within the loop, because the next case's http_updaters call could clear a leftover
    // and hide it.
    EXPECT_TRUE(files_left().empty());
  }
}

// The package lies on a second server, which has an origin of its own, while the endpoint stays on
// service_. The download must still succeed, without the bearer header.
TEST_F(UpdaterTest, TheBearerHeaderGoesOnlyToTheEndpointsOrigin) {
  FakeService elsewhere;
  FakeReply body;
  body.body = package_;
  elsewhere.on("GET", "/pkg", body);
  AvailableUpdate u = testing::offered_update("2.13.0");
  u.url = elsewhere.base_url() + "/pkg";
  u.signature = keys_->sign_bytes_base64(package_, false, kSigned);
  // The bearer header is both here and among the headers updater() builds with, so its absence
  // below shows that neither way lets it through. X-Client shows that other headers still go
  // along.
  u.headers = {http::bearer_header("tok"), {"X-Client", "desktop"}};
  auto package = updater(config())->download(u, {});
  ASSERT_TRUE(package.ok()) << package.error();
  auto req = elsewhere.requests_to("/pkg").at(0);
  EXPECT_FALSE(req.has_header("Authorization"));
  EXPECT_EQ(req.header("X-Client"), "desktop");
}

TEST_F(UpdaterTest, APackageOverItsCapIsRefused) {
  FakeReply body;
  body.body = package_;
  service_.on("GET", "/pkg", body);
  UpdaterConfig c = config();
  // The package is 70,027 bytes and its signature is genuine, so the size alone can be what
  // refuses it.
  c.max_package_bytes = 1024;
  AvailableUpdate u = testing::offered_update("2.13.0");
  u.url = service_.base_url() + "/pkg";
  u.signature = keys_->sign_bytes_base64(package_, false, kSigned);
  auto package = updater(c)->download(u, {});
  ASSERT_FALSE(package.ok());
  EXPECT_TRUE(files_left().empty());
}

// The served bytes match the signature in every case; only the trusted comment and the offered
// version vary.
TEST_F(UpdaterTest, APackageIsAcceptedOnlyWhenItsSignatureNamesTheOfferedVersion) {
  FakeReply body;
  body.body = package_;
  service_.on("GET", "/pkg", body);
  struct Case {
    const char* offered;
    const char* comment;
    std::string error;  // empty: accepted
  };
  // The version is compared as exact text: a trailing space or a "-beta" makes it another version,
  // while a tab ends it. In the last two rows the signature does name the offer, yet it is
  // refused: download() compares with the running version itself and doesn't rely on check()
  // having done so.
  const Case cases[] = {
      {"99.0.0", "talvoruna 99.0.0", ""},
      {"99.0.0", "talvoruna 99.0.0\ttimestamp:1765000000\tfile:talvoruna", ""},
      {"99.0.0", "talvoruna 2.10.0",
       "the package is signed for v2.10.0, not for the offered v99.0.0"},
      {"99.0.0", "talvoruna 99.0.0-beta",
       "the package is signed for v99.0.0-beta, not for the offered v99.0.0"},
      {"99.0.0", "talvoruna 99.0.0 ",
       "the package is signed for v99.0.0 , not for the offered v99.0.0"},
      {"99.0.0", "release", "the package's signature names no version"},
      {"99.0.0", "timestamp:1765000000\tfile:talvoruna",
       "the package's signature names no version"},
      {"99.0.0", "talvoruna ", "the package's signature names no version"},
      {"2.12.2", "talvoruna 2.12.2", "v2.12.2 is not newer than the running v2.12.2"},
      {"2.12.1", "talvoruna 2.12.1", "v2.12.1 is not newer than the running v2.12.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.offered) + " signed \"" + c.comment + "\"");
    AvailableUpdate u = testing::offered_update(c.offered);
    u.url = service_.base_url() + "/pkg";
    u.signature = keys_->sign_bytes_base64(package_, false, c.comment);
    auto package = updater(config())->download(u, {});
    if (c.error.empty()) {
      ASSERT_TRUE(package.ok()) << package.error();
      EXPECT_EQ(testing::read_text((*package)->path()), package_);
      package->reset();
    } else {
      ASSERT_FALSE(package.ok());
      EXPECT_EQ(package.error(), c.error);
    }
    // Holds for accepted packages too, as the reset above has let the only holder go.
    EXPECT_TRUE(files_left().empty());
  }
}

TEST_F(UpdaterTest, AnUpdateThatDidNotTakeIsNeverOfferedAgain) {
  // The capture must stand before the record and the check are made, since the log lines of both
  // are expected below.
  testing::LogCapture log;
  const auto record_path = tmp_ / "config/update_installed";
  const std::string url = service_.base_url() + "/pkg";
  service_.on("GET", kCheckPath,
              std::vector<FakeReply>{FakeReply::json(200, offer("99.0.0", url, package_)),
                                     FakeReply::json(200, offer("99.0.1", url, package_))});
  // The last run installed 99.0.0, yet 2.12.2 runs after the restart.
  testing::write_text(record_path, "99.0.0");
  UpdaterConfig c = config();
  // The record names 99.0.0 while 2.12.2 runs, so 99.0.0 becomes the refused version.
  c.installed = std::make_shared<InstallRecord>(record_path, "2.12.2");
  auto u = updater(c);
  auto refused = u->check();
  // A refusal is a success without an offer, so callers treat it like a 204; only the log tells
  // them apart.
  ASSERT_TRUE(refused.ok()) << refused.error();
  EXPECT_FALSE(*refused) << "the same offer is refused";
  // The refusal holds for the recorded version alone; 99.0.1 is higher and passes.
  EXPECT_EQ(checked(*u).version, "99.0.1") << "another version is offered";
  EXPECT_THAT(log.lines("[update]"),
              ::testing::ElementsAre("[update] v99.0.0 was installed, but v2.12.2 runs after the "
                                     "restart; that update is refused from now on",
                                     "[update] refused v99.0.0: installing it before left v2.12.2 "
                                     "running"));
  EXPECT_TRUE(std::filesystem::exists(record_path)) << "kept for the next start";

  // A start that runs the recorded version: the update took, nothing is refused.
  testing::write_text(record_path, "2.13.0");
  InstallRecord took(record_path, "2.13.0");
  EXPECT_FALSE(took.refused());
  EXPECT_FALSE(std::filesystem::exists(record_path));
}

// A stale download is a regular file named ".talvoruna-update-" plus exactly six letters or
// digits. The link and the folder have such a name but the wrong type; the last three files have
// the right type, but a suffix too short, too long or with a hyphen.
TEST_F(UpdaterTest, StaleDownloadsOfAnEarlierRunAreRemovedAtStart) {
  testing::LogCapture log;
  testing::TempDir outside;
  testing::write_text(outside / "secret.txt", "keep me");
  testing::write_text(tmp_ / "talvoruna", "the program");
  testing::write_text(tmp_ / ".talvoruna-update-Ab12Cd", std::string(1000, 'x'));
  testing::write_text(tmp_ / ".talvoruna-update-zz9ZZ0", std::string(24, 'y'));
  std::filesystem::create_symlink(outside / "secret.txt", tmp_ / ".talvoruna-update-LNK123");
  std::filesystem::create_directory(tmp_ / ".talvoruna-update-DIR123");
  testing::write_text(tmp_ / ".talvoruna-update-short", "not ours");
  testing::write_text(tmp_ / ".talvoruna-update-Ab12Cd.kept", "not ours");
  testing::write_text(tmp_ / ".talvoruna-update-Ab-2Cd", "not ours");
  // Making the Updaters is enough to clear the folder; no updater is built and no check is run.
  auto updaters = http_updaters(config());
  std::vector<std::string> names;
  for (const auto& p : files_left()) names.push_back(p.filename().string());
  EXPECT_THAT(names, ::testing::UnorderedElementsAre(
                         "talvoruna", ".talvoruna-update-LNK123", ".talvoruna-update-DIR123",
                         ".talvoruna-update-short", ".talvoruna-update-Ab12Cd.kept",
                         ".talvoruna-update-Ab-2Cd"));
  EXPECT_EQ(testing::read_text(outside / "secret.txt"), "keep me") << "a link is never followed";
  // Two files are counted, of 1,000 and 24 bytes, 1,024 together.
  EXPECT_THAT(log.lines("[update]"),
              ::testing::ElementsAre("[update] removed 2 stale update downloads (1024 bytes)"));
}

TEST_F(UpdaterTest, ALengthOverTheCapIsRefusedAtTheHeadBeforeAnyByteIsWritten) {
  // 2 MiB announced over a cap of 1 MiB; the server would send 1.5 MiB.
  FakeReply body;
  body.body = std::string(2 << 20, 'p');
  // 3 << 19 is 1,572,864 bytes, still over the cap. A download that ignored the announced length
  // would therefore write bytes before it stopped, and `written` would show them.
  body.cut_body_after = 3 << 19;
  service_.on("GET", "/pkg", body);
  UpdaterConfig c = config();
  c.max_package_bytes = 1 << 20;
  AvailableUpdate u = testing::offered_update("2.13.0");
  u.url = service_.base_url() + "/pkg";
  u.signature = keys_->sign_bytes_base64(package_, false, kSigned);
  std::uint64_t written = 0;
  bool started = false;
  // `finished` is left empty, which DownloadEvents allows.
  DownloadEvents events{[&](std::optional<std::uint64_t>) { started = true; },
                        [&](std::uint64_t n) { written += n; },
                        {}};
  auto package = updater(c)->download(u, events);
  ASSERT_FALSE(package.ok());
  // 2 << 20 is 2,097,152 and 1 << 20 is 1,048,576.
  EXPECT_EQ(package.error(), "the reply announces 2097152 bytes, more than 1048576");
  EXPECT_EQ(written, 0u);
  // The refusal comes before `started` too, so a listener never hears of a download that won't
  // begin.
  EXPECT_FALSE(started);
  EXPECT_TRUE(files_left().empty());
}

// A line break in a value could start a second header, and a space can't stand in a header name.
// Both fail in build(), before any request; an empty list is fine.
TEST_F(UpdaterTest, HeadersTheHttpLayerWouldNotSendFailTheSetup) {
  auto updaters = http_updaters(config());
  EXPECT_FALSE(updaters->build({{"Authorization", "Bearer a\r\nX-Evil: 1"}}).ok());
  EXPECT_FALSE(updaters->build({{"Bad Name", "v"}}).ok());
  EXPECT_TRUE(updaters->build({}).ok());
}

}  // namespace
}  // namespace tv::update
