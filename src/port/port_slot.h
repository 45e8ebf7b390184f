// One port of a Ports: the instance a caller (a test) installed, else the
// system's, made when first asked for. A system instance that
// cannot be made (nullptr: no display, no service) is tried again next time.
// Every member may be called from any thread; none blocks beyond `make`.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace tv::port {

template <class T>
class PortSlot {
 public:
  // An empty `make` has no system instance to give.
  std::shared_ptr<T> get(const std::function<std::shared_ptr<T>()>& make) {
    std::lock_guard lock(mu_);
    if (!value_ && make) value_ = make();
    return value_;
  }
  void set(std::shared_ptr<T> v) {
    std::lock_guard lock(mu_);
    value_ = std::move(v);
  }

 private:
  std::mutex mu_;
  std::shared_ptr<T> value_;
};

}  // namespace tv::port
