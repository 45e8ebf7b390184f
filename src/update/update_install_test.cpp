#include "update/update_install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "support/fake_updater.h"
#include "support/log_capture.h"
#include "support/page_call.h"
#include "support/temp_dir.h"
#include "update/update_subsystem.h"

namespace tv::update {
namespace {

using ::testing::ElementsAre;

class UpdateInstallTest : public ::testing::Test {
 protected:
  UpdateInstallTest() { testing::write_text(exe_, "old program"); }
  // Written into the program's own folder, as ExecutableSwap demands. Packages that must exist
  // side by side need different names, or the second would overwrite the file of the first.
  std::shared_ptr<Package> package(const std::string& bytes, const std::string& name = ".pkg") {
    testing::write_text(tmp_ / name, bytes);
    return std::make_shared<Package>(tmp_ / name, bytes.size());
  }
  // UpdateInstaller holds mutexes and can't be copied or moved; returning it straight from the
  // constructor call builds it in the caller's variable.
  UpdateInstaller installer(std::shared_ptr<PackageInstaller> swap = nullptr) {
    return UpdateInstaller(swap ? swap : std::make_shared<ExecutableSwap>(exe_), marker_, "2.12.2");
  }

  testing::LogCapture log_;
  testing::TempDir tmp_;
  const std::filesystem::path exe_ = tmp_ / "talvoruna";
  const std::filesystem::path marker_ = tmp_ / "config/updating_from";
};

TEST_F(UpdateInstallTest, TheVerifiedPackageReplacesTheProgramAndTheMarkerIsWritten) {
  auto inst = installer();
  auto pkg = package("new program");
  const auto pkg_path = pkg->path();
  EXPECT_TRUE(inst.install_update(testing::offered_update("2.13.0"), *pkg, "at launch"));
  EXPECT_EQ(testing::read_text(exe_), "new program");
  struct stat st {};
  ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
  // write_text only stored bytes, so the mode comes from the install, which sets it before the
  // rename.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Dropping a package normally removes its file; after an install it must leave the program
  // alone.
  pkg.reset();
  EXPECT_TRUE(std::filesystem::exists(exe_)) << "an installed package is not removed";
  EXPECT_FALSE(std::filesystem::exists(pkg_path));
  EXPECT_EQ(testing::read_text(marker_), "2.12.2");
  EXPECT_THAT(log_.lines("[update]"), ElementsAre("[update] installing v2.13.0 (at launch)"));
}

TEST_F(UpdateInstallTest, AFailedInstallIsLoggedAndWritesNoMarker) {
  auto inst = installer();
  // A second temporary folder makes the parent folders differ, so the install is refused before
  // the package or the program is changed.
  testing::TempDir elsewhere;
  testing::write_text(elsewhere / "pkg", "new");
  Package pkg(elsewhere / "pkg", 3);
  EXPECT_FALSE(inst.install_update(testing::offered_update("2.13.0"), pkg, "from the menu"));
  EXPECT_THAT(
      log_.lines("[update]"),
      ElementsAre("[update] installing v2.13.0 (from the menu)",
                  "[update] install of v2.13.0 failed: the package is not beside the program"));
  EXPECT_EQ(testing::read_text(exe_), "old program");
  EXPECT_FALSE(std::filesystem::exists(marker_));
}

TEST_F(UpdateInstallTest, QuittingInstallsWhatWaitsAndNothingElse) {
  auto inst = installer();
  inst.install_update_on_quit();
  EXPECT_TRUE(log_.lines().empty()) << "an empty slot does nothing and logs nothing";
  inst.pending().put({testing::offered_update("2.12.3"), package("first", ".a")});
  inst.pending().put({testing::offered_update("2.12.4"), package("second", ".b")});
  // Putting .b into the slot let go of the last owner of .a, which removed that file at once,
  // before any install.
  EXPECT_FALSE(std::filesystem::exists(tmp_ / ".a")) << "the replaced update's package is freed";
  inst.install_update_on_quit();
  EXPECT_THAT(log_.lines("[update]"), ElementsAre("[update] installing v2.12.4 (on quit)"));
  EXPECT_EQ(testing::read_text(exe_), "second");
  EXPECT_TRUE(inst.pending().empty());
}

// Holds the first install until the test lets it go.
class HeldInstall final : public PackageInstaller {
 public:
  // Reports that it was entered, then blocks until released. It serves a single call: setting the
  // promise a second time would throw. The refused install never gets this far, because the
  // installer's lock turns it away first.
  Status install(Package&) override {
    entered.set_value();
    release.get_future().wait();
    return {};
  }
  std::promise<void> entered, release;
};

TEST_F(UpdateInstallTest, ASecondInstallWhileOneRunsIsRefused) {
  auto held = std::make_shared<HeldInstall>();
  auto inst = installer(held);
  auto pkg = package("a");
  auto first = std::async(std::launch::async, [&] {
    return inst.install_update(testing::offered_update("2.13.0"), *pkg, "from the menu");
  });
  // Once the first install is inside HeldInstall it holds the installer's lock, so the second is
  // certain to meet it without depending on timing.
  held->entered.get_future().wait();
  auto other = package("b", ".other");
  EXPECT_FALSE(inst.install_update(testing::offered_update("2.13.0"), *other, "from the menu"));
  EXPECT_TRUE(log_.has("[update] install of v2.13.0 failed: another update is being installed"));
  // Has to come before first.get(), which would otherwise wait forever for the held install.
  held->release.set_value();
  EXPECT_TRUE(first.get());
}

TEST_F(UpdateInstallTest, EachInstallIsRecordedAndOneThatDidNotTakeIsNeverInstalledAgain) {
  const auto record_path = tmp_ / "config/update_installed";
  {
    // 2.12.2 installs a package offered and signed as 99.0.0.
    auto record = std::make_shared<InstallRecord>(record_path, "2.12.2");
    UpdateInstaller inst(std::make_shared<ExecutableSwap>(exe_), marker_, "2.12.2", record);
    EXPECT_TRUE(inst.install_update(testing::offered_update("99.0.0"), *package("a"), "at launch"));
    EXPECT_EQ(testing::read_text(record_path), "99.0.0");
  }
  log_.clear();
  // After the restart 2.12.2 still runs: the same update is refused, by every
  // way in, and it does not replace the program again.
  testing::write_text(exe_, "old program");
  // Made after the log was cleared, because the line saying that v99.0.0 did not take is expected
  // first in the list below.
  auto record = std::make_shared<InstallRecord>(record_path, "2.12.2");
  UpdateInstaller inst(std::make_shared<ExecutableSwap>(exe_), marker_, "2.12.2", record);
  EXPECT_FALSE(inst.install_update(testing::offered_update("99.0.0"), *package("b"), "at launch"));
  inst.pending().put({testing::offered_update("99.0.0"), package("c", ".c")});
  inst.install_update_on_quit();
  auto pages = package("d", ".d");
  // This way in is refused as well but logs nothing itself, so the expected lines hold no entry
  // for it.
  EXPECT_FALSE(inst.install_package(testing::offered_update("99.0.0"), *pages).ok());
  // Refused by the version comparison, not by the record: 2.12.2 is not newer than 2.12.2.
  EXPECT_FALSE(inst.install_update(testing::offered_update("2.12.2"), *package("e"), "required"));
  EXPECT_EQ(testing::read_text(exe_), "old program");
  EXPECT_THAT(
      log_.lines("[update]"),
      ElementsAre("[update] v99.0.0 was installed, but v2.12.2 runs after the restart; that "
                  "update is refused from now on",
                  "[update] installing v99.0.0 (at launch)",
                  "[update] install of v99.0.0 failed: installing it before left v2.12.2 running",
                  "[update] installing v99.0.0 (on quit)",
                  "[update] install of v99.0.0 failed: installing it before left v2.12.2 running",
                  "[update] installing v2.12.2 (required)",
                  "[update] install of v2.12.2 failed: v2.12.2 is not newer than the running "
                  "v2.12.2"));
  // Another version installs, and replaces the record.
  EXPECT_TRUE(
      inst.install_update(testing::offered_update("99.0.1"), *package("f"), "from the menu"));
  // The record holds one version, so 99.0.1 takes the place of 99.0.0.
  EXPECT_EQ(testing::read_text(record_path), "99.0.1");
}

TEST(UpdateRequiredCommandTest, ThePagesSetAndClearTheFlag) {
  testing::TempDir tmp;
  // Shared with the subsystem, so the test reads the very flag that the command sets.
  auto flag = std::make_shared<UpdateRequired>();
  auto services = testing::scripted_update_services(tmp / "talvoruna");
  // Enough parts to construct the checks; no check is run here, so the hooks do nothing.
  UpdateCheckParts parts;
  ManualClock clock;
  parts.clock = &clock;
  parts.updaters = services->updaters;
  parts.installer = services->installer;
  parts.load_token = [] { return std::optional<SecretText>(); };
  parts.idle = [] { return true; };
  parts.offer_update_restart = [](const std::string&) {};
  parts.notify = [](std::string_view, std::string_view) {};
  parts.restart = [] {};
  UpdateSubsystem subsystem(std::make_shared<UpdateChecks>(parts), flag);
  bridge::CommandRegistry registry;
  subsystem.register_commands(registry);
  testing::TestMainLoop loop;
  TaskPool pool("update-cmd", 1);
  auto call = [&](const std::string& args) {
    return testing::call_as_page(registry, pool, "set_update_required_cmd", args, "float");
  };
  EXPECT_EQ(*call(R"({"required":true})"), "null");
  EXPECT_TRUE(flag->get());
  // The refused calls come while the flag is true, so one that fell back to false would be noticed
  // below.
  EXPECT_FALSE(call("{}").ok()) << "no value";
  EXPECT_FALSE(call(R"({"required":"yes"})").ok()) << "not a boolean";
  EXPECT_TRUE(flag->get()) << "a refused call leaves the flag";
  EXPECT_EQ(*call(R"({"required":false})"), "null");
  EXPECT_FALSE(flag->get());
}

}  // namespace
}  // namespace tv::update
