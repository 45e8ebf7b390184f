// The page commands that act on the program's windows: the button's size and
// drag, the bar's toggle, size and keyboard focus, and the openers of the
// dashboard and onboarding.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bridge/subsystem.h"
#include "runtime/result.h"
#include "windows/overlay_windows.h"
#include "windows/window_seams.h"

namespace tv::app {

// The dashboard's page text for a request of the pages: the page must be
// one the dashboard opens from outside, and a call id (checked for every
// page) is 1-64 ASCII letters, digits, "-" and "_". "calls:<id>" for the
// calls page with an id; the page alone otherwise.
Result<std::string> dashboard_page_text(const std::string& page,
                                        const std::optional<std::string>& call);

class WindowCommandsSubsystem final : public bridge::Subsystem {
 public:
  WindowCommandsSubsystem(std::shared_ptr<OverlayWindows> overlays,
                          std::shared_ptr<LargerWindows> dashboards,
                          std::shared_ptr<MainRunner> main);
  std::string_view name() const override { return "windows"; }
  void register_commands(bridge::CommandSink& sink) override;

  const std::shared_ptr<OverlayWindows>& overlays() const { return overlays_; }

 private:
  std::shared_ptr<OverlayWindows> overlays_;
  std::shared_ptr<LargerWindows> dashboards_;
  std::shared_ptr<MainRunner> main_;
};

}  // namespace tv::app
