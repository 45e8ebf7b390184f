/*
 * Decides what a second start does and carries its link to the handler. on_second_instance offers
 * the arguments to the facility first, which stores an accepted link and sends it to the listeners
 * as JSON. forward_deep_links is the other end, turning that JSON back into single calls.
 */
#include "shell/second_launch.h"

#include <nlohmann/json.hpp>

#include "platform/app_log.h"
#include "runtime/strict_json.h"
#include "shell/deep_links.h"

namespace tv::app {

DeepLinkFacility::DeepLinkFacility(std::vector<std::string> launch_links)
    : current_(std::move(launch_links)) {}

std::optional<std::vector<std::string>> DeepLinkFacility::current() const {
  std::lock_guard lock(mu_);
  if (current_.empty()) return std::nullopt;
  return current_;
}

void DeepLinkFacility::listen(std::function<void(const std::string&)> listener) {
  std::lock_guard lock(mu_);
  listeners_.push_back(std::move(listener));
}

void DeepLinkFacility::take_second_start(const LaunchInfo& launch) {
  // The program path plus exactly one argument.
  if (launch.args.size() != 1) return;
  auto url = parse_url(launch.args[0]);
  if (!url || url->scheme != "talvoruna") return;
  std::vector<std::function<void(const std::string&)>> listeners;
  {
    std::lock_guard lock(mu_);
    current_ = {url->text};
    // Copied so that the calls happen after the lock is released; a listener that calls current()
    // would otherwise block on the same mutex.
    listeners = listeners_;
  }
  const std::string payload = json::dump_compact(json::Json::array({url->text}));
  for (const auto& l : listeners) l(payload);
}

void on_second_instance(const LaunchInfo& launch, DeepLinkFacility& links,
                        const std::function<void()>& open_dashboard) {
  links.take_second_start(launch);
  for (const auto& a : launch.args) {
    // Delivered (or dropped) by the facility: never also the dashboard.
    if (a.size() >= 12 && a.compare(0, 12, "talvoruna://") == 0) return;
  }
  append_log_line("[app] second launch — showing the dashboard");
  if (open_dashboard) open_dashboard();
}

void forward_deep_links(std::string_view payload_json,
                        const std::function<void(const std::string&)>& handle) {
  auto parsed = json::parse_bounded(payload_json);
  if (!parsed || !parsed->is_array()) return;
  // Links are collected before the first call, so a bad element at the end still means that none
  // is handled.
  std::vector<std::string> links;
  for (const auto& v : *parsed) {
    if (!v.is_string()) return;
    auto url = parse_url(v.get<std::string>());
    if (!url) return;
    links.push_back(url->text);
  }
  for (const auto& l : links) handle(l);
}

}  // namespace tv::app
