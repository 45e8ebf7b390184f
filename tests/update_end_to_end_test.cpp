// The update from end to end: a small program installed in the program's
// place on a private X display asks a loopback update endpoint, which
// offers a newer signed build of it; the running program verifies the
// package, swaps its own file by rename and restarts into the new build in
// the same process. A tampered package is refused and the old program keeps
// running.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "fake_service/fake_service.h"
#include "support/fake_updater.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

// Installs an old build in a temporary folder, starts it against a loopback update service and
// judges the outcome by its printed lines, its log and the file left on disk. The fixture's
// constructor puts the old build in place and keeps the new build's bytes. A test then sets the
// service's replies, through serve() or by hand, and only afterwards calls start(), because the
// program checks for updates as soon as it launches. Printed lines are read in order with next(),
// while log lines are polled for, since they may be written later.
std::string tool(const char* name) { return std::string(TALVORUNA_BINARY_DIR) + "/tests/" + name; }

class UpdateEndToEndTest : public ::testing::Test {
 protected:
  UpdateEndToEndTest() {
    std::filesystem::create_directories(bin_);
    // A copy is installed, so the swap replaces this file and leaves the built tool as it was for
    // the next test.
    std::filesystem::copy_file(tool("update_probe"), program_);
    new_build_ = read_text(tool("update_probe_new"));
  }
  // The endpoint offers 2.13.0 to 2.12.2 with `package` as its download,
  // signed over the real new build; nothing to 2.13.0.
  void serve(const std::string& package) {
    // The handler reads signature_ when a request arrives, so it may be set after this call, but
    // must be set before the program starts.
    service_.on("GET", "/api/desktop/update/linux-x86_64", [this](const RecordedRequest& r) {
      // After the restart the program asks with current=2.13.0 and gets an empty 204, so it finds
      // nothing more to install.
      if (r.query_value("current") != "2.12.2") return FakeReply::json(204, "");
      return FakeReply::json(200, nlohmann::json{{"version", "2.13.0"},
                                                 {"url", service_.base_url() + "/pkg"},
                                                 {"signature", signature_},
                                                 {"mandatory", false}}
                                      .dump());
    });
    // The signature covers new_build_, not `package`. The two agree in the normal case; a test
    // that passes other bytes gets a download its signature does not fit.
    signature_ = keys_.sign_bytes_base64(new_build_, false, "talvoruna 2.13.0");
    FakeReply body;
    body.body = package;
    body.content_type = "application/octet-stream";
    service_.on("GET", "/pkg", body);
  }
  ChildProcess start() {
    std::vector<std::string> env = x_.env();
    // Both folders lie in the temporary folder, which keeps the log, the marker and the install
    // record of each test apart from the user's.
    env.push_back("XDG_CONFIG_HOME=" + (tmp_ / "config").string());
    env.push_back("XDG_DATA_HOME=" + (tmp_ / "data").string());
    // The probe exits with 2 when either of these variables is missing. The restarted build needs
    // them as well.
    env.push_back("TV_UPDATE_ENDPOINT=" + service_.base_url());
    env.push_back("TV_UPDATE_PUBKEY=" + keys_.public_key_base64());
    return ChildProcess({program_.string()}, env, true);
  }
  std::string log() const { return read_text(tmp_ / "data/Talvoruna/Logs/talvoruna.log"); }
  // The next line of stdout, waiting up to 30 s.
  static std::string next(ChildProcess& child) { return child.read_line(30s).value_or("(none)"); }

  // Declared first because the two paths below are built from it, and so destroyed after
  // everything that uses the folder.
  TempDir tmp_;
  const std::filesystem::path bin_ = tmp_ / "bin";
  const std::filesystem::path program_ = bin_ / "talvoruna";
  std::string new_build_;
  std::string signature_;
  MinisignKeyPair keys_;
  FakeService service_;
  XSession x_;
};

TEST_F(UpdateEndToEndTest, TheRunningProgramVerifiesSwapsAndRestartsIntoTheNewBuild) {
  serve(new_build_);
  ChildProcess child = start();
  const pid_t pid = child.pid();
  EXPECT_EQ(next(child), "running v2.12.2");
  EXPECT_EQ(next(child), "notify Talvoruna | Updating Talvoruna…");
  EXPECT_EQ(next(child), "running v2.13.0") << log();
  EXPECT_EQ(child.pid(), pid);
  // The process first started has not exited to hand over to another one.
  EXPECT_TRUE(child.running()) << "restarted in the same process";
  EXPECT_EQ(read_text(program_), new_build_);
  struct stat st {};
  ASSERT_EQ(::stat(program_.c_str(), &st), 0);
  // The file now in place came from a download, and it must carry the owner's execute bit to be
  // started again.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  // The new build may log this after its greeting is already on stdout. It is the latest of the
  // lines checked below, so the log is read once it is there.
  ASSERT_TRUE(eventually([&] { return log().find("[update] now running") != std::string::npos; }));
  const std::string text = log();
  EXPECT_THAT(text, HasSubstr("[update] found v2.13.0 (running v2.12.2)"));
  EXPECT_THAT(text, HasSubstr("[update] downloaded v2.13.0 (" + std::to_string(new_build_.size()) +
                              " bytes in "));
  EXPECT_THAT(text, HasSubstr("[update] installing v2.13.0 (at launch)"));
  // The probe's load_token gives no token, hence the NO.
  EXPECT_THAT(text, HasSubstr("[update] now running v2.13.0 (updated from v2.12.2; "
                              "still signed in: NO)"));
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "config/com.talvoruna.desktop/updating_from"));
  // Only the program is left in its folder: no package file behind.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(bin_))
    names.push_back(e.path().filename().string());
  EXPECT_THAT(names, ::testing::ElementsAre("talvoruna"));
  // The first request came from the old build before the swap. The second may still be on its way,
  // so it is polled for.
  ASSERT_TRUE(eventually([&] {
    return service_.requests_to("/api/desktop/update/linux-x86_64").size() >= 2;
  })) << "the new build checks too";
}

TEST_F(UpdateEndToEndTest, ATamperedPackageIsRefusedAndTheOldProgramKeepsRunning) {
  std::string tampered = new_build_;
  // Flips the lowest bit of the middle byte. The length stays the same, so only a check of the
  // contents can tell the packages apart.
  tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x01);
  serve(tampered);
  const std::string old_build = read_text(program_);
  ChildProcess child = start();
  EXPECT_EQ(next(child), "running v2.12.2");
  // The failure is awaited before the checks that nothing was installed; earlier they would pass
  // merely because nothing had happened yet.
  ASSERT_TRUE(eventually(
      [&] { return log().find("[update] download of v2.13.0 failed") != std::string::npos; }, 30s))
      << log();
  EXPECT_THAT(log(), HasSubstr("[update] download of v2.13.0 failed: signature verification "
                               "failed: the signature does not match the package"));
  EXPECT_THAT(log(), ::testing::Not(HasSubstr("[update] installing")));
  EXPECT_TRUE(child.running());
  EXPECT_EQ(read_text(program_), old_build);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(bin_))
    names.push_back(e.path().filename().string());
  EXPECT_THAT(names, ::testing::ElementsAre("talvoruna"));
}

TEST_F(UpdateEndToEndTest, AnUpdateThatLeavesTheSameVersionIsInstalledOnceNotInALoop) {
  // A release mistake: the running build itself, offered and signed as 99.0.0.
  const std::string same_build = read_text(program_);
  // Unlike serve(), this ignores the version asked for, so the restarted program is offered 99.0.0
  // again. That second offer is what could start a loop.
  service_.on("GET", "/api/desktop/update/linux-x86_64", [this](const RecordedRequest&) {
    return FakeReply::json(200, nlohmann::json{{"version", "99.0.0"},
                                               {"url", service_.base_url() + "/pkg"},
                                               {"signature", signature_},
                                               {"mandatory", false}}
                                    .dump());
  });
  // The signature fits the package, so verification passes and the install goes ahead; only the
  // version that runs afterwards is wrong.
  signature_ = keys_.sign_bytes_base64(same_build, false, "talvoruna 99.0.0");
  FakeReply body;
  body.body = same_build;
  service_.on("GET", "/pkg", body);
  ChildProcess child = start();
  EXPECT_EQ(next(child), "running v2.12.2");
  EXPECT_EQ(next(child), "notify Talvoruna | Updating Talvoruna…");
  EXPECT_EQ(next(child), "running v2.12.2") << "restarted into the same version";
  // This line belongs to the second run, which gets the same offer and turns it down.
  ASSERT_TRUE(
      eventually([&] { return log().find("[update] refused v99.0.0") != std::string::npos; }, 30s))
      << log();
  const std::string text = log();
  EXPECT_THAT(text, HasSubstr("[update] v99.0.0 was installed, but v2.12.2 runs after the "
                              "restart; that update is refused from now on"));
  EXPECT_THAT(text, HasSubstr("[update] refused v99.0.0: installing it before left v2.12.2 "
                              "running"));
  // One request over both runs shows that the refusal comes before the download.
  EXPECT_EQ(service_.requests_to("/pkg").size(), 1u) << "downloaded once";
  std::size_t installs = 0;
  // Counts the install lines, each search starting one character past the last match.
  for (auto at = text.find("[update] installing"); at != std::string::npos;
       at = text.find("[update] installing", at + 1))
    ++installs;
  EXPECT_EQ(installs, 1u);
  EXPECT_TRUE(child.running());
}

}  // namespace
}  // namespace tv::testing
