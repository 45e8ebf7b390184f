#include <unistd.h>

#include <cmath>

#include "port/linux/linux_desktop.h"
#include "port/linux/own_wayland_windows.h"
#include "port/linux/sway_ipc.h"

namespace tv::port::native {

namespace {

bool is_own(WindowId w) { return (w & kOwnWaylandWindowBit) != 0; }
bool is_compositor(WindowId w) { return (w & kCompositorWindowBit) != 0; }
std::int64_t compositor_id(WindowId w) {
  return static_cast<std::int64_t>(w & ~kCompositorWindowBit);
}

// The program's windows speak in physical pixels: an output's layout
// rectangle times its scale, as GDK's monitors are reported.
ScreenRect physical(const LayoutRect& r, double scale) {
  return {static_cast<int>(std::lround(r.x * scale)), static_cast<int>(std::lround(r.y * scale)),
          static_cast<int>(std::lround((r.x + r.width) * scale)),
          static_cast<int>(std::lround((r.y + r.height) * scale))};
}

class WaylandSessionWindows final : public WindowSystem {
 public:
  WaylandSessionWindows(std::shared_ptr<WindowSystem> x, std::string sway)
      : x_(std::move(x)), sway_(std::move(sway)) {}

  // The program's own window when one of them has the keyboard; else the
  // compositor's focused window where its IPC tells (sway). XWayland's
  // active window is stale while a native Wayland window has the focus, and
  // no Wayland protocol tells a client which one that is.
  std::optional<WindowId> foreground_window() override {
    if (auto own = OwnWaylandWindows::instance().focused()) return own;
    if (sway_.empty()) return std::nullopt;
    auto w = sway_focused_window(sway_);
    if (!w) return std::nullopt;
    return kCompositorWindowBit | static_cast<WindowId>(w->id);
  }
  std::optional<WindowId> find_window_by_title(const std::string& title) override {
    if (auto own = OwnWaylandWindows::instance().find(title)) return own;
    return x_ ? x_->find_window_by_title(title) : std::nullopt;
  }
  std::optional<std::string> window_title(WindowId w) override {
    if (is_own(w)) return OwnWaylandWindows::instance().title(w);
    if (is_compositor(w)) {
      auto c = compositor_window(w);
      return c ? std::optional<std::string>(c->title) : std::nullopt;
    }
    return x_ ? x_->window_title(w) : std::nullopt;
  }
  std::optional<std::string> window_class(WindowId w) override {
    if (is_own(w)) return std::nullopt;
    if (is_compositor(w)) {
      auto c = compositor_window(w);
      return c ? std::optional<std::string>(c->app) : std::nullopt;
    }
    return x_ ? x_->window_class(w) : std::nullopt;
  }
  WindowRole window_role(WindowId w) override {
    if (is_own(w) || is_compositor(w)) return WindowRole::Normal;
    return x_ ? x_->window_role(w) : WindowRole::Normal;
  }
  std::optional<pid_t> window_process(WindowId w) override {
    if (is_own(w)) {
      if (!OwnWaylandWindows::instance().owns(w)) return std::nullopt;
      return ::getpid();
    }
    if (is_compositor(w)) {
      auto c = compositor_window(w);
      return c ? c->pid : std::nullopt;
    }
    return x_ ? x_->window_process(w) : std::nullopt;
  }
  std::optional<ScreenRect> window_rect(WindowId w) override {
    if (is_own(w)) return std::nullopt;
    if (is_compositor(w)) {
      auto c = compositor_window(w);
      if (!c) return std::nullopt;
      const double cx = c->rect.x + c->rect.width / 2.0, cy = c->rect.y + c->rect.height / 2.0;
      for (const auto& o : sway_outputs(sway_)) {
        if (cx >= o.rect.x && cx < o.rect.x + o.rect.width && cy >= o.rect.y &&
            cy < o.rect.y + o.rect.height)
          return physical(c->rect, o.scale);
      }
      return physical(c->rect, 1.0);
    }
    return x_ ? x_->window_rect(w) : std::nullopt;
  }
  // The program's own windows are brought forward by the window host.
  void bring_to_front(WindowId w) override {
    if (!is_own(w) && !is_compositor(w) && x_) x_->bring_to_front(w);
  }
  // No Wayland protocol hides a window from capture.
  bool set_capture_excluded(WindowId, bool) override { return false; }
  // XWayland sees the pointer only while it is over one of its windows:
  // elsewhere its answer is stale, so none is given.
  std::optional<ScreenPoint> cursor_position() override { return std::nullopt; }
  std::vector<Monitor> monitors() override {
    if (!sway_.empty()) {
      std::vector<Monitor> out;
      for (const auto& o : sway_outputs(sway_)) out.push_back({physical(o.rect, o.scale), false});
      if (!out.empty()) {
        out.front().primary = true;
        return out;
      }
    }
    return x_ ? x_->monitors() : std::vector<Monitor>{};
  }

 private:
  std::optional<SwayWindow> compositor_window(WindowId w) const {
    if (sway_.empty()) return std::nullopt;
    return sway_window(sway_, compositor_id(w));
  }

  std::shared_ptr<WindowSystem> x_;
  std::string sway_;
};

}  // namespace

std::shared_ptr<WindowSystem> wayland_window_system(std::shared_ptr<WindowSystem> xwayland) {
  std::string sway = sway_socket_now();
  if (!xwayland && sway.empty()) return nullptr;
  return std::make_shared<WaylandSessionWindows>(std::move(xwayland), std::move(sway));
}

}  // namespace tv::port::native
