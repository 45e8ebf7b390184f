// A signal: parts built before or beside its owner hand their reactions in
// when they are built, and the owner raises it without knowing who listens.
// A reaction lasts as long as the connection it was handed back.
//
// Threads: any. raise() calls the reactions on the raising thread, outside
// the signal's lock, so a reaction may connect or drop connections.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tv {

// Ends its reaction when dropped (or on reset()).
class SignalConnection {
 public:
  SignalConnection() = default;
  explicit SignalConnection(std::shared_ptr<void> entry) : entry_(std::move(entry)) {}
  void reset() { entry_.reset(); }
  bool connected() const { return entry_ != nullptr; }

 private:
  std::shared_ptr<void> entry_;
};

template <class... Args>
class Signal {
 public:
  using Reaction = std::function<void(Args...)>;

  [[nodiscard]] SignalConnection connect(Reaction reaction) {
    auto entry = std::make_shared<Reaction>(std::move(reaction));
    std::lock_guard lock(mu_);
    std::erase_if(reactions_, [](const std::weak_ptr<Reaction>& w) { return w.expired(); });
    reactions_.push_back(entry);
    return SignalConnection(std::move(entry));
  }

  // Calls every connected reaction, in connection order.
  void raise(Args... args) const {
    std::vector<std::shared_ptr<Reaction>> live;
    {
      std::lock_guard lock(mu_);
      for (const auto& w : reactions_)
        if (auto r = w.lock()) live.push_back(std::move(r));
    }
    for (const auto& r : live)
      if (*r) (*r)(args...);
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::weak_ptr<Reaction>> reactions_;
};

}  // namespace tv
