// A second start of the program and the links it carries. The running
// instance receives the new start's arguments over the single-instance
// socket. The deep-link facility takes a start whose only argument is a
// link of our scheme, keeps it as the current link and tells its listeners
// ("deep-link://new-url", a JSON list of one URL); the start-up sequence's
// listener hands each link to the link handler. A start that carries no
// link at all brings the dashboard forward instead.
//
// Threads: the facility's members from any thread (its own lock guards the
// current links; listeners run on the caller's thread, outside the lock).
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/single_instance.h"

namespace tv::app {

inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

class DeepLinkFacility {
 public:
  // The links the run was started with (none: an empty list).
  explicit DeepLinkFacility(std::vector<std::string> launch_links = {});

  // The links the program was started with, or the one a later start
  // handed over; nothing when there are none.
  std::optional<std::vector<std::string>> current() const;
  // Listeners of "deep-link://new-url"; `payload_json` is a JSON list.
  void listen(std::function<void(const std::string& payload_json)> listener);
  // The facility's part of a second start: `launch` holds the arguments
  // after the program path. Exactly one, a URL of our scheme: it becomes
  // the current link and the listeners hear of it. Anything else: nothing.
  void take_second_start(const LaunchInfo& launch);

 private:
  mutable std::mutex mu_;
  std::vector<std::string> current_;
  std::vector<std::function<void(const std::string&)>> listeners_;
};

// The running instance's answer to a second start: the facility's step,
// then, unless an argument begins with "talvoruna://" (bytes, case
// matters), "[app] second launch — showing the dashboard" and
// `open_dashboard`.
void on_second_instance(const LaunchInfo& launch, DeepLinkFacility& links,
                        const std::function<void()>& open_dashboard);

// The listener of "deep-link://new-url": a JSON list of URL strings, each
// handed to `handle` in order as the URL parser writes it. Anything else
// (bad JSON, an element that is not a URL) calls nothing at all.
void forward_deep_links(std::string_view payload_json,
                        const std::function<void(const std::string& link)>& handle);

}  // namespace tv::app
