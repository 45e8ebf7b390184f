#include "port/linux/linux_desktop.h"

namespace tv::port::native {

namespace {

class WaylandSessionWindows final : public WindowSystem {
 public:
  explicit WaylandSessionWindows(std::shared_ptr<WindowSystem> x) : x_(std::move(x)) {}

  // XWayland's active window is stale while a native Wayland window has the
  // focus, and the compositor tells no client which one that is.
  std::optional<WindowId> foreground_window() override { return std::nullopt; }
  std::optional<WindowId> find_window_by_title(const std::string& title) override {
    return x_->find_window_by_title(title);
  }
  std::optional<std::string> window_title(WindowId w) override { return x_->window_title(w); }
  std::optional<std::string> window_class(WindowId w) override { return x_->window_class(w); }
  WindowRole window_role(WindowId w) override { return x_->window_role(w); }
  std::optional<pid_t> window_process(WindowId w) override { return x_->window_process(w); }
  std::optional<ScreenRect> window_rect(WindowId w) override { return x_->window_rect(w); }
  void bring_to_front(WindowId w) override { x_->bring_to_front(w); }
  // No Wayland protocol hides a window from capture.
  bool set_capture_excluded(WindowId, bool) override { return false; }
  std::optional<ScreenPoint> cursor_position() override { return x_->cursor_position(); }
  std::vector<Monitor> monitors() override { return x_->monitors(); }

 private:
  std::shared_ptr<WindowSystem> x_;
};

}  // namespace

std::shared_ptr<WindowSystem> wayland_window_system(std::shared_ptr<WindowSystem> xwayland) {
  if (!xwayland) return nullptr;
  return std::make_shared<WaylandSessionWindows>(std::move(xwayland));
}

}  // namespace tv::port::native
