// The desktop's windows over one X11 connection: EWMH properties for the
// active window, titles, process ids and window types; XRandR for monitors.
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include <deque>
#include <mutex>

#include "port/linux/linux_desktop.h"
#include "port/linux/x11_connection.h"

namespace tv::port::native {

namespace {

// How long bring_to_front waits for the window manager to activate the window.
constexpr auto kActivationWait = std::chrono::milliseconds(250);

// The public methods that talk to the server take mu_ first and an XErrorTrap second. The private
// helpers take neither and count on the caller holding both: mu_ is not recursive and traps are
// taken one at a time, so locking again inside a helper would hang.
class X11WindowSystem final : public WindowSystem {
 public:
  // conn_ is declared before dpy_, so it already holds the connection when dpy_ is read from it.
  // Swapping the two members would break this.
  explicit X11WindowSystem(XConnection conn) : conn_(std::move(conn)), dpy_(conn_.get()) {
    root_ = DefaultRootWindow(dpy_);
    const char* names[] = {"_NET_ACTIVE_WINDOW",
                           "_NET_WM_NAME",
                           "UTF8_STRING",
                           "_NET_WM_PID",
                           "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_WINDOW_TYPE_DESKTOP",
                           "_NET_WM_WINDOW_TYPE_DOCK",
                           "WM_STATE",
                           "_NET_FRAME_EXTENTS",
                           "_NET_SUPPORTING_WM_CHECK"};
    Atom atoms[std::size(names)];
    // One call fetches the atoms together instead of one round trip for each. The results come
    // back in the order of names, so the indices below must follow that list. False creates an
    // atom that does not exist yet, so a missing window manager still leaves usable atoms.
    XInternAtoms(dpy_, const_cast<char**>(names), std::size(names), False, atoms);
    active_ = atoms[0];
    net_wm_name_ = atoms[1];
    utf8_ = atoms[2];
    pid_ = atoms[3];
    type_ = atoms[4];
    type_desktop_ = atoms[5];
    type_dock_ = atoms[6];
    wm_state_ = atoms[7];
    frame_extents_ = atoms[8];
    wm_check_ = atoms[9];
  }

  std::optional<WindowId> foreground_window() override {
    std::lock_guard lock(mu_);
    XErrorTrap trap(dpy_);
    if (auto p = read_property(dpy_, root_, active_, XA_WINDOW)) {
      // A manager that publishes the property with window 0 says that no window is active. That is
      // an answer in itself, so the input focus is not consulted.
      if (p->items32.empty() || p->items32[0] == 0) return std::nullopt;
      return p->items32[0];
    }
    // No EWMH window manager: the top level that holds the input focus.
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy_, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == root_) return std::nullopt;
    // The focus may sit on a child deep inside the application. Climbing to the top level and then
    // descending with client_of gives the application window, the same kind of id that
    // find_window_by_title returns.
    Window top = top_level_of(focus);
    if (trap.failed() || top == None) return std::nullopt;
    return client_of(top);
  }

  std::optional<WindowId> find_window_by_title(const std::string& title) override {
    std::lock_guard lock(mu_);
    XErrorTrap trap(dpy_);
    Window root_ret, parent;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy_, root_, &root_ret, &parent, &children, &n)) return std::nullopt;
    // The list is copied so that Xlib's array can be freed at once, whatever the lookups below
    // return.
    std::vector<Window> tops(children, children + n);
    if (children) XFree(children);
    // XQueryTree lists bottom to top.
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
      // A top level may be only the manager's frame, so the title is read from the client inside
      // it. The match is exact, and among windows with equal titles the topmost wins.
      Window client = client_of(*it);
      auto t = title_locked(client);
      if (t && *t == title) return client;
    }
    return std::nullopt;
  }

  std::optional<std::string> window_title(WindowId w) override {
    std::lock_guard lock(mu_);
    XErrorTrap trap(dpy_);
    return title_locked(w);
  }

  std::optional<std::string> window_class(WindowId w) override {
    std::lock_guard lock(mu_);
    XErrorTrap trap(dpy_);
    XClassHint hint{};
    if (!XGetClassHint(dpy_, w, &hint)) return std::nullopt;
    std::optional<std::string> out;
    // The class is copied before Xlib's strings are freed. Both strings are separate allocations,
    // so the unused res_name has to be freed as well.
    if (hint.res_class) out = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return out;
  }

  WindowRole window_role(WindowId w) override {
    std::lock_guard lock(mu_);
    XErrorTrap trap(dpy_);
    auto p = read_property(dpy_, w, type_, XA_ATOM);
    if (!p) return WindowRole::Normal;
    // The property is a list of types in order of preference, so the first desktop or dock entry
    // decides. Types other than these two are passed over.
    for (auto a : p->items32) {
      if (a == type_desktop_) return WindowRole::Desktop;
      if (a == type_dock_) return WindowRole::Panel;
    }
    return WindowRole::Normal;
  }

  std::optional<pid_t> window_process(WindowId w) override {
    std::lock_guard lock(mu_);
    XErrorTrap trap(dpy_);
    auto p = read_property(dpy_, w, pid_, XA_CARDINAL);
    if (!p || p->items32.empty() || p->items32[0] == 0) return std::nullopt;
    return static_cast<pid_t>(p->items32[0]);
  }

  std::optional<ScreenRect> window_rect(WindowId w) override {
    std::lock_guard lock(mu_);
    XErrorTrap trap(dpy_);
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(dpy_, w, &attrs)) return std::nullopt;
    int x = 0, y = 0;
    Window child;
    // The position in attrs is relative to the parent, which is often the manager's frame, so only
    // the size is taken from there. Translating the window's own corner (0, 0) gives its place on
    // the root.
    if (!XTranslateCoordinates(dpy_, w, root_, 0, 0, &x, &y, &child)) return std::nullopt;
    if (trap.failed()) return std::nullopt;
    ScreenRect r{x, y, x + attrs.width, y + attrs.height};
    // Grow by the window manager's frame (left, right, top, bottom).
    if (auto ext = read_property(dpy_, w, frame_extents_, XA_CARDINAL);
        ext && ext->items32.size() == 4) {
      // A client at (100, 130) of 800 x 600 with extents 4, 4, 28, 4 goes from 100, 130, 900, 730
      // to left 96, top 102, right 904, bottom 734.
      r.left -= static_cast<int>(ext->items32[0]);
      r.right += static_cast<int>(ext->items32[1]);
      r.top -= static_cast<int>(ext->items32[2]);
      r.bottom += static_cast<int>(ext->items32[3]);
    }
    return r;
  }

  void bring_to_front(WindowId w) override {
    std::lock_guard lock(mu_);
    XErrorTrap trap(dpy_);
    XRaiseWindow(dpy_, w);
    // This property on the root shows that an EWMH manager is running. It is then asked to
    // activate the window; without one the focus is set directly, and there is nobody to wait for.
    if (read_property(dpy_, root_, wm_check_, XA_WINDOW)) {
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = w;
      ev.xclient.message_type = active_;
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = 2;  // from a pager: managers honour it without focus-stealing checks
      ev.xclient.data.l[1] = CurrentTime;
      ev.xclient.data.l[2] = 0;
      // The request goes to the root with the substructure masks because the window manager
      // listens there; sent to the window itself it would not reach the manager.
      XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    } else {
      XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
      XFlush(dpy_);
      return;
    }
    // The manager acts asynchronously; wait a moment for it, so that a
    // foreground query right after this sees the outcome.
    XSelectInput(dpy_, root_, PropertyChangeMask);
    auto deadline = std::chrono::steady_clock::now() + kActivationWait;
    for (;;) {
      // Property changes were selected before this read, so a change that comes just after it
      // still leaves an event that ends the poll below.
      auto p = read_property(dpy_, root_, active_, XA_WINDOW);
      if (p && !p->items32.empty() && p->items32[0] == w) break;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // The time left is worked out anew each round, so a stream of unrelated property changes
      // cannot stretch the wait. Less than a millisecond rounds down to 0 and ends it.
      if (left.count() <= 0) break;
      // Events Xlib has already read no longer make the socket readable, so polling while some are
      // queued could sleep through the very change awaited.
      if (!XPending(dpy_)) {
        pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left.count()));
      }
      // The events serve only as a wake-up and are thrown away; the next round reads the property
      // itself.
      while (XPending(dpy_)) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
      }
    }
    // After the sync, the events sent before the selection ended are in Xlib's queue, and the loop
    // below discards them so they do not pile up on the shared connection.
    XSelectInput(dpy_, root_, NoEventMask);
    XSync(dpy_, False);
    while (XPending(dpy_)) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
    }
  }

  bool set_capture_excluded(WindowId, bool) override {
    // X11 has no way to keep a window out of another client's screen copy.
    return false;
  }

  std::optional<ScreenPoint> cursor_position() override {
    std::lock_guard lock(mu_);
    XErrorTrap trap(dpy_);
    Window r, c;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    // The call returns False when the pointer is on another X screen, where the coordinates would
    // mean nothing for this root.
    if (!XQueryPointer(dpy_, root_, &r, &c, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
    return ScreenPoint{rx, ry};
  }

  std::vector<Monitor> monitors() override {
    std::lock_guard lock(mu_);
    XErrorTrap trap(dpy_);
    std::vector<Monitor> out;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // Monitor objects came with RandR 1.5, so a server reporting 1.4 takes the whole-screen
    // fallback below, while 1.5 or 2.0 passes.
    if (XRRQueryExtension(dpy_, &event_base, &error_base) &&
        XRRQueryVersion(dpy_, &major, &minor) && (major > 1 || (major == 1 && minor >= 5))) {
      int n = 0;
      XRRMonitorInfo* m = XRRGetMonitors(dpy_, root_, True, &n);
      for (int i = 0; i < n; ++i) {
        out.push_back(Monitor{{m[i].x, m[i].y, m[i].x + m[i].width, m[i].y + m[i].height},
                              m[i].primary != 0});
      }
      if (m) XRRFreeMonitors(m);
    }
    // The result has at least one entry: without usable RandR data the whole screen counts as one
    // primary monitor.
    if (out.empty()) {
      int s = DefaultScreen(dpy_);
      out.push_back(Monitor{{0, 0, DisplayWidth(dpy_, s), DisplayHeight(dpy_, s)}, true});
    }
    return out;
  }

 private:
  // Prefers the UTF-8 _NET_WM_NAME and falls back to the older WM_NAME, which is converted to
  // UTF-8 according to its encoding.
  std::optional<std::string> title_locked(Window w) {
    if (auto p = read_property(dpy_, w, net_wm_name_, utf8_); p && p->format == 8)
      return std::string(p->bytes.begin(), p->bytes.end());
    XTextProperty text{};
    if (!XGetWMName(dpy_, w, &text) || !text.value) return std::nullopt;
    std::optional<std::string> out;
    if (text.encoding == XA_STRING) {
      // Latin-1.
      std::string s;
      for (unsigned long i = 0; i < text.nitems; ++i) {
        unsigned char c = text.value[i];
        if (c < 0x80) {
          s += static_cast<char>(c);
        } else {
          // A Latin-1 byte from 0x80 up becomes two UTF-8 bytes: 0xE9 gives 0xC3 and then 0xA9.
          s += static_cast<char>(0xC0 | (c >> 6));
          s += static_cast<char>(0x80 | (c & 0x3F));
        }
      }
      out = s;
    } else {
      char** list = nullptr;
      int count = 0;
      // Errors are negative and a positive result counts characters that could not be converted,
      // so a title with a few replaced characters is still accepted. Only the first string of the
      // list is used.
      if (Xutf8TextPropertyToTextList(dpy_, &text, &list, &count) >= Success && count > 0 && list) {
        out = list[0];
      }
      if (list) XFreeStringList(list);
    }
    XFree(text.value);
    return out;
  }

  // The child of the root that holds `w`.
  Window top_level_of(Window w) {
    for (;;) {
      Window root_ret, parent;
      Window* children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(dpy_, w, &root_ret, &parent, &children, &n)) return None;
      if (children) XFree(children);
      if (parent == root_ret || parent == None) return w;
      w = parent;
    }
  }

  // The application window inside a top level: the top level itself when it
  // is one (it has WM_STATE, or nothing inside has), else the first
  // descendant with WM_STATE. Window-manager frames are three levels deep at
  // most.
  Window client_of(Window top) {
    if (read_property(dpy_, top, wm_state_)) return top;
    // The search goes level by level, so a window nearer the top is found before a deeper one.
    std::deque<std::pair<Window, int>> queue{{top, 0}};
    while (!queue.empty()) {
      auto [w, depth] = queue.front();
      queue.pop_front();
      if (w != top && read_property(dpy_, w, wm_state_)) return w;
      // Windows at depth 3 are still tested above, but their children are not looked at, which
      // bounds the number of round trips.
      if (depth >= 3) continue;
      Window root_ret, parent;
      Window* children = nullptr;
      unsigned int n = 0;
      // A window that vanished during the search is skipped, and the rest of the queue is still
      // examined.
      if (!XQueryTree(dpy_, w, &root_ret, &parent, &children, &n)) continue;
      for (unsigned int i = 0; i < n; ++i) queue.emplace_back(children[i], depth + 1);
      if (children) XFree(children);
    }
    return top;
  }

  std::mutex mu_;
  XConnection conn_;
  Display* dpy_;
  Window root_;
  Atom active_, net_wm_name_, utf8_, pid_, type_, type_desktop_, type_dock_, wm_state_,
      frame_extents_, wm_check_;
};

}  // namespace

std::shared_ptr<WindowSystem> open_x11_window_system(const std::string& display_name) {
  auto conn = XConnection::open(display_name);
  if (!conn) return nullptr;
  return std::make_shared<X11WindowSystem>(std::move(*conn));
}

std::shared_ptr<WindowSystem> open_x11_window_system() { return open_x11_window_system(""); }

}  // namespace tv::port::native

namespace tv::port {

std::optional<std::string> process_image_path(pid_t pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  // readlink neither ends the text with a zero nor reports truncation, so a completely filled
  // buffer is taken as a path cut short and refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  // The kernel marks an executable replaced on disk since the start.
  constexpr std::string_view kDeleted = " (deleted)";
  if (buf.ends_with(kDeleted)) buf.resize(buf.size() - kDeleted.size());
  return buf;
}

}  // namespace tv::port
