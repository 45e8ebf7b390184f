#include "port/linux/x11_key_hook.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <set>
#include <thread>

#include "port/linux/x11_connection.h"
#include "runtime/threads.h"

namespace tv::port::native {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

HookKey classify(Display* dpy, unsigned keycode) {
  const KeySym sym = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(keycode), 0, 0);
  switch (sym) {
    case XK_Control_L:
    case XK_Control_R:
      return HookKey::Ctrl;
    case XK_Super_L:
    case XK_Super_R:
      return HookKey::Win;
    case XK_Shift_L:
    case XK_Shift_R:
      return HookKey::Shift;
    case XK_Return:
    case XK_KP_Enter:
      return HookKey::Enter;
    default:
      return HookKey::Other;
  }
}

class X11KeyHook final : public KeyHook {
 public:
  explicit X11KeyHook(std::string display_name) : display_name_(std::move(display_name)) {}
  ~X11KeyHook() override { stop(); }

  tv::Status start(std::function<void(const RawKeyEvent&)> on_key) override {
    if (thread_.joinable()) return {};
    auto conn = XConnection::open(display_name_);
    if (!conn) return err("cannot open display " + display_name_for_errors(display_name_));
    Display* dpy = conn->get();
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error))
      return err("the display has no XInput extension");
    // 2.1 and later deliver raw events also while another client holds a
    // grab (a global shortcut such as Ctrl+Alt+D); 2.0 withholds them, and a
    // modifier let go during the grab would count as held from then on.
    int major = 2, minor = 2;
    if (XIQueryVersion(dpy, &major, &minor) != Success) return err("XInput 2 is not available");
    unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask_bits, XI_RawKeyPress);
    XISetMask(mask_bits, XI_RawKeyRelease);
    XIEventMask mask;
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof mask_bits;
    mask.mask = mask_bits;
    XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
    // A key grab on the root starting or ending shows as a focus change of
    // the root; a window manager's focus changes as its active window.
    XSelectInput(dpy, DefaultRootWindow(dpy), FocusChangeMask | PropertyChangeMask);
    active_window_atom_ = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    XFlush(dpy);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return err("cannot make a wake-up descriptor");
    conn_.emplace(std::move(*conn));
    opcode_ = opcode;
    on_key_ = std::move(on_key);
    thread_ = spawn_named("dictation-key-hook", [this](std::stop_token st) { run(st); });
    return {};
  }

  void set_answer_keys_grabbed(bool on) override {
    want_grab_.store(on);
    wake();
  }

  void expect_own_keys(std::uint32_t ms) override { own_keys_until_.store(now_ms() + ms); }

  void stop() override {
    if (thread_.joinable()) {
      thread_.request_stop();
      wake();
      thread_.join();
    }
    if (wake_fd_ >= 0) {
      close(wake_fd_);
      wake_fd_ = -1;
    }
    conn_.reset();
  }

 private:
  void wake() {
    if (wake_fd_ >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto n = write(wake_fd_, &one, sizeof one);
    }
  }

  void apply_grab(Display* dpy) {
    const bool want = want_grab_.load();
    if (want == grabbed_) return;
    const KeyCode enter = XKeysymToKeycode(dpy, XK_Return);
    const Window root = DefaultRootWindow(dpy);
    for (unsigned mods : {unsigned(Mod4Mask), unsigned(Mod4Mask | ShiftMask)}) {
      for (unsigned extra :
           {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
        if (want)
          XGrabKey(dpy, enter, mods | extra, root, True, GrabModeAsync, GrabModeAsync);
        else
          XUngrabKey(dpy, enter, mods | extra, root);
      }
    }
    XFlush(dpy);
    grabbed_ = want;
  }

  static bool is_modifier(HookKey key) {
    return key == HookKey::Ctrl || key == HookKey::Win || key == HookKey::Shift;
  }

  // Moves every event Xlib holds into `queue_`, key events decoded, the
  // notices that ask for a look at the real modifier state as rechecks.
  void drain(Display* dpy) {
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == FocusIn || ev.type == FocusOut ||
          (ev.type == PropertyNotify && ev.xproperty.atom == active_window_atom_)) {
        queue_.push_back(std::nullopt);
        continue;
      }
      if (ev.type != GenericEvent || ev.xcookie.extension != opcode_) continue;
      if (!XGetEventData(dpy, &ev.xcookie)) continue;
      if (ev.xcookie.evtype == XI_RawKeyPress || ev.xcookie.evtype == XI_RawKeyRelease) {
        const auto* raw = static_cast<XIRawEvent*>(ev.xcookie.data);
        RawKeyEvent e;
        e.keycode = static_cast<std::uint32_t>(raw->detail);
        e.key = classify(dpy, e.keycode);
        e.down = ev.xcookie.evtype == XI_RawKeyPress;
        e.injected = now_ms() <= own_keys_until_.load() &&
                     (e.key == HookKey::Ctrl || e.key == HookKey::Other);
        queue_.push_back(e);
      }
      XFreeEventData(dpy, &ev.xcookie);
    }
  }

  void deliver(const RawKeyEvent& e) {
    if (is_modifier(e.key)) {
      if (e.down)
        modifiers_down_.insert(e.keycode);
      else
        modifiers_down_.erase(e.keycode);
    }
    if (on_key_) on_key_(e);
  }

  bool release_queued(std::uint32_t keycode) const {
    return std::any_of(queue_.begin(), queue_.end(), [keycode](const auto& in) {
      return in && in->keycode == keycode && !in->down;
    });
  }

  // Compares the modifiers reported down with the keyboard's real state and
  // reports the release of each that is up although no release of it is on
  // its way: a release this hook never saw must not leave Ctrl or Win held
  // for the next lone tap. The events sent before the state's reply are all
  // queued once it is in, so a key let go in the meantime is told apart.
  // Presses are never made up, so a stale read cannot start anything.
  void release_stale_modifiers(Display* dpy) {
    if (modifiers_down_.empty()) return;
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    drain(dpy);
    const std::set<std::uint32_t> reported = modifiers_down_;
    for (std::uint32_t keycode : reported) {
      const bool down = keycode < 256 && ((keys[keycode / 8] >> (keycode % 8)) & 1) != 0;
      if (down || release_queued(keycode)) continue;
      RawKeyEvent e;
      e.keycode = keycode;
      e.key = classify(dpy, keycode);
      e.down = false;
      deliver(e);
    }
  }

  void run(std::stop_token stop) {
    Display* dpy = conn_->get();
    const int xfd = ConnectionNumber(dpy);
    while (!stop.stop_requested()) {
      apply_grab(dpy);
      drain(dpy);
      while (!queue_.empty()) {
        const std::optional<RawKeyEvent> in = queue_.front();
        queue_.pop_front();
        if (!in) {
          release_stale_modifiers(dpy);
          continue;
        }
        // The moment a stale modifier would do harm: Ctrl or Win going
        // down makes the chord with whatever still counts as held.
        if (in->down && (in->key == HookKey::Ctrl || in->key == HookKey::Win))
          release_stale_modifiers(dpy);
        deliver(*in);
      }
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (poll(fds, 2, 500) > 0 && (fds[1].revents & POLLIN)) {
        std::uint64_t v;
        [[maybe_unused]] auto n = read(wake_fd_, &v, sizeof v);
      }
    }
    want_grab_.store(false);
    apply_grab(dpy);
  }

  std::string display_name_;
  std::optional<XConnection> conn_;
  int opcode_ = 0;
  Atom active_window_atom_ = 0;
  int wake_fd_ = -1;
  std::function<void(const RawKeyEvent&)> on_key_;
  std::atomic<bool> want_grab_{false};
  bool grabbed_ = false;
  // The hook thread's alone: the Ctrl, Win and Shift keys reported down and
  // not yet up, by key code; the events read from the display and not yet
  // handled, in order (none: look at the real modifier state).
  std::set<std::uint32_t> modifiers_down_;
  std::deque<std::optional<RawKeyEvent>> queue_;
  std::atomic<std::int64_t> own_keys_until_{0};
  std::jthread thread_;
};

}  // namespace

std::unique_ptr<KeyHook> make_x11_key_hook(const std::string& display_name) {
  return std::make_unique<X11KeyHook>(display_name);
}

}  // namespace tv::port::native
