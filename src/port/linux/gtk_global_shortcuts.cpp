// The desktop host's global shortcuts: a key grab on the root window for
// each accelerator, with and without Caps Lock and Num Lock, and a filter
// that turns the grabbed presses into callbacks.
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include "port/accelerator.h"
#include "port/linux/gtk_host_impl.h"
#include "runtime/main_thread.h"

namespace tv::port {

namespace {

// The grab for an accelerator: its X11 modifier masks and key code.
bool resolve_accelerator(const std::string& text, Display* dpy, KeyGrab& grab) {
  auto parsed = parse_accelerator(text);
  if (!parsed) return false;
  grab.modifiers = 0;
  if (parsed->modifiers & kModControl) grab.modifiers |= ControlMask;
  if (parsed->modifiers & kModShift) grab.modifiers |= ShiftMask;
  if (parsed->modifiers & kModAlt) grab.modifiers |= Mod1Mask;
  if (parsed->modifiers & kModSuper) grab.modifiers |= Mod4Mask;
  const KeySym sym = XStringToKeysym(parsed->key.c_str());
  if (sym == NoSymbol) return false;
  grab.keycode = XKeysymToKeycode(dpy, sym);
  return grab.keycode != 0;
}

}  // namespace

GdkFilterReturn GtkWindowHost::Impl::key_filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  auto* e = static_cast<XEvent*>(xevent);
  if (e->type != KeyPress) return GDK_FILTER_CONTINUE;
  const unsigned mods = e->xkey.state & (ControlMask | ShiftMask | Mod1Mask | Mod4Mask);
  for (const auto& g : self->grabs) {
    if (g.keycode == e->xkey.keycode && g.modifiers == mods) {
      auto fn = g.on_press;
      fn();
      return GDK_FILTER_REMOVE;
    }
  }
  return GDK_FILTER_CONTINUE;
}

Status GtkWindowHost::register_shortcut(const std::string& accelerator,
                                        std::function<void()> on_press) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  // GDK speaks Wayland: no client grabs keys there; the compositor's
  // bindings and the shortcuts portal reach the program instead.
  if (impl_->wayland) return err("no key grab on Wayland: the shortcut " + accelerator);
  Display* dpy = gdk_x11_get_default_xdisplay();
  KeyGrab grab;
  if (!resolve_accelerator(accelerator, dpy, grab)) return err("unknown shortcut " + accelerator);
  grab.on_press = std::move(on_press);
  Window root = DefaultRootWindow(dpy);
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  // With and without Caps Lock and Num Lock.
  for (unsigned extra :
       {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
    XGrabKey(dpy, static_cast<int>(grab.keycode), grab.modifiers | extra, root, False,
             GrabModeAsync, GrabModeAsync);
  }
  XSync(dpy, False);
  if (gdk_x11_display_error_trap_pop(display) != 0) {
    for (unsigned extra :
         {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
      XUngrabKey(dpy, static_cast<int>(grab.keycode), grab.modifiers | extra, root);
    }
    return err("the shortcut " + accelerator + " is taken");
  }
  if (!impl_->filter_installed) {
    gdk_window_add_filter(nullptr, &Impl::key_filter, impl_.get());
    impl_->filter_installed = true;
  }
  impl_->grabs.push_back(std::move(grab));
  return {};
}

void GtkWindowHost::unregister_shortcuts() {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  if (impl_->wayland) return;
  Display* dpy = gdk_x11_get_default_xdisplay();
  Window root = DefaultRootWindow(dpy);
  for (const auto& g : impl_->grabs) {
    for (unsigned extra :
         {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
      XUngrabKey(dpy, static_cast<int>(g.keycode), g.modifiers | extra, root);
    }
  }
  impl_->grabs.clear();
}

}  // namespace tv::port
