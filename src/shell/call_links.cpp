/*
 * Looks for a live call in background tasks, either some time after a mode switch or when a link
 * asks for one. Both entry points hand a task to spawn and return; the task works on its own copy
 * of the parts, so it doesn't need the CallLinks object any more. The delayed look checks the
 * sign-in and the mode after its wait, while the link's task always asks for the look at once and
 * ends with the focus event unless a wait is cut short.
 */
#include "shell/call_links.h"

#include "call/call_events.h"
#include "shell/shell_events.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>
#include "account/token_store.h"
#include "config/app_folders.h"
#include "config/settings_store.h"

#include "runtime/required.h"
#include "runtime/strict_json.h"
#include "runtime/task_pool.h"

namespace tv::app {

CallLinks::CallLinks(Parts parts) : parts_(std::move(parts)) {
  required(parts_.calls, "the live-call look-up");
  required(parts_.settings, "the settings service");
  // The tasks run and wait on the program's pool unless a test gives both
  // its own runner and wait.
  if (!parts_.spawn || !parts_.sleep) {
    TaskPool* pool = required(parts_.pool, "the task pool");
    if (!parts_.spawn) {
      parts_.spawn = [pool](std::function<void()> fn) { pool->post(std::move(fn)); };
    }
    if (!parts_.sleep) {
      parts_.sleep = [pool](std::chrono::milliseconds d) {
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        auto stop = pool->stop_token();
        // Nothing notifies cv and the predicate stays false, so the wait ends only when d has
        // passed or the pool is asked to stop.
        cv.wait_for(lock, stop, d, [] { return false; });
        return !stop.stop_requested();
      };
    }
  }
  if (!parts_.signed_in)
    parts_.signed_in = [settings = parts_.settings] { return has_auth_marker(settings->folder()); };
}

void CallLinks::check_live_call_soon(std::chrono::milliseconds delay) {
  parts_.spawn([p = parts_, delay] {
    if (!p.sleep(delay) || !p.signed_in()) return;
    // The user may have switched back during the wait.
    if (p.settings->load().app_mode != "ai_paste") return;
    (void)p.calls->check_live_call(std::nullopt, true);
  });
}

void CallLinks::start_call_from_link(std::optional<std::string> session) {
  parts_.spawn([p = parts_, session = std::move(session)] {
    bool running = false;
    switch (p.calls->check_live_call(session, false)) {
      case LiveCallCheck::CallRunning:
        running = true;
        break;
      case LiveCallCheck::NoCall:
        break;
      case LiveCallCheck::AlreadyStarting:
        // Gives the other start time to store its call before the look.
        if (!p.sleep(std::chrono::seconds(3))) return;
        running = p.calls->call_running();
        break;
      case LiveCallCheck::Failed:
        // A failed check says nothing about a call already running here, so that is asked
        // separately.
        running = p.calls->call_running();
        break;
    }
    if (!running) {
      Settings s = p.settings->load();
      if (auto mode = resolve_call_mode(s)) {
        // Saves only a changed mode, but the event below goes out either way: with "meeting"
        // stored and resolved, the page still hears "meeting".
        if (s.agent_mode != *mode) {
          (void)p.settings->update([&](Settings& t) { t.agent_mode = *mode; });
        }
        if (p.emit) p.emit(bridge::event_message(call::kAgentModeChangedEvent, *mode));
      }
    }
    // Comes last, so the page has the call type before it is asked to take the focus.
    if (p.emit) p.emit(bridge::event_message(kIslandFocusAskEvent, running));
  });
}

}  // namespace tv::app
