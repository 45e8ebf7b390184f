// The fake host's global shortcuts, pressed by tests by their text.
#include "port/testing/fake_window_host.h"

namespace tv::port::testing {

bool FakeWindowHost::press_shortcut(const std::string& accelerator) {
  auto it = shortcuts_.find(accelerator);
  if (it == shortcuts_.end()) return false;
  it->second();
  return true;
}

Status FakeWindowHost::register_shortcut(const std::string& accelerator,
                                         std::function<void()> on_press) {
  if (shortcuts_.count(accelerator)) return err("the shortcut " + accelerator + " is taken");
  shortcuts_[accelerator] = std::move(on_press);
  return {};
}

}  // namespace tv::port::testing
