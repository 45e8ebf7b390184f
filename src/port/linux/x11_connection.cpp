#include "port/linux/x11_connection.h"

#include <atomic>
#include <cstdlib>

namespace tv::port::native {

std::optional<XConnection> XConnection::open(const std::string& display_name) {
  Display* d = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!d) return std::nullopt;
  return XConnection(d);
}

XConnection::~XConnection() {
  if (dpy_) XCloseDisplay(dpy_);
}

std::string display_name_for_errors(const std::string& display_name) {
  if (!display_name.empty()) return display_name;
  const char* env = std::getenv("DISPLAY");
  return env && *env ? env : "(no DISPLAY set)";
}

namespace {

std::mutex g_trap_mu;
// Written only while g_trap_mu is held; read by the handler, which Xlib calls
// on the thread that holds the trap for errors on that thread's connection.
std::atomic<Display*> g_trap_display{nullptr};
std::atomic<bool> g_trap_failed{false};
std::atomic<XErrorHandler> g_previous{nullptr};

int trap_handler(Display* d, XErrorEvent* e) {
  if (d == g_trap_display) {
    g_trap_failed = true;
    return 0;
  }
  XErrorHandler previous = g_previous.load();
  return previous ? previous(d, e) : 0;
}

}  // namespace

// A trap taken inside another on the same thread joins the outer one.
thread_local int t_trap_depth = 0;

XErrorTrap::XErrorTrap(Display* dpy) : dpy_(dpy) {
  if (t_trap_depth++ > 0) return;
  lock_ = std::unique_lock(g_trap_mu);
  XSync(dpy_, False);
  g_trap_display = dpy_;
  g_trap_failed = false;
  g_previous = XSetErrorHandler(trap_handler);
}

bool XErrorTrap::failed() {
  XSync(dpy_, False);
  return g_trap_failed;
}

XErrorTrap::~XErrorTrap() {
  if (--t_trap_depth > 0) return;
  XSync(dpy_, False);
  XSetErrorHandler(g_previous);
  g_trap_display = nullptr;
}

std::optional<XProperty> read_property(Display* dpy, Window w, Atom property, Atom type,
                                       bool remove) {
  XProperty out;
  long offset = 0;  // in 32-bit units
  for (;;) {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // 1 MiB (in 32-bit units) per round trip.
    int rc = XGetWindowProperty(dpy, w, property, offset, 262144, False, type, &actual, &format, &n,
                                &after, &data);
    if (rc != Success) {
      if (data) XFree(data);
      return std::nullopt;
    }
    if (actual == None) {
      if (data) XFree(data);
      return std::nullopt;
    }
    out.type = actual;
    out.format = format;
    if (data) {
      if (format == 8) {
        out.bytes.insert(out.bytes.end(), data, data + n);
        offset += static_cast<long>(n / 4);
      } else if (format == 16) {
        auto* s = reinterpret_cast<unsigned short*>(data);
        for (unsigned long i = 0; i < n; ++i) out.items32.push_back(s[i]);
        offset += static_cast<long>(n / 2);
      } else {
        auto* l = reinterpret_cast<unsigned long*>(data);
        out.items32.insert(out.items32.end(), l, l + n);
        offset += static_cast<long>(n);
      }
      XFree(data);
    }
    if (after == 0 || n == 0) break;
    // A format-8 read that ended mid-word cannot be continued by offset;
    // the server only splits on whole 32-bit units, so this does not happen.
  }
  if (remove) XDeleteProperty(dpy, w, property);
  return out;
}

}  // namespace tv::port::native
