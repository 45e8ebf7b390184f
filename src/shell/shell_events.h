// The events the program's shell (windows, tray, links, modes) sends to the
// pages, and the events the pages send that the shell hears or that only
// pass from one page to another.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/page_events.h"
#include "config/event_payloads.h"

namespace tv::app {

// ---- the shell's events --------------------------------------------------

inline constexpr bridge::Event<bridge::Null> kIslandShownEvent{"island-shown"};
inline constexpr bridge::Event<bool> kGhostModeChangedEvent{"ghost-mode-changed"};
inline constexpr bridge::Event<bool> kGhostLockChangedEvent{"ghost-lock-changed"};
inline constexpr bridge::Event<std::string> kModeChangedEvent{"mode-changed"};
inline constexpr bridge::Event<std::string> kBarGlassChangedEvent{"bar-glass-changed"};
// Whether the bar is docked in the dashboard; then, once it has moved there.
inline constexpr bridge::Event<bool> kIslandDockEvent{.name = "island-dock", .lasting = true};
inline constexpr bridge::Event<bool> kIslandDockSettledEvent{"island-dock-settled"};
// Whether a call runs when a link asks the bar to take the focus.
inline constexpr bridge::Event<bool> kIslandFocusAskEvent{"island-focus-ask"};
inline constexpr bridge::Event<bridge::Null> kPopoverShownEvent{"popover-shown"};
// The dashboard page to show ("calls:{id}" for one call).
inline constexpr bridge::Event<std::string> kDashboardNavigateEvent{"dashboard-navigate"};
inline constexpr bridge::Event<bridge::Null> kTourRestartEvent{"tour-restart"};
inline constexpr bridge::Event<PreviewUpdate> kDictationPreviewEvent{"dictation-preview"};
// The sign-in token a link brought.
inline constexpr bridge::Event<std::string> kAuthTokenReceivedEvent{"auth-token-received"};
inline constexpr bridge::Event<bridge::Null> kSignInExpiredEvent{"sign-in-expired"};

// Which button the tour points at on the float; none once it is over.
enum class TourTarget { Voice, Agent };
constexpr std::string_view json_name(TourTarget t) {
  return t == TourTarget::Voice ? "voice" : "agent";
}
constexpr std::array<TourTarget, 2> page_values(TourTarget) {
  return {TourTarget::Voice, TourTarget::Agent};
}
inline constexpr bridge::Event<std::optional<TourTarget>> kTourStepEvent{"tour-step"};

// ---- events the pages send -------------------------------------------------

// The float's button was clicked, or right-clicked (the shell opens its menu).
inline constexpr bridge::Event<bridge::Null> kFloatIconClickedEvent{"float-icon-clicked"};
inline constexpr bridge::Event<bridge::Null> kFloatIconRightClickedEvent{
    "float-icon-right-clicked"};
// The onboarding is done.
inline constexpr bridge::Event<bridge::Null> kOnboardingCompleteEvent{"onboarding-complete"};

// Between the pages only: the agent's conversation on the bar.
struct AgentSelectionContext {
  std::string voice_command;
  std::string selected_text;
  TV_PAGE_RECORD(AgentSelectionContext, TV_KEY(voice_command, "voiceCommand"),
                 TV_KEY(selected_text, "selectedText"));
};
inline constexpr bridge::Event<std::string> kAgentUserMessageEvent{"agent-user-message"};
inline constexpr bridge::Event<AgentSelectionContext> kAgentSelectionContextEvent{
    "agent-selection-context"};
inline constexpr bridge::Event<std::string> kAgentRunaResponseEvent{"agent-runa-response"};
inline constexpr bridge::Event<std::string> kAgentClarificationEvent{"agent-clarification"};

// How the docked bar is laid out.
enum class DockLayout { None, Full, Pill };
constexpr std::string_view json_name(DockLayout d) {
  return d == DockLayout::None ? "none" : d == DockLayout::Full ? "full" : "pill";
}
constexpr std::array<DockLayout, 3> page_values(DockLayout) {
  return {DockLayout::None, DockLayout::Full, DockLayout::Pill};
}
// The docked bar's layout and its height in logical pixels (0 when it is
// not docked): the dashboard makes room for the bar as tall as it stands,
// so a bar with a notice line or strips never covers the page.
struct DockReport {
  DockLayout layout = DockLayout::None;
  double height = 0;
  TV_PAGE_RECORD(DockReport, TV_KEY(layout, "layout"), TV_KEY(height, "height"));
};
inline constexpr bridge::Event<DockReport> kDockLayoutEvent{.name = "dock-layout", .lasting = true};

// An update was found.
struct UpdateAvailable {
  std::string version;
  bool mandatory = false;
  TV_PAGE_RECORD(UpdateAvailable, TV_KEY(version, "version"), TV_KEY(mandatory, "mandatory"));
};
inline constexpr bridge::Event<UpdateAvailable> kUpdateAvailableEvent{"update-available"};

}  // namespace tv::app
