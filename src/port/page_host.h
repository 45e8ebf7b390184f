// The pages' side of the host: the page server (the program's pages from the
// embedded table, saved recordings as local files) and the page bridge
// (commands in, events and channel messages out). Only the top-level
// document of the program's page scheme reaches the bridge. The desktop host
// serves it in port/linux/gtk_page_serving.cpp; port/testing has a fake and a
// browser host over 127.0.0.1 for page tests.
//
// Threads: the setters on the main thread before the first page loads (the
// handlers are called there); page_events() from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "port/page_bridge.h"

namespace tv::port {

// An event a page emitted (to all windows or to one label); the back-end
// sees every one of them, whatever its target.
struct PageEmitted {
  std::string event;
  std::string payload_json;  // "null" when none
  std::string source_label;
  std::optional<std::string> target_label;
};

class PageHost {
 public:
  virtual ~PageHost() = default;

  // The command handler every page command goes to (called on the main thread).
  virtual void set_invoke_handler(InvokeHandler handler) = 0;
  // Events the pages emit.
  virtual void set_page_event_handler(std::function<void(const PageEmitted&)> handler) = 0;
  // The back-end's way to the pages (any thread).
  virtual std::shared_ptr<PageEvents> page_events() = 0;
};

}  // namespace tv::port
