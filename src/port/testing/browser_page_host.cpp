/*
 * Serves the page files over HTTP and carries bridge messages both ways. A page posts to
 * /__bridge/send, whose handler queues the text for the main thread; texts for a page go through
 * deliver into its outbox, which the page's open /__bridge/events stream drains. Label and page id
 * joined by "#" name the connection in both the bridge and the outbox map. Once the threads run,
 * calls on the bridge go through the runner, while HTTP handlers run on the server's threads.
 */
#include "port/testing/browser_page_host.h"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "port/local_file_server.h"
#include "port/secret_key.h"
#include "runtime/assign_or_return.h"
#include "runtime/main_thread.h"
#include "runtime/threads.h"

namespace tv::port::testing {

namespace {

constexpr const char* kCookie = "tv_page_token";

// Labels and page ids end up in connection keys and, for labels, in a script tag. With "#"
// refused, a key such as "main#k3x" splits in one way only, and without "<" or quotes a label
// cannot end the script early.
bool plain_name(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (unsigned char c : s) {
    if (!(std::isalnum(c) || c == '-' || c == '_')) return false;
  }
  return true;
}

// The main thread of the browser host: a queue of closures.
class LoopRunner final : public MainRunner {
 public:
  void post(std::function<void()> fn) override {
    {
      std::lock_guard l(mu_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == id_; }
  void run(std::stop_token st) {
    id_ = std::this_thread::get_id();
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock l(mu_);
        // Closures queued before a stop request still run: the loop returns only when it finds the
        // queue empty. The destructor relies on this for work the server's last requests leave
        // behind.
        cv_.wait(l, [&] { return !queue_.empty() || st.stop_requested(); });
        if (queue_.empty()) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      // Called with the mutex released, so the closure can post more work without deadlock.
      fn();
    }
  }
  void wake() { cv_.notify_all(); }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::function<void()>> queue_;
  std::thread::id id_;
};

// Messages waiting for one page's event stream.
struct Outbox {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> messages;
  // Set under mu when the host shuts down. The stream checks it before it drains, so messages
  // still queued then are dropped.
  bool closed = false;
};

}  // namespace

struct BrowserPageHost::Impl {
  BrowserHostOptions options;
  PageFiles files;
  std::string token = random_key_hex();
  httplib::Server server;
  int port = 0;
  // Saved recordings, answered by the desktop host's own local-file server.
  std::unique_ptr<LocalFileServer> local_files;
  std::shared_ptr<LoopRunner> runner = std::make_shared<LoopRunner>();
  std::jthread main_thread;
  std::jthread server_thread;
  std::unique_ptr<PageBridgeCore> bridge;
  std::shared_ptr<PageEvents> events;
  // Guards the map only; the contents of a box have their own mutex. Code that needs both takes
  // this one first, as the destructor does.
  std::mutex outbox_mu;
  std::map<std::string, std::shared_ptr<Outbox>> outboxes;

  // options is declared before files, so it is already filled when files is built from it.
  // Reordering the members would break that.
  explicit Impl(BrowserHostOptions o) : options(std::move(o)), files(options.files) {}

  // Only the host's own origin is answered, as the desktop host answers
  // only pages of its own page scheme. The token's cookie does not tell
  // origins apart (a cookie is sent to every port of the same host), so a
  // page of another origin in the same browser would carry it too. The
  // browser says who asks: the Host it addressed, the Origin of a page that
  // fetches or posts, and Sec-Fetch-Site for requests that carry no Origin
  // (a plain GET of another page, an image or a media file).
  bool own_origin(const httplib::Request& req) const {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    if (req.get_header_value("Host") != host) return false;
    if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host) {
      return false;
    }
    if (req.has_header("Sec-Fetch-Site")) {
      const std::string site = req.get_header_value("Sec-Fetch-Site");
      // "none": the user's own navigation, such as the test opening a page.
      if (site != "same-origin" && site != "none") return false;
    }
    return true;
  }

  // The origin is checked first, so a right token from another origin is still refused. After that
  // either the address parameter or the cookie is enough; a wrong parameter does not rule out a
  // good cookie.
  bool authorized(const httplib::Request& req) const {
    if (!own_origin(req)) return false;
    if (req.has_param("__token") && same_secret(req.get_param_value("__token"), token)) return true;
    const std::string cookies = req.get_header_value("Cookie");
    const std::string key = std::string(kCookie) + "=";
    // Looks for the name at the start of a cookie only. In "a=1; tv_page_token=ab" it is found at
    // 5 after a space, and the value runs to the next ";" or the end, giving "ab". In
    // "xtv_page_token=ab" the character before is "x", so the match is skipped. The search goes on
    // after a wrong value, because the header can hold the name more than once.
    for (std::size_t at = 0; (at = cookies.find(key, at)) != std::string::npos; at += key.size()) {
      if (at != 0 && cookies[at - 1] != ' ' && cookies[at - 1] != ';') continue;
      std::string value = cookies.substr(at + key.size());
      value = value.substr(0, value.find(';'));
      if (same_secret(value, token)) return true;
    }
    return false;
  }

  // Returns shared ownership, so the box stays alive for the caller even if the stream ends and
  // erases its map entry meanwhile.
  std::shared_ptr<Outbox> outbox(const std::string& key) {
    std::lock_guard l(outbox_mu);
    auto it = outboxes.find(key);
    return it == outboxes.end() ? nullptr : it->second;
  }

  // A text for a key without an open stream is dropped silently.
  void deliver(const std::string& key, const std::string& text) {
    if (auto box = outbox(key)) {
      {
        std::lock_guard l(box->mu);
        box->messages.push_back(text);
      }
      box->cv.notify_one();
    }
  }

  std::string bridge_for(const std::string& label) const {
    // The JSON dump turns the label into a quoted literal that can be pasted into the script.
    const std::string l = nlohmann::json(label).dump();
    // The page makes a new id on each load, so two loads of one label get separate connections.
    // Sends are chained: the first waits for the event stream to open, by which time the outbox is
    // registered, and each later one waits for the fetch before it, which keeps the order. The
    // last then swallows failures, since one rejected fetch would otherwise stop all later sends.
    const std::string transport =
        "(function () {"
        " var page = Math.random().toString(36).slice(2) + Date.now().toString(36);"
        " var q = '?label=' + encodeURIComponent(" +
        l +
        ") + '&page=' + page;"
        " var es = new EventSource('/__bridge/events' + q);"
        " var chain = new Promise(function (res) { es.addEventListener('open', res, {once: true}); "
        "});"
        " es.onmessage = function (e) { window.__TALVORUNA_INTERNAL__.deliver(e.data); };"
        " return { send: function (t) {"
        "   chain = chain.then(function () { return fetch('/__bridge/send' + q,"
        "     {method: 'POST', body: t, headers: {'Content-Type': 'text/plain'}}); })"
        "   .then(function () {}, function () {}); } };"
        "})()";
    return page_bridge_script(label, transport, local_files->base());
  }

  void routes() {
    // Runs ahead of the routes, so none of them repeats the check. Unhandled lets the request go
    // on to its route.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (authorized(req)) return httplib::Server::HandlerResponse::Unhandled;
      res.status = 403;
      res.set_content("forbidden", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    });
    server.Post("/__bridge/send", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string label = req.get_param_value("label"), page = req.get_param_value("page");
      if (!plain_name(label) || !plain_name(page)) {
        res.status = 400;
        return;
      }
      const std::string key = label + "#" + page;
      // Handled on the main thread, in arrival order (the page sends one at a time).
      auto done = std::make_shared<std::promise<void>>();
      auto fut = done->get_future();
      runner->post([this, key, body = req.body, done] {
        bridge->receive(key, body);
        done->set_value();
      });
      // Holds this request until the main thread has processed the message. The page sends its
      // next one after this answer, so messages cannot overtake each other.
      fut.wait();
      res.status = 204;
    });
    server.Get("/__bridge/events", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string label = req.get_param_value("label"), page = req.get_param_value("page");
      if (!plain_name(label) || !plain_name(page)) {
        res.status = 400;
        return;
      }
      const std::string key = label + "#" + page;
      // The outbox is registered before the bridge learns of the page, so a text sent as soon as
      // the page is added finds its box.
      auto box = std::make_shared<Outbox>();
      {
        std::lock_guard l(outbox_mu);
        outboxes[key] = box;
      }
      runner->call([this, key, label] { bridge->add_page(key, label); });
      // The provider is called repeatedly for one response; this flag makes the greeting go out
      // once. It sits behind a pointer because the lambda is not mutable.
      auto first = std::make_shared<bool>(true);
      res.set_header("Cache-Control", "no-store");
      res.set_chunked_content_provider(
          "text/event-stream",
          [box, first](size_t, httplib::DataSink& sink) {
            if (*first) {
              *first = false;
              // A line that starts with a colon is a comment in an event stream, so the page's
              // onmessage does not see it.
              const std::string hello = ": connected\n\n";
              return sink.write(hello.data(), hello.size());
            }
            std::unique_lock l(box->mu);
            // A message or a close ends the wait early; otherwise it lasts at most 500 ms and an
            // idle line is written.
            box->cv.wait_for(l, std::chrono::milliseconds(500),
                             [&] { return !box->messages.empty() || box->closed; });
            if (box->closed) return false;
            std::string out;
            // Sends everything waiting in one write: "a" and "b" become "data: a", a blank line,
            // "data: b" and a blank line. The blank line ends an event, so a message must be a
            // single line.
            while (!box->messages.empty()) {
              out += "data: " + box->messages.front() + "\n\n";
              box->messages.pop_front();
            }
            // Released before the write, so a slow connection does not hold up deliver.
            l.unlock();
            if (out.empty()) out = ": idle\n\n";  // notices a closed connection
            return sink.write(out.data(), out.size());
          },
          [this, key](bool) {
            {
              std::lock_guard l(outbox_mu);
              outboxes.erase(key);
            }
            // Posted without waiting: the closing connection needs no result from the main thread.
            runner->post([this, key] { bridge->remove_page(key); });
          });
    });
    // Matches every GET path, so it must be registered after the events route; the server takes
    // the first pattern that fits.
    server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      auto served = files.serve(req.path);
      if (!served) {
        res.status = 500;
        return;
      }
      // The first page address carries the token, but the addresses of the files that page loads
      // do not. The cookie authorizes those requests.
      if (req.has_param("__token")) {
        res.set_header("Set-Cookie",
                       std::string(kCookie) + "=" + token + "; HttpOnly; SameSite=Strict; Path=/");
      }
      std::string body = std::move(served->body);
      // Tests the path that was served, not the one requested. Without a plain label the page is
      // still served, but has no bridge.
      if (served->path == "/index.html") {
        const std::string label = req.get_param_value("__label");
        if (plain_name(label)) {
          // The bridge runs before the page's own module.
          const auto head = body.find("<head>");
          const std::string tag = "<script>" + bridge_for(label) + "</script>";
          // 6 is the length of the tag: in "<html><head>" it is found at 6, and the script goes in
          // at 12.
          if (head != std::string::npos) body.insert(head + 6, tag);
        }
      }
      res.set_header("Cache-Control", "no-store");
      res.set_content(body, served->content_type);
    });
  }
};

BrowserPageHost::BrowserPageHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The order matters. Closing the outboxes ends the event streams that the server thread would
// otherwise wait for. The main thread must outlive the server thread, because a send request
// blocks until its closure has run and ending streams post their removal there.
BrowserPageHost::~BrowserPageHost() {
  impl_->server.stop();
  {
    std::lock_guard l(impl_->outbox_mu);
    for (auto& [k, box] : impl_->outboxes) {
      std::lock_guard bl(box->mu);
      box->closed = true;
      box->cv.notify_all();
    }
  }
  if (impl_->server_thread.joinable()) impl_->server_thread.join();
  impl_->main_thread.request_stop();
  impl_->runner->wake();
  if (impl_->main_thread.joinable()) impl_->main_thread.join();
}

Result<std::unique_ptr<BrowserPageHost>> BrowserPageHost::start(BrowserHostOptions options) {
  auto impl = std::make_unique<Impl>(std::move(options));
  // The callbacks keep this plain pointer. It stays valid when the owner moves, since the Impl
  // itself stays put on the heap.
  Impl* raw = impl.get();
  impl->bridge = std::make_unique<PageBridgeCore>(
      [raw](const std::string& key, const std::string& text) { raw->deliver(key, text); },
      impl->runner);
  impl->events = impl->bridge->events();
  // Until a test sets its own handler, each operation is answered with an error, so the page gets
  // a reply instead of waiting.
  impl->bridge->set_operation_handler(
      [](const std::string&, const std::string& op, const std::string&, InvokeReply reply) {
        reply(err(op + " is not available"));
      });
  impl->routes();
  impl->port = impl->server.bind_to_any_port("127.0.0.1");
  if (impl->port <= 0) return err("cannot listen on 127.0.0.1");
  // Needs the bound port, because it is given this host's origin. It must also be in place before
  // the server thread starts, as bridge_for reads its base address. A failure up to here returns
  // with neither thread started.
  TV_ASSIGN_OR_RETURN(auto served,
                      LocalFileServer::start(impl->options.config_dir,
                                             "http://127.0.0.1:" + std::to_string(impl->port)));
  impl->local_files = std::move(served);
  impl->main_thread =
      spawn_named("page-main", [runner = impl->runner](std::stop_token st) { runner->run(st); });
  impl->server_thread =
      spawn_named("page-server", [raw](std::stop_token) { raw->server.listen_after_bind(); });
  return std::unique_ptr<BrowserPageHost>(new BrowserPageHost(std::move(impl)));
}

int BrowserPageHost::port() const { return impl_->port; }
std::shared_ptr<MainRunner> BrowserPageHost::main_runner() const { return impl_->runner; }
const std::string& BrowserPageHost::token() const { return impl_->token; }

// The label is inserted unescaped, so it has to be one that plain_name accepts.
std::string BrowserPageHost::page_url(const std::string& label) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/index.html?view=" + label +
         "&__label=" + label + "&__token=" + impl_->token;
}

void BrowserPageHost::set_invoke_handler(InvokeHandler handler) {
  // The closure borrows handler by reference, which relies on call returning only after the
  // closure has run.
  impl_->runner->call([&] { impl_->bridge->set_invoke_handler(std::move(handler)); });
}

void BrowserPageHost::set_page_event_handler(std::function<void(const PageEmitted&)> handler) {
  impl_->runner->call([&] { impl_->bridge->set_page_event_handler(std::move(handler)); });
}

std::shared_ptr<PageEvents> BrowserPageHost::page_events() { return impl_->events; }

void BrowserPageHost::drop_files(const std::string& label, const std::vector<std::string>& paths,
                                 int x, int y) {
  // The enter event carries an empty path list; the paths come with the drop. Both use the same
  // position.
  impl_->events->emit_to(
      label, HostEvents::window_event("window:drag-enter", file_drop_payload({}, x, y)));
  impl_->events->emit_to(
      label, HostEvents::window_event("window:drag-drop", file_drop_payload(paths, x, y)));
}

void BrowserPageHost::set_operation_handler(OperationHandler handler) {
  impl_->runner->call([&] { impl_->bridge->set_operation_handler(std::move(handler)); });
}

}  // namespace tv::port::testing
