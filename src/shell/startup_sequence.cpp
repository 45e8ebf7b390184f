#include "shell/startup_sequence.h"

#include "shell/shell_events.h"

#include <cstdio>

#include "account/token_store.h"
#include "config/app_folders.h"
#include "config/settings_store.h"
#include "platform/app_log.h"
#include "runtime/main_thread.h"
#include "runtime/required.h"

namespace tv::app {

namespace {
constexpr auto kIslandReshowDelay = std::chrono::milliseconds(500);
constexpr auto kStartupLiveCallDelay = std::chrono::seconds(2);
}  // namespace

StartupSequence::StartupSequence(Parts parts) : parts_(std::move(parts)) {
  parts_.windows.require_all();
  required(parts_.calls, "the live-call look-up");
  required(parts_.background, "the background work");
  required(parts_.settings, "the settings service");
  required(parts_.after_delay, "the delayed run on the main thread");
  required(parts_.main, "the main-thread runner");
}

std::function<void(std::chrono::milliseconds, std::function<void()>)> main_after_delay(
    std::shared_ptr<ShellTimers> timers) {
  required(timers, "the shell's timers");
  return [timers = std::move(timers)](std::chrono::milliseconds delay, std::function<void()> fn) {
    timers->after(delay, std::move(fn));
  };
}

void StartupSequence::on_main(std::function<void(const StartupWindows&)> fn) {
  parts_.main->post([w = parts_.windows, fn = std::move(fn)] { fn(w); });
}

void StartupSequence::run() {
  if (ran_) return;
  ran_ = true;
  const StartupWindows& windows = parts_.windows;
  // 1-2. The application handle is kept by the program when its host is
  // built (its AppHandle); then the reset: it may sign out and reset the
  // settings, so it comes before anything reads either.
  if (parts_.run_fresh_start_migration) parts_.run_fresh_start_migration();
  const bool signed_in = has_auth_marker(parts_.settings->folder());
  // 4. Links that arrive while the program runs.
  if (parts_.links && parts_.deep_links) {
    DeepLinks* handler = parts_.deep_links;
    parts_.links->listen([handler](const std::string& payload) {
      forward_deep_links(payload, [handler](const std::string& link) { handler->handle(link); });
    });
  }
  // 5-6.
  const Settings a = parts_.settings->load();
  if (parts_.apply_launch_at_login) parts_.apply_launch_at_login(a.launch_at_login);
  if (parts_.log_launch_line) parts_.log_launch_line();
  // 7. The panic hook is in place before the first thread of ours.
  parts_.background->report_previous_run();
  // 8-15. The background work (the subsystems' threads and tasks first:
  // the call-recording recovery among them); notifications from here on.
  parts_.background->start_subsystems();
  if (parts_.mark_application_ready) parts_.mark_application_ready();
  parts_.background->start_log_upload();
  parts_.background->start_cloud_audio();
  parts_.background->start_update_check();
  // 16. The floating button, or the welcome window.
  if (signed_in) {
    if (windows.labelled->has_window("float")) {
      windows.overlays->place_float();
      windows.overlays->make_overlay(kFloatTitle);
      windows.overlays->set_window_flags(kFloatTitle);
      windows.overlays->set_capture_excluded(kFloatTitle, parts_.settings->load().ghost_mode);
    }
  } else {
    if (windows.labelled->has_window("float")) windows.labelled->hide("float");
    windows.screens->show_welcome();
  }
  // 17. The bar and the strip are overlays either way.
  if (windows.labelled->has_window("island")) {
    windows.overlays->make_overlay(kIslandTitle);
    windows.overlays->set_capture_excluded(kIslandTitle, parts_.settings->load().ghost_mode);
    windows.overlays->make_overlay(kPreviewTitle);
    windows.overlays->set_capture_excluded(kPreviewTitle, parts_.settings->load().ghost_mode);
  }
  // 18.
  windows.overlays->start_monitor_follow();
  // 19. The assistant mode shows the bar, and again a moment later.
  if (a.app_mode == "ai_paste" && windows.labelled->has_window("island")) {
    windows.overlays->place_island();
    windows.labelled->show("island");
    if (parts_.emit) parts_.emit(bridge::event_message(kIslandShownEvent));
    auto w = parts_.windows;
    parts_.after_delay(kIslandReshowDelay, [w] { w.overlays->set_window_flags(kIslandTitle); });
  }
  // 20-23. The pages' events and the tray.
  if (parts_.listen_page_events) {
    parts_.listen_page_events([this](const std::string& event, const std::string& payload) {
      on_page_event(event, payload);
    });
  }
  windows.screens->take_tray_clicks();
  // 24. The links the program was started with.
  if (parts_.links) {
    if (auto launch = parts_.links->current()) {
      append_log_line("[deeplink] launched by a link");
      for (const auto& link : *launch) {
        if (parts_.deep_links) parts_.deep_links->handle(link);
      }
      if (!launch->empty()) return;
    }
  }
  // 25. Without one, in the assistant mode: a live call to rejoin?
  if (parts_.settings->load().app_mode == "ai_paste" && !parts_.calls->call_running() &&
      parts_.call_links) {
    parts_.call_links->check_live_call_soon(kStartupLiveCallDelay);
  }
}

void StartupSequence::on_page_event(const std::string& event, const std::string&) {
  if (event == kFloatIconClickedEvent.name) {
    if (parts_.on_float_icon_clicked) parts_.on_float_icon_clicked();
  } else if (event == kFloatIconRightClickedEvent.name) {
    on_main([](const StartupWindows& w) { w.overlays->show_float_menu(); });
  } else if (event == kOnboardingCompleteEvent.name) {
    finish_onboarding();
  }
}

void StartupSequence::finish_onboarding() {
  bool turned_on = false;
  {
    auto lock = parts_.settings->write_lock();
    Settings s = parts_.settings->load();
    if (!s.launch_at_login) {
      s.launch_at_login = true;
      (void)parts_.settings->save(s);
      turned_on = true;
    }
  }
  if (turned_on && parts_.apply_launch_at_login) parts_.apply_launch_at_login(true);
  parts_.main->post([this] { finish_onboarding_windows(); });
}

void StartupSequence::finish_onboarding_windows() {
  const StartupWindows& w = parts_.windows;
  if (w.labelled->has_window("welcome")) w.labelled->close("welcome");
  if (w.labelled->has_window("float")) {
    w.overlays->place_float();
    w.labelled->show("float");
    w.overlays->make_overlay(kFloatTitle);
    w.overlays->set_window_flags(kFloatTitle);
    w.overlays->set_capture_excluded(kFloatTitle, parts_.settings->load().ghost_mode);
  }
  if (parts_.register_global_shortcuts) {
    if (auto st = parts_.register_global_shortcuts(); !st) {
      std::fprintf(stderr, "Failed to register hotkey after onboarding: %s\n", st.error().c_str());
    }
  }
  if (parts_.start_dictation_key_listener) parts_.start_dictation_key_listener();
  w.screens->open_tour();
}

}  // namespace tv::app
