// The X11 clipboard, owned by a thread of its own with its own connection.
//
// X11 has no clipboard store: the owner must answer every SelectionRequest
// itself for as long as it owns CLIPBOARD. The main thread sleeps between
// the simulated keys of a paste, so the owner cannot live on the main loop;
// this thread answers requests whatever the main thread does. Reads and
// writes are handed to it through a queue and answered through a promise.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "port/linux/linux_desktop.h"
#include "port/linux/x11_connection.h"
#include "runtime/assign_or_return.h"
#include "runtime/main_thread.h"
#include "runtime/text.h"
#include "runtime/threads.h"

namespace tv::port::native {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long a read waits for another application to hand over its text.
constexpr auto kReadTimeout = std::chrono::milliseconds(1000);

// Each Latin-1 byte is its own code point, so bytes from 0x80 up become two UTF-8 bytes: 0xE9
// gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
std::string latin1_to_utf8(const std::vector<unsigned char>& bytes) {
  std::string s;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return s;
}

// Characters past U+00FF and ill-formed bytes become "?".
std::string utf8_to_latin1(const std::string& s) {
  std::string out;
  // Steps by the decoded length, so the loop relies on decode_at giving at least 1 even for
  // ill-formed input.
  for (std::size_t i = 0; i < s.size();) {
    const auto d = text::decode_at(s, i);
    out += d.valid && d.code_point <= 0xFF ? static_cast<char>(d.code_point) : '?';
    i += d.length;
  }
  return out;
}

// One job for the owner thread. Destroying it unanswered breaks its promise, which submit() turns
// into an error.
struct Request {
  enum class Kind { Read, Write } kind;
  std::string text;
  std::promise<Result<std::string>> reply;
};

// Callers block in submit() while run() does the X work on thread_. A write is answered at once; a
// read of another application's text stays in reading_ until an event or the deadline ends it.
class X11Clipboard final : public Clipboard {
 public:
  explicit X11Clipboard(XConnection conn) : conn_(std::move(conn)), dpy_(conn_.get()) {
    const char* names[] = {
        "CLIPBOARD", "TARGETS", "UTF8_STRING",         "TEXT",          "text/plain;charset=utf-8",
        "TIMESTAMP", "INCR",    "TALVORUNA_CLIPBOARD", "TALVORUNA_TIME"};
    Atom atoms[std::size(names)];
    // The atoms come back in the order of names, so the indexes below must follow any change to
    // that list.
    XInternAtoms(dpy_, const_cast<char**>(names), std::size(names), False, atoms);
    clipboard_ = atoms[0];
    targets_ = atoms[1];
    utf8_ = atoms[2];
    text_ = atoms[3];
    mime_ = atoms[4];
    timestamp_ = atoms[5];
    incr_ = atoms[6];
    prop_ = atoms[7];
    time_prop_ = atoms[8];
    XSetWindowAttributes attrs{};
    // server_time() and the chunked read both wait for PropertyNotify on this window; without this
    // mask neither would see one.
    attrs.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), -10, -10, 1, 1, 0, CopyFromParent,
                            InputOnly, CopyFromParent, CWEventMask, &attrs);
    // Request sizes are in 4-byte units, and the extended size is 0 where the server lacks big
    // requests. The 1024 bytes taken off leave room for the request's header: 65535 units give
    // 262140 - 1024 = 261116 bytes.
    long max_units = XExtendedMaxRequestSize(dpy_);
    if (max_units == 0) max_units = XMaxRequestSize(dpy_);
    max_property_bytes_ = static_cast<std::size_t>(max_units) * 4 - 1024;
    XFlush(dpy_);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, since run() uses the atoms, the window and the eventfd set up above.
    thread_ = spawn_named("clipboard-owner", [this](std::stop_token st) { run(st); });
  }

  ~X11Clipboard() override {
    // The stop must be requested before the wake: the thread may be in a poll without timeout, and
    // looks at the stop token once it returns.
    thread_.request_stop();
    wake();
    thread_.join();
    ::close(wake_fd_);
    // After the join no other thread uses the connection, which conn_ closes later.
    XDestroyWindow(dpy_, window_);
  }

  Result<std::string> read_text() override { return submit(Request::Kind::Read, {}); }

  Status write_text(const std::string& text) override {
    TV_ASSIGN_OR_RETURN(auto r, submit(Request::Kind::Write, text));
    return {};
  }

 private:
  Result<std::string> submit(Request::Kind kind, std::string text) {
    auto req = std::make_unique<Request>(Request{kind, std::move(text), {}});
    // Taken before the push: once queued, the request belongs to the owner thread and may be
    // answered and freed at once.
    auto fut = req->reply.get_future();
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(req));
    }
    wake();
    try {
      return fut.get();
    } catch (const std::future_error&) {
      return err("the clipboard owner has stopped");
    }
  }

  void wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
  }

  void run(std::stop_token st) {
    owner_ = std::this_thread::get_id();
    const int xfd = ConnectionNumber(dpy_);
    while (!st.stop_requested()) {
      // Xlib may already have moved events from the socket into its own queue, where poll() cannot
      // see them, so that queue is emptied before sleeping.
      while (XPending(dpy_)) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        handle_event(ev);
      }
      // A queued request waits while a read is under way, because there is one property and one
      // set of read fields.
      if (!reading_) start_next_request();
      // Starting a request can make round trips that pull new events into Xlib's queue; sleeping
      // now would leave them unanswered.
      if (XPending(dpy_)) continue;
      int timeout_ms = -1;
      if (reading_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(read_deadline_ -
                                                                          SteadyClock::now());
        if (left.count() <= 0) {
          finish_read(err("the clipboard owner did not answer"));
          continue;
        }
        // The cast cut off the fraction, so one is added to wake past the deadline: 250.7 ms left
        // becomes 251, not 250.
        timeout_ms = static_cast<int>(left.count()) + 1;
      }
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      ::poll(fds, 2, timeout_ms);
      if (fds[1].revents & POLLIN) {
        std::uint64_t v;
        // Resets the eventfd's counter; left unread, it would make each later poll() return at
        // once.
        [[maybe_unused]] auto n = ::read(wake_fd_, &v, sizeof v);
      }
    }
    // Whatever is still queued is answered by the promises' destruction.
    std::lock_guard lock(mu_);
    queue_.clear();
    if (reading_) reading_.reset();
  }

  void start_next_request() {
    TV_ASSERT_ON_THREAD(owner_);
    std::unique_ptr<Request> req;
    {
      // The lock covers just the queue, so callers can submit while the X round trips below are
      // under way.
      std::lock_guard lock(mu_);
      if (queue_.empty()) return;
      req = std::move(queue_.front());
      queue_.pop_front();
    }
    if (req->kind == Request::Kind::Write) {
      req->reply.set_value(take_ownership(std::move(req->text)));
      return;
    }
    // While this object owns the clipboard the text is at hand, and no conversion through the
    // server is needed.
    if (owned_text_) {
      req->reply.set_value(*owned_text_);
      return;
    }
    XErrorTrap trap(dpy_);
    if (XGetSelectionOwner(dpy_, clipboard_) == None) {
      req->reply.set_value(err("the clipboard holds no text"));
      return;
    }
    // Removes what an earlier read that timed out may have left, so it is not taken for the new
    // answer.
    XDeleteProperty(dpy_, window_, prop_);
    XConvertSelection(dpy_, clipboard_, utf8_, prop_, window_, CurrentTime);
    XFlush(dpy_);
    // The promise is now kept for finish_read(), which the event handlers or the deadline in run()
    // will call.
    reading_ = std::move(req);
    read_target_ = utf8_;
    read_incr_ = false;
    read_data_.clear();
    read_deadline_ = SteadyClock::now() + kReadTimeout;
  }

  // A server timestamp, from a zero-length append to our own property.
  Time server_time() {
    XChangeProperty(dpy_, window_, time_prop_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent ev;
    for (;;) {
      // Takes only property events of this window; a SelectionRequest that arrives meanwhile stays
      // queued for run().
      XWindowEvent(dpy_, window_, PropertyChangeMask, &ev);
      if (ev.xproperty.atom == time_prop_) return ev.xproperty.time;
      handle_event(ev);
    }
  }

  Result<std::string> take_ownership(std::string text) {
    TV_ASSERT_ON_THREAD(owner_);
    XErrorTrap trap(dpy_);
    Time t = server_time();
    XSetSelectionOwner(dpy_, clipboard_, window_, t);
    // The server ignores a claim without an error when its time is too old, so asking who owns the
    // selection is the way to find out.
    if (XGetSelectionOwner(dpy_, clipboard_) != window_)
      return err("another application kept the clipboard");
    // A request arriving since the claim is still in the event queue, so it is handled only after
    // the text and its time are stored.
    owned_text_ = std::move(text);
    owned_since_ = t;
    return std::string();
  }

  void finish_read(Result<std::string> r) {
    TV_ASSERT_ON_THREAD(owner_);
    if (!reading_) return;
    reading_->reply.set_value(std::move(r));
    reading_.reset();
    read_incr_ = false;
    read_data_.clear();
  }

  std::string decode(Atom type, const std::vector<unsigned char>& bytes) {
    // Other types are passed on byte for byte, as UTF-8.
    if (type == XA_STRING) return latin1_to_utf8(bytes);
    return std::string(bytes.begin(), bytes.end());
  }

  void handle_event(const XEvent& ev) {
    TV_ASSERT_ON_THREAD(owner_);
    switch (ev.type) {
      case SelectionRequest:
        answer_request(ev.xselectionrequest);
        break;
      case SelectionClear:
        // A clear from before the present ownership is ignored: with owned_since_ at 5000, one
        // stamped 4990 leaves the text in place.
        if (ev.xselectionclear.selection == clipboard_ &&
            (ev.xselectionclear.time == CurrentTime || ev.xselectionclear.time >= owned_since_))
          owned_text_.reset();
        break;
      case SelectionNotify:
        on_selection_notify(ev.xselection);
        break;
      case PropertyNotify:
        // Deleting a chunk also raises a PropertyNotify, with another state, which must not count
        // as data. The INCR announcement itself arrives while read_incr_ is still false.
        if (reading_ && read_incr_ && ev.xproperty.window == window_ &&
            ev.xproperty.atom == prop_ && ev.xproperty.state == PropertyNewValue)
          on_incr_chunk();
        break;
      default:
        break;
    }
  }

  void on_selection_notify(const XSelectionEvent& sel) {
    // Drops an answer that comes when no read is waiting, such as after a timeout.
    if (!reading_ || sel.requestor != window_ || sel.selection != clipboard_) return;
    if (sel.property == None) {
      // The owner has no UTF-8 form: ask once more for Latin-1 text.
      if (read_target_ == utf8_) {
        // Changing the target also limits the retry to one: a second refusal goes on to the error
        // below.
        read_target_ = XA_STRING;
        XConvertSelection(dpy_, clipboard_, XA_STRING, prop_, window_, CurrentTime);
        XFlush(dpy_);
        return;
      }
      finish_read(err("the clipboard holds no text"));
      return;
    }
    XErrorTrap trap(dpy_);
    auto p = read_property(dpy_, window_, prop_, AnyPropertyType, true);
    if (!p) {
      finish_read(err("the clipboard's text could not be read"));
      return;
    }
    if (p->type == incr_) {
      // Large text comes in chunks; each new chunk is announced by a
      // PropertyNotify after we delete the previous one (done above).
      read_incr_ = true;
      read_data_.clear();
      read_deadline_ = SteadyClock::now() + kReadTimeout;
      XFlush(dpy_);
      return;
    }
    if (p->format != 8) {
      finish_read(err("the clipboard holds no text"));
      return;
    }
    finish_read(decode(p->type, p->bytes));
  }

  void on_incr_chunk() {
    XErrorTrap trap(dpy_);
    auto p = read_property(dpy_, window_, prop_, AnyPropertyType, true);
    XFlush(dpy_);
    if (!p || p->format != 8) {
      finish_read(err("the clipboard's text could not be read"));
      return;
    }
    // An empty chunk marks the end of the transfer, and its type decides how the gathered bytes
    // are decoded.
    if (p->bytes.empty()) {
      finish_read(decode(p->type, read_data_));
      return;
    }
    read_data_.insert(read_data_.end(), p->bytes.begin(), p->bytes.end());
    // The time limit holds per chunk, not for the whole text: ten chunks 300 ms apart take 3 s and
    // still succeed.
    read_deadline_ = SteadyClock::now() + kReadTimeout;
  }

  // Starts from a refusal (property None) and names the property only in the branches that stored
  // something, so unknown targets and texts over max_property_bytes_ are still answered.
  void answer_request(const XSelectionRequestEvent& req) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = req.display;
    reply.xselection.requestor = req.requestor;
    reply.xselection.selection = req.selection;
    reply.xselection.target = req.target;
    reply.xselection.time = req.time;
    reply.xselection.property = None;
    // Clients older than ICCCM 2 name no property: use the target.
    Atom property = req.property == None ? req.target : req.property;
    // The requestor's window may be gone by now; untrapped, the resulting X error would reach the
    // handler in force, and Xlib's default one ends the process.
    XErrorTrap trap(dpy_);
    if (req.selection == clipboard_ && owned_text_ && req.owner == window_ &&
        (req.time == CurrentTime || req.time >= owned_since_)) {
      const std::string& text = *owned_text_;
      if (req.target == targets_) {
        // Format 32 data is handed to Xlib as an array of long, whatever the width of long; Atom
        // has that size, and the timestamp below is copied into a long for the same reason.
        Atom list[] = {targets_, timestamp_, utf8_, text_, mime_, XA_STRING};
        XChangeProperty(dpy_, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list), std::size(list));
        reply.xselection.property = property;
      } else if (req.target == timestamp_) {
        long t = static_cast<long>(owned_since_);
        XChangeProperty(dpy_, req.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&t), 1);
        reply.xselection.property = property;
      } else if ((req.target == utf8_ || req.target == text_ || req.target == mime_) &&
                 text.size() <= max_property_bytes_) {
        Atom type = req.target == mime_ ? mime_ : utf8_;
        XChangeProperty(dpy_, req.requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
        reply.xselection.property = property;
      } else if (req.target == XA_STRING && text.size() <= max_property_bytes_) {
        // The size check on the UTF-8 text covers this form too, as a character becomes one byte
        // here and took at least one there.
        std::string latin1 = utf8_to_latin1(text);
        XChangeProperty(dpy_, req.requestor, property, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(latin1.data()),
                        static_cast<int>(latin1.size()));
        reply.xselection.property = property;
      }
    }
    // Sent after the property is written, because the requestor reads it on receiving this event.
    XSendEvent(dpy_, req.requestor, False, NoEventMask, &reply);
    XFlush(dpy_);
  }

  XConnection conn_;
  // Borrowed from conn_, and declared after it because it is initialised from it.
  Display* dpy_;
  Window window_ = None;
  Atom clipboard_, targets_, utf8_, text_, mime_, timestamp_, incr_, prop_, time_prop_;
  std::size_t max_property_bytes_ = 0;
  int wake_fd_ = -1;

  std::mutex mu_;
  // Guarded by mu_, as callers push while the owner thread pops.
  std::deque<std::unique_ptr<Request>> queue_;

  // Owned by the thread.
  std::optional<std::string> owned_text_;
  Time owned_since_ = CurrentTime;
  // Non-null exactly while a read waits for another application; the read_ fields below have
  // meaning only then.
  std::unique_ptr<Request> reading_;
  Atom read_target_ = None;
  bool read_incr_ = false;
  std::vector<unsigned char> read_data_;
  SteadyClock::time_point read_deadline_;

  // The clipboard-owner thread: the only one that touches the display.
  std::thread::id owner_;
  std::jthread thread_;  // last: stopped and joined before the members above go
};

}  // namespace

// Gives null when the display cannot be opened; an empty name means the default display.
std::shared_ptr<Clipboard> open_x11_clipboard(const std::string& display_name) {
  auto conn = XConnection::open(display_name);
  if (!conn) return nullptr;
  return std::make_shared<X11Clipboard>(std::move(*conn));
}

std::shared_ptr<Clipboard> open_x11_clipboard() { return open_x11_clipboard(""); }

}  // namespace tv::port::native
