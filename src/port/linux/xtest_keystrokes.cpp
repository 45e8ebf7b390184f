// Simulated keys through the XTest extension, one connection per simulator.

#include "port/linux/linux_desktop.h"
#include "port/linux/x11_connection.h"

namespace tv::port::native {

namespace {

// The keysym that types `c`: Latin-1 keysyms equal the code point, the rest
// are 0x01000000 + the code point.
KeySym keysym_for(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<KeySym>(c);
  return static_cast<KeySym>(0x01000000u | c);
}

class XTestSimulator final : public KeystrokeSimulator {
 public:
  explicit XTestSimulator(XConnection conn) : conn_(std::move(conn)) {}
  Status key_down(Key key) override { return send(key, true); }
  Status key_up(Key key) override { return send(key, false); }

 private:
  Status send(Key key, bool press) {
    Display* d = conn_.get();
    KeySym sym = key.kind == Key::Kind::Control ? XK_Control_L : keysym_for(key.character);
    KeyCode code = XKeysymToKeycode(d, sym);
    if (code == 0) return err("no key on this keyboard layout gives that character");
    XErrorTrap trap(d);
    XTestFakeKeyEvent(d, code, press ? True : False, CurrentTime);
    // Delivered now, so the pauses between keys are real pauses.
    if (trap.failed()) return err("the key event was refused");
    return {};
  }

  XConnection conn_;
};

class XTestSource final : public KeystrokeSource {
 public:
  Result<std::unique_ptr<KeystrokeSimulator>> create() override {
    auto conn = XConnection::open("");
    if (!conn) return err("cannot open display " + display_name_for_errors(""));
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(conn->get(), &event_base, &error_base, &major, &minor))
      return err("the display has no XTEST extension");
    return std::unique_ptr<KeystrokeSimulator>(new XTestSimulator(std::move(*conn)));
  }
};

}  // namespace

std::shared_ptr<KeystrokeSource> xtest_keystroke_source() {
  return std::make_shared<XTestSource>();
}

}  // namespace tv::port::native
