// Test doubles of the start-up seams: windows that record every call as a
// line of text ("hide float", "capture Talvoruna Island on"), live calls
// answered from the test, tasks run at once, the log and page events kept.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "account/token_store.h"
#include "config/settings_store.h"
#include "platform/app_log.h"
#include "port/credential_store.h"
#include "port/testing/fake_credential_store.h"
#include "runtime/log.h"
#include "shell/ghost_mode.h"
#include "shell/startup_seams.h"
#include "support/desktop_ports.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace tv::app::testing {

using ::tv::testing::LogCapture;

class RecordingWindows final : public LabelledWindows, public OverlayControl, public ShellScreens {
 public:
  explicit RecordingWindows(std::set<std::string> labels = {"float", "island", "preview"})
      : labels_(std::move(labels)) {}
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  bool called(const std::string& line) const {
    auto c = calls();
    return std::find(c.begin(), c.end(), line) != c.end();
  }
  void clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }

  bool has_window(std::string_view label) override { return labels_.count(std::string(label)) > 0; }
  void show(std::string_view label) override { note("show " + std::string(label)); }
  void hide(std::string_view label) override { note("hide " + std::string(label)); }
  void place_float() override { note("place float"); }
  void place_island() override { note("place island"); }
  void make_overlay(std::string_view title) override { note("overlay " + std::string(title)); }
  void set_window_flags(std::string_view title) override { note("flags " + std::string(title)); }
  void set_capture_excluded(std::string_view title, bool on) override {
    note("capture " + std::string(title) + (on ? " on" : " off"));
  }
  void bring_to_front(std::string_view title) override { note("front " + std::string(title)); }
  void show_welcome() override {
    labels_.insert("welcome");
    note("show welcome");
  }
  void focus_welcome() override { note("focus welcome"); }
  void open_dashboard(std::optional<std::string> target) override {
    note("dashboard " + target.value_or("(default)"));
  }
  void hide_popover() override { note("hide popover"); }
  void refocus_popover() override { note("refocus popover"); }
  void show_island() override { note("show island sequence"); }
  void refresh_float_visibility() override { note("refresh float"); }
  void show_float_menu() override { note("float menu"); }
  void take_tray_clicks() override { note("tray clicks"); }
  void start_monitor_follow() override { note("monitor follow"); }
  void open_tour() override { note("tour"); }
  void close(std::string_view label) override {
    labels_.erase(std::string(label));
    note("close " + std::string(label));
  }

 private:
  void note(std::string s) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(s));
  }
  std::set<std::string> labels_;
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

class ScriptedLiveCalls final : public LiveCalls {
 public:
  bool running = false;
  LiveCallCheck answer = LiveCallCheck::NoCall;
  // Set when the check finds a call (rejoined, or started elsewhere meanwhile).
  bool running_after_check = false;
  struct Check {
    std::optional<std::string> session;
    bool offer_foreign;
  };
  std::vector<Check> checks;
  bool call_running() override { return running; }
  LiveCallCheck check_live_call(std::optional<std::string> session, bool offer_foreign) override {
    checks.push_back({std::move(session), offer_foreign});
    if (running_after_check) running = true;
    return answer;
  }
};

// Events to the pages, as "name payload".
class RecordedEvents {
 public:
  EmitAll emitter() {
    return [this](const port::EventMessage& m) {
      std::lock_guard lock(mu_);
      events_.push_back(m.event() + " " + m.payload_json());
    };
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  bool has(const std::string& line) const {
    auto e = all();
    return std::find(e.begin(), e.end(), line) != e.end();
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> events_;
};

// A private configuration folder and credential store.
class ShellFolders {
 public:
  std::filesystem::path config() const { return dir / "roaming" / "com.talvoruna.desktop"; }
  void sign_in() { ASSERT_TRUE(store_auth_token(*ports, config(), "signed-in-token").ok()); }
  ::tv::testing::TempDir dir;
  ::tv::testing::TestFolders folders{dir / "roaming", dir / "local"};
  // The settings file of this home, for the parts under test and the checks.
  std::shared_ptr<SettingsService> settings = std::make_shared<SettingsService>(config());
  std::shared_ptr<port::FakeCredentialStore> credentials =
      std::make_shared<port::FakeCredentialStore>();
  std::shared_ptr<port::Ports> ports = ::tv::testing::ports_with_credentials(credentials);
};

// What the shell's parts work with in a test: private folders, the log, the
// events the pages would get, the windows, the live-call checks and the
// ghost mode over them.
struct ShellSurroundings {
  ShellFolders folders_;
  LogCapture log_;
  RecordedEvents events_;
  std::shared_ptr<RecordingWindows> windows_ = std::make_shared<RecordingWindows>();
  std::shared_ptr<ScriptedLiveCalls> calls_ = std::make_shared<ScriptedLiveCalls>();
  std::shared_ptr<MainRunner> main_ = std::make_shared<InlineRunner>();
  GhostMode ghost_{events_.emitter(), main_, folders_.settings};
};

}  // namespace tv::app::testing
