// Simulated keys on a Wayland compositor through its virtual-keyboard
// protocol. The source keeps one connection and one virtual keyboard for its
// whole life: a compositor hands a new keyboard's keymap to the focused
// application first, and an application may drop the key that comes with
// that change, so a keyboard made per paste would lose its first key.
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "port/linux/linux_desktop.h"
#include "port/linux/wayland_connection.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace tv::port::native {

namespace {

// Where a character is typed in the keymap: the key and whether Shift is
// needed for it.
struct TypedKey {
  std::uint32_t keycode = 0;  // the keymap's code (evdev + 8)
  bool shift = false;
};

class VirtualKeyboardLink {
 public:
  ~VirtualKeyboardLink() { close(); }

  // Opens the connection and the keyboard when there is none (or the last
  // one failed). The reason when it cannot.
  Status ensure_open() {
    if (conn_ && conn_->healthy()) return {};
    close();
    conn_ = WaylandConnection::open(display_name_);
    if (!conn_) return err("no Wayland compositor answers");
    manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(conn_->bind(
        "zwp_virtual_keyboard_manager_v1", &zwp_virtual_keyboard_manager_v1_interface, 1));
    if (!manager_) {
      close();
      return err("the compositor offers no virtual keyboard");
    }
    if (auto st = load_keymap(); !st) {
      close();
      return st;
    }
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, conn_->seat());
    const int fd = memfd_create("talvoruna-keymap", MFD_CLOEXEC);
    if (fd < 0) {
      close();
      return err("no memory file for the keymap");
    }
    const std::size_t size = keymap_text_.size() + 1;  // with its NUL
    if (::write(fd, keymap_text_.c_str(), size) != static_cast<ssize_t>(size)) {
      ::close(fd);
      close();
      return err("the keymap could not be written");
    }
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(size));
    ::close(fd);
    // Makes this the seat's keyboard now (the compositor tells the focused
    // application of the keymap), not with the first key of a paste.
    zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
    if (wl_display_roundtrip(conn_->display()) < 0) {
      close();
      return err("the compositor refused the virtual keyboard");
    }
    return {};
  }

  Status send(Key key, bool down) {
    std::lock_guard lock(mu_);
    if (auto st = ensure_open(); !st) return st;
    std::uint32_t keycode = 0;
    bool shift = false;
    if (key.kind == Key::Kind::Control) {
      keycode = KEY_LEFTCTRL + 8;
      ctrl_down_ = down;
    } else {
      auto found = typed_.find(key.character);
      if (found == typed_.end()) return err("no key types the character");
      keycode = found->second.keycode;
      shift = found->second.shift;
    }
    const std::uint32_t mods = (ctrl_down_ ? ctrl_mask_ : 0) | (shift && down ? shift_mask_ : 0);
    if (shift && down) zwp_virtual_keyboard_v1_modifiers(keyboard_, mods, 0, 0, 0);
    zwp_virtual_keyboard_v1_key(
        keyboard_, now_ms(), keycode - 8,
        down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    zwp_virtual_keyboard_v1_modifiers(keyboard_, ctrl_down_ ? ctrl_mask_ : 0, 0, 0, 0);
    if (wl_display_flush(conn_->display()) < 0 || !conn_->healthy()) {
      close();
      return err("the compositor connection was lost");
    }
    return {};
  }

  // Lets go of Control if a sequence ended with it held.
  void release_all() {
    std::lock_guard lock(mu_);
    if (!ctrl_down_ || !keyboard_) return;
    ctrl_down_ = false;
    zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), KEY_LEFTCTRL, WL_KEYBOARD_KEY_STATE_RELEASED);
    zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
    wl_display_roundtrip(conn_->display());
  }

  bool open_now() {
    std::lock_guard lock(mu_);
    return static_cast<bool>(ensure_open());
  }

  void set_display(std::string name) { display_name_ = std::move(name); }

 private:
  static std::uint32_t now_ms() {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }

  // The user's layout as libxkbcommon reads it from the environment (the
  // default "us" otherwise): the keymap text and where each character lies.
  Status load_keymap() {
    if (!keymap_text_.empty()) return {};
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!ctx) return err("no keymap context");
    xkb_keymap* keymap = xkb_keymap_new_from_names(ctx, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
      xkb_context_unref(ctx);
      return err("no keymap for the keyboard layout");
    }
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (text) keymap_text_ = text;
    std::free(text);
    const xkb_mod_index_t ctrl = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CTRL);
    const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
    ctrl_mask_ = ctrl == XKB_MOD_INVALID ? 0 : (1u << ctrl);
    shift_mask_ = shift == XKB_MOD_INVALID ? 0 : (1u << shift);
    const xkb_keycode_t min = xkb_keymap_min_keycode(keymap);
    const xkb_keycode_t max = xkb_keymap_max_keycode(keymap);
    for (xkb_keycode_t kc = min; kc <= max; ++kc) {
      for (xkb_level_index_t level = 0; level < 2; ++level) {
        const xkb_keysym_t* syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(keymap, kc, 0, level, &syms);
        for (int i = 0; i < n; ++i) {
          const std::uint32_t c = xkb_keysym_to_utf32(syms[i]);
          if (c != 0 && !typed_.count(c)) typed_[c] = TypedKey{kc, level == 1};
        }
      }
    }
    xkb_keymap_unref(keymap);
    xkb_context_unref(ctx);
    if (keymap_text_.empty()) return err("the keymap could not be written out");
    return {};
  }

  void close() {
    if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
    keyboard_ = nullptr;
    if (manager_) zwp_virtual_keyboard_manager_v1_destroy(manager_);
    manager_ = nullptr;
    if (conn_) wl_display_flush(conn_->display());
    conn_.reset();
    ctrl_down_ = false;
  }

  std::mutex mu_;
  std::string display_name_;
  std::unique_ptr<WaylandConnection> conn_;
  zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  std::string keymap_text_;
  std::map<char32_t, TypedKey> typed_;
  std::uint32_t ctrl_mask_ = 0, shift_mask_ = 0;
  bool ctrl_down_ = false;
};

class VirtualKeyboardSimulator final : public KeystrokeSimulator {
 public:
  explicit VirtualKeyboardSimulator(std::shared_ptr<VirtualKeyboardLink> link)
      : link_(std::move(link)) {}
  ~VirtualKeyboardSimulator() override { link_->release_all(); }
  Status key_down(Key key) override { return link_->send(key, true); }
  Status key_up(Key key) override { return link_->send(key, false); }

 private:
  std::shared_ptr<VirtualKeyboardLink> link_;
};

class VirtualKeyboardSource final : public KeystrokeSource {
 public:
  explicit VirtualKeyboardSource(std::shared_ptr<VirtualKeyboardLink> link)
      : link_(std::move(link)) {}
  Result<std::unique_ptr<KeystrokeSimulator>> create() override {
    return std::unique_ptr<KeystrokeSimulator>(new VirtualKeyboardSimulator(link_));
  }

 private:
  std::shared_ptr<VirtualKeyboardLink> link_;
};

}  // namespace

std::shared_ptr<KeystrokeSource> wayland_virtual_keyboard_source(const std::string& display_name) {
  auto link = std::make_shared<VirtualKeyboardLink>();
  link->set_display(display_name);
  // Made at once, so the choice of this port is known to work and the
  // keyboard's keymap reaches the applications before the first paste.
  if (!link->open_now()) return nullptr;
  return std::make_shared<VirtualKeyboardSource>(link);
}

}  // namespace tv::port::native
