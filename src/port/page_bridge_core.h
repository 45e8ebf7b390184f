// The part of the page bridge every host shares: it reads the messages a
// page sends, passes commands to the invoke handler, checks framework
// operations against the page grant, keeps each page's event subscriptions,
// and turns replies, events and channel messages into messages for pages.
// The host only moves text: page -> receive(), deliver() -> page.
//
// Threads: receive(), add_page() and remove_page() on the main thread;
// deliver is called on the main thread; events() may be used from any
// thread (delivery is posted to the main thread, in order).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "port/host_windows.h"
#include "port/page_bridge.h"
#include "port/page_host.h"
#include "port/process_control.h"
#include "runtime/main_thread.h"

namespace tv::port {

// A framework operation that passed the grant check: the calling window's
// label, the operation ("window:outer_position") and its argument object as
// JSON text. Answers with the JSON text of the value or a sentence.
using OperationHandler = std::function<void(const std::string& label, const std::string& op,
                                            const std::string& args_json, InvokeReply reply)>;

class PageBridgeCore {
 public:
  // Sends one message (JSON text) to one page.
  using Deliver = std::function<void(const std::string& page_key, const std::string& message)>;

  // Answers and events reach the pages on `main`'s thread.
  PageBridgeCore(Deliver deliver, std::shared_ptr<MainRunner> main);
  ~PageBridgeCore();
  PageBridgeCore(const PageBridgeCore&) = delete;
  PageBridgeCore& operator=(const PageBridgeCore&) = delete;

  void set_invoke_handler(InvokeHandler handler);
  void set_page_event_handler(std::function<void(const PageEmitted&)> handler);
  void set_operation_handler(OperationHandler handler);

  // A page (one document) of a window; a window has one page in the desktop
  // host, so its key is the label there.
  void add_page(const std::string& page_key, const std::string& label);
  // The page is gone (reloaded or its window closed): its subscriptions end.
  void remove_page(const std::string& page_key);

  // One message from a page. The host has checked its origin already.
  void receive(const std::string& page_key, const std::string& message);

  std::shared_ptr<PageEvents> events();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The framework operations that any host can answer on behalf of a page:
// window queries and actions, application facts, process, links. Answers
// "{op} is not available" for operations it does not serve.
void handle_host_operation(Windows& windows, WindowLayout& layout, Monitors& monitors,
                           ProcessControl& process, const std::string& label, const std::string& op,
                           const std::string& args_json, const InvokeReply& reply);

// The payload of a window's file drag notices: {"paths": [...], "position":
// {"x", "y"}}. Paths are file names in any bytes the system allows; bytes
// that are not UTF-8 are replaced, so the payload is always valid JSON.
std::string file_drop_payload(const std::vector<std::string>& paths, int x, int y);

// The script a page gets before its own scripts: it defines
// window.__TALVORUNA__ (invoke, op, listen, emit, emitTo, Channel,
// convertFileSrc) over `transport_js`, an expression of an object with
// `send(text)` that carries one message to the host; the host answers by
// calling window.__TALVORUNA_INTERNAL__.deliver(text).
std::string page_bridge_script(const std::string& label, const std::string& transport_js,
                               const std::string& file_base);

}  // namespace tv::port
