// One port of a Ports: the instance a caller (a test) installed, else the
// system's, made when first asked for. A system instance that
// cannot be made (nullptr: no display, no service) is tried again next time.
// Every member may be called from any thread; none blocks beyond `make`.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace tv::port {

template <class T>
class PortSlot {
 public:
  template <class Make>
  std::shared_ptr<T> get(Make make) {
    std::lock_guard lock(mu_);
    if (!value_) value_ = make();
    return value_;
  }
  void set(std::shared_ptr<T> v) {
    std::lock_guard lock(mu_);
    value_ = std::move(v);
  }
  // Installs `v`; what was installed before (for a scoped stand-in).
  std::shared_ptr<T> exchange(std::shared_ptr<T> v) {
    std::lock_guard lock(mu_);
    return std::exchange(value_, std::move(v));
  }

 private:
  std::mutex mu_;
  std::shared_ptr<T> value_;
};

}  // namespace tv::port
