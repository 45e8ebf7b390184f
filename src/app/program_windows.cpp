/*
 * Forwards window requests from the rest of the program to the object that owns the window.
 * ProgramWindows keeps the targets that connect() stores once: requests by label go to the window
 * host, overlay requests to the overlays, and the small windows to the shell. Host and shell can
 * come and go during a run, so they are fetched through functions at each call and not kept.
 * Monitor follow is built here, on its first start. ProgramLiveCalls forwards to the call engine
 * in the same way and turns its results into the shell's answers.
 */
#include "app/program_windows.h"

#include "call/call_joining.h"
#include "call/call_start.h"
#include "dictation/dictation.h"
#include "platform/window_queries.h"
#include "shell/app_modes.h"
#include "shell/ghost_mode.h"
#include "shell/window_requests.h"
#include "windows/overlay_windows.h"
#include "windows/shell_windows.h"

namespace tv::app {

namespace {

// The strip as dictation holds it: the shell's strip once the window host
// exists; before that, and without one, the words are not shown.
class ProgramPreviewStrip final : public dictation::PreviewStrip {
 public:
  explicit ProgramPreviewStrip(std::function<ShellWindows*()> shell) : shell_(std::move(shell)) {}
  void show_listening() override {
    if (auto* s = strip()) s->show_listening();
  }
  void update_text(const std::string& final_text, const std::string& partial,
                   const std::string& state) override {
    if (auto* s = strip()) s->update_text(final_text, partial, state);
  }
  void show_error(const std::string& message) override {
    if (auto* s = strip()) s->show_error(message);
  }
  void finish(std::uint32_t delay_ms) override {
    if (auto* s = strip()) s->finish(delay_ms);
  }

 private:
  // Looks the shell up anew for every update, so a strip handed out early starts working once the
  // window host exists. Null covers both an empty function and a missing shell.
  dictation::PreviewStrip* strip() {
    ShellWindows* w = shell_ ? shell_() : nullptr;
    return w ? &w->preview() : nullptr;
  }
  std::function<ShellWindows*()> shell_;
};

}  // namespace

ProgramWindows::ProgramWindows(std::shared_ptr<port::Ports> ports) : ports_(std::move(ports)) {}
ProgramWindows::~ProgramWindows() { stop(); }

void ProgramWindows::connect(Targets targets) {
  // The exchange lets the first caller through and turns later calls into no-ops, so the targets
  // are never replaced.
  if (connected_.exchange(true)) return;
  targets_ = std::move(targets);
  if (targets_.ghost && targets_.overlays) {
    // The callback holds its own share of the overlays and not `this`, so it stays valid if this
    // object goes first.
    auto overlays = targets_.overlays;
    targets_.ghost->on_changed([overlays](bool on) { overlays->apply_ghost_mode(on); });
  }
}

ShellWindows* ProgramWindows::shell() const { return targets_.shell ? targets_.shell() : nullptr; }

OverlayHost ProgramWindows::host() const { return targets_.host ? targets_.host() : OverlayHost{}; }

bool ProgramWindows::has_window(std::string_view label) {
  auto h = host();
  return h && h.windows->has_window(std::string(label));
}

void ProgramWindows::show(std::string_view label) {
  if (auto h = host()) (void)h.windows->show(std::string(label));
}

void ProgramWindows::hide(std::string_view label) {
  if (auto h = host()) (void)h.windows->hide(std::string(label));
}

void ProgramWindows::place_float() {
  if (targets_.overlays) targets_.overlays->place_float_window();
}

void ProgramWindows::place_island() {
  if (targets_.overlays) targets_.overlays->place_island_window();
}

void ProgramWindows::make_overlay(std::string_view title) {
  make_overlay_window(host(), std::string(title));
}

void ProgramWindows::set_window_flags(std::string_view title) {
  // The namespace is needed: the member of the same name hides the free function, and an
  // unqualified call would look only at the member.
  app::set_window_flags(host(), std::string(title));
}

void ProgramWindows::set_capture_excluded(std::string_view title, bool on) {
  // Goes through the ports given at construction, so unlike its neighbours it does not wait for
  // connect(); `ports_` must not be null.
  tv::set_capture_excluded(*ports_, std::string(title), on);
}

void ProgramWindows::bring_to_front(std::string_view title) {
  if (targets_.overlays) targets_.overlays->bring_to_front(std::string(title));
}

void ProgramWindows::show_welcome() {
  if (auto* s = shell()) s->dashboards().show_welcome();
}

void ProgramWindows::focus_welcome() {
  if (auto* s = shell()) s->dashboards().focus_welcome();
}

void ProgramWindows::open_dashboard(std::optional<std::string> target) {
  if (auto* s = shell()) s->dashboards().open_dashboard(std::move(target));
}

void ProgramWindows::hide_popover() {
  if (auto* s = shell()) s->popover().hide_popover_window();
}

void ProgramWindows::refocus_popover() {
  if (auto* s = shell()) s->popover().refocus_popover();
}

void ProgramWindows::show_island() {
  if (targets_.overlays) targets_.overlays->show_island();
}

void ProgramWindows::refresh_float_visibility() {
  if (targets_.overlays) targets_.overlays->refresh_float_visibility();
}

void ProgramWindows::show_float_menu() {
  if (auto* s = shell()) s->float_menu().show_float_menu();
}

void ProgramWindows::take_tray_clicks() {
  if (auto* s = shell()) (void)s->install_tray_clicks();
}

void ProgramWindows::start_monitor_follow() {
  // Not connected yet (or never): there is no button to follow with.
  if (!connected_.load()) return;
  // Built on the first start and kept, so a later start reuses the same follower with the services
  // captured then.
  if (!follow_) {
    FollowServices s;
    // Copies the getter instead of capturing `this`, and asks it each time, so the follower sees a
    // host that appears or goes later.
    s.host = [get = targets_.host] { return get ? get() : OverlayHost{}; };
    if (auto overlays = targets_.overlays) {
      s.dragging = [overlays] { return overlays->float_drag().dragging.load(); };
    }
    s.settings = targets_.settings;
    s.clock = targets_.clock;
    s.main = targets_.main;
    s.activity_point = desktop_activity_point(ports_);
    follow_ = std::make_unique<MonitorFollow>(std::move(s));
  }
  follow_->start();
}

void ProgramWindows::open_tour() {
  if (auto* s = shell()) s->tour().start_tour_window();
}

void ProgramWindows::close(std::string_view label) {
  if (auto h = host()) (void)h.windows->close(std::string(label));
}

void ProgramWindows::set_answer_keys(bool on) {
  if (targets_.dictation) targets_.dictation->set_answer_keys(on);
}

void ProgramWindows::lock_ghost_mode_for_call() {
  if (targets_.ghost) targets_.ghost->lock_for_call();
}

void ProgramWindows::unlock_ghost_mode_after_call() {
  if (targets_.ghost) targets_.ghost->unlock_after_call();
}

void ProgramWindows::hide_dashboard() {
  if (targets_.overlays) targets_.overlays->hide_dashboard();
}

void ProgramWindows::undock_island() {
  if (auto* s = shell()) s->dock().undock_island();
}

void ProgramWindows::show_welcome_window() { show_welcome(); }

void ProgramWindows::hide_popover_window() { hide_popover(); }

// The explicit nullopt picks the overload with a target; without an argument this would call
// itself forever.
void ProgramWindows::open_dashboard() { open_dashboard(std::nullopt); }

void ProgramWindows::switch_mode_by_shortcut() {
  if (targets_.modes) targets_.modes->switch_mode_by_shortcut();
}

std::shared_ptr<dictation::PreviewStrip> ProgramWindows::preview_strip() {
  // The strip calls back into this object, so it must not be used after this object is destroyed.
  return std::make_shared<ProgramPreviewStrip>([this] { return shell(); });
}

void ProgramWindows::stop() {
  // There is nothing to stop if follow was never started. The destructor comes here too, so after
  // an explicit stop the follower is told to stop twice.
  if (follow_) follow_->stop();
}

void ProgramLiveCalls::connect(std::shared_ptr<call::CallEngine> engine) {
  engine_ = std::move(engine);
}

bool ProgramLiveCalls::call_running() {
  return engine_ && engine_->current_call_session() != nullptr;
}

LiveCallCheck ProgramLiveCalls::check_live_call(std::optional<std::string> session,
                                                bool offer_foreign) {
  if (!engine_) return LiveCallCheck::NoCall;
  // An automatic check offers a call another client started instead of
  // joining it.
  auto found = call::check_live_call(*engine_, session, offer_foreign);
  // An error and an empty result differ: AlreadyStarting keeps its own answer, every other error
  // becomes Failed, and a successful look-up that holds false becomes NoCall.
  if (!found) {
    return found.code() == ErrorCode::AlreadyStarting ? LiveCallCheck::AlreadyStarting
                                                      : LiveCallCheck::Failed;
  }
  return *found ? LiveCallCheck::CallRunning : LiveCallCheck::NoCall;
}

}  // namespace tv::app
