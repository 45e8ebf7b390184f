// Shared X11 plumbing for the ports: an owned display connection, an error
// trap that keeps a vanished window from ending the process, and property
// reads.
#pragma once

// Every X11 header the ports use, in one place: Xlib defines "Status" as a
// macro, which would clash with tv::Status, so it is undone right after.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#undef Status

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tv::port::native {

// Owns one connection; closed with the object.
class XConnection {
 public:
  // Nothing when the display cannot be opened ("" = $DISPLAY).
  static std::optional<XConnection> open(const std::string& display_name);
  XConnection(XConnection&& o) noexcept : dpy_(o.dpy_) { o.dpy_ = nullptr; }
  XConnection& operator=(XConnection&&) = delete;
  XConnection(const XConnection&) = delete;
  ~XConnection();
  Display* get() const { return dpy_; }

 private:
  explicit XConnection(Display* d) : dpy_(d) {}
  Display* dpy_;
};

// The name a failed open reports ("" = $DISPLAY).
std::string display_name_for_errors(const std::string& display_name);

// While alive, X protocol errors on `dpy` are recorded instead of calling
// the process's handler; errors on other connections (the toolkit's) are
// passed on to it. Traps are process-wide and taken one at a time.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* dpy);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;
  // Syncs with the server, then says whether any error arrived so far.
  bool failed();

 private:
  std::unique_lock<std::mutex> lock_;
  Display* dpy_;
};

struct XProperty {
  Atom type = None;
  int format = 0;                      // 8, 16 or 32
  std::vector<unsigned char> bytes;    // format 8: the bytes; 16/32: see items32
  std::vector<unsigned long> items32;  // format 32 items (longs as Xlib hands them)
};

// Reads the whole property (any type unless `type` is given); nothing when
// the window or the property is missing. Call inside an XErrorTrap.
std::optional<XProperty> read_property(Display* dpy, Window w, Atom property,
                                       Atom type = AnyPropertyType, bool remove = false);

}  // namespace tv::port::native
