// The clipboard of a Wayland seat through the compositor's data-control
// protocol, which works while none of the program's windows has the focus.
// One thread ("wl-clipboard") owns the connection: it answers other
// applications' reads of our text while the caller's thread sleeps between
// simulated keys, and every request is handed to it.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "port/linux/linux_desktop.h"
#include "port/linux/wayland_connection.h"
#include "runtime/threads.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace tv::port::native {

namespace {

// How long a read waits for the owner of the clipboard to write its text.
constexpr int kDataControlReadMs = 1000;

const char* const kTextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT",
                                  "STRING"};

// Writes all of `text` to `fd` and closes it; the reader's pace, not ours.
void write_all_and_close(int fd, std::string text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

class DataControlClipboard final : public Clipboard {
 public:
  static std::shared_ptr<DataControlClipboard> open(const std::string& display_name) {
    auto conn = WaylandConnection::open(display_name);
    if (!conn) return nullptr;
    auto* manager = static_cast<zwlr_data_control_manager_v1*>(
        conn->bind("zwlr_data_control_manager_v1", &zwlr_data_control_manager_v1_interface, 1));
    if (!manager) return nullptr;
    std::shared_ptr<DataControlClipboard> cb(new DataControlClipboard());
    cb->conn_ = std::move(conn);
    cb->manager_ = manager;
    cb->device_ = zwlr_data_control_manager_v1_get_data_device(manager, cb->conn_->seat());
    static const zwlr_data_control_device_v1_listener kDeviceListener = {
        &DataControlClipboard::on_data_offer, &DataControlClipboard::on_selection,
        &DataControlClipboard::on_finished, &DataControlClipboard::on_primary_selection};
    zwlr_data_control_device_v1_add_listener(cb->device_, &kDeviceListener, cb.get());
    // The current selection comes with the device.
    if (wl_display_roundtrip(cb->conn_->display()) < 0) return nullptr;
    cb->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cb->wake_fd_ < 0) return nullptr;
    cb->thread_ = std::thread([raw = cb.get()] { raw->run(); });
    return cb;
  }

  ~DataControlClipboard() override {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    for (auto& entry : offers_) zwlr_data_control_offer_v1_destroy(entry.first);
    if (source_) zwlr_data_control_source_v1_destroy(source_);
    if (device_) zwlr_data_control_device_v1_destroy(device_);
    if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  Result<std::string> read_text() override {
    // The receive is asked on the connection's thread; the text is read
    // here, so our own text can be answered there meanwhile.
    auto fd = on_thread<Result<int>>([this]() -> Result<int> {
      if (!selection_) return err("the clipboard is empty");
      const auto& types = offers_[selection_];
      const char* chosen = nullptr;
      for (const char* t : kTextTypes)
        if (types.count(t)) {
          chosen = t;
          break;
        }
      if (!chosen) return err("the clipboard holds no text");
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) return err("no pipe for the clipboard");
      zwlr_data_control_offer_v1_receive(selection_, chosen, fds[1]);
      ::close(fds[1]);
      wl_display_flush(conn_->display());
      return fds[0];
    });
    if (!fd) return std::move(fd).take_error();
    std::string text;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kDataControlReadMs);
    char buf[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) {
        ::close(*fd);
        return err("the clipboard's owner did not answer");
      }
      pollfd p{*fd, POLLIN, 0};
      const int r = poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) continue;
      const ssize_t n = ::read(*fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(*fd);
    return text;
  }

  Status write_text(const std::string& text) override {
    return on_thread<Status>([this, text]() -> Status {
      if (source_) zwlr_data_control_source_v1_destroy(source_);
      source_ = zwlr_data_control_manager_v1_create_data_source(manager_);
      static const zwlr_data_control_source_v1_listener kSourceListener = {
          &DataControlClipboard::on_send, &DataControlClipboard::on_cancelled};
      zwlr_data_control_source_v1_add_listener(source_, &kSourceListener, this);
      for (const char* t : kTextTypes) zwlr_data_control_source_v1_offer(source_, t);
      text_ = text;
      zwlr_data_control_device_v1_set_selection(device_, source_);
      // Taken by the compositor before the caller goes on (to a paste).
      if (wl_display_roundtrip(conn_->display()) < 0)
        return err("the compositor connection was lost");
      return {};
    });
  }

 private:
  DataControlClipboard() = default;

  template <class R>
  R on_thread(std::function<R()> fn) {
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto answer = task->get_future();
    {
      std::lock_guard lock(mu_);
      if (stopping_ || failed_) return err("the clipboard connection is closed");
      tasks_.push_back([task] { (*task)(); });
    }
    wake();
    return answer.get();
  }

  void wake() {
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
  }

  void run() {
    set_current_thread_name("wl-clipboard");
    wl_display* d = conn_->display();
    for (;;) {
      std::deque<std::function<void()>> tasks;
      {
        std::lock_guard lock(mu_);
        if (stopping_) break;
        tasks.swap(tasks_);
      }
      for (auto& t : tasks) t();
      while (wl_display_prepare_read(d) != 0) wl_display_dispatch_pending(d);
      wl_display_flush(d);
      pollfd fds[2] = {{wl_display_get_fd(d), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      const int r = poll(fds, 2, -1);
      if (r > 0 && (fds[0].revents & POLLIN)) {
        wl_display_read_events(d);
      } else {
        wl_display_cancel_read(d);
      }
      if (fds[1].revents & POLLIN) {
        std::uint64_t n;
        (void)!::read(wake_fd_, &n, sizeof n);
      }
      if (wl_display_dispatch_pending(d) < 0 || (fds[0].revents & (POLLHUP | POLLERR))) {
        fail_all();
        break;
      }
    }
  }

  // The connection is gone: every waiting request ends with an error.
  void fail_all() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mu_);
      failed_ = true;
      tasks.swap(tasks_);
    }
    // A task's packaged answer is made by running it; the connection is
    // dead, so its requests go nowhere and it answers with the failure.
    for (auto& t : tasks) t();
  }

  static void on_data_offer(void* data, zwlr_data_control_device_v1*,
                            zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<DataControlClipboard*>(data);
    static const zwlr_data_control_offer_v1_listener kOfferListener = {
        &DataControlClipboard::on_offer};
    self->offers_[offer];
    zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, self);
  }
  static void on_offer(void* data, zwlr_data_control_offer_v1* offer, const char* mime) {
    static_cast<DataControlClipboard*>(data)->offers_[offer].insert(mime);
  }
  void drop_offer(zwlr_data_control_offer_v1* offer) {
    if (!offer) return;
    offers_.erase(offer);
    zwlr_data_control_offer_v1_destroy(offer);
  }
  static void on_selection(void* data, zwlr_data_control_device_v1*,
                           zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<DataControlClipboard*>(data);
    if (self->selection_ != offer) self->drop_offer(self->selection_);
    self->selection_ = offer;
  }
  static void on_primary_selection(void* data, zwlr_data_control_device_v1*,
                                   zwlr_data_control_offer_v1* offer) {
    // Only the clipboard is used; the primary selection's offer is let go.
    auto* self = static_cast<DataControlClipboard*>(data);
    if (offer != self->selection_) self->drop_offer(offer);
  }
  static void on_finished(void* data, zwlr_data_control_device_v1*) {
    auto* self = static_cast<DataControlClipboard*>(data);
    std::lock_guard lock(self->mu_);
    self->failed_ = true;
  }
  static void on_send(void* data, zwlr_data_control_source_v1*, const char*, int fd) {
    auto* self = static_cast<DataControlClipboard*>(data);
    // A reader that reads slowly never holds up this thread.
    std::thread([fd, text = self->text_] {
      set_current_thread_name("wl-clipboard-send");
      write_all_and_close(fd, text);
    }).detach();
  }
  static void on_cancelled(void* data, zwlr_data_control_source_v1* source) {
    auto* self = static_cast<DataControlClipboard*>(data);
    if (self->source_ == source) self->source_ = nullptr;
    zwlr_data_control_source_v1_destroy(source);
  }

  std::unique_ptr<WaylandConnection> conn_;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  zwlr_data_control_source_v1* source_ = nullptr;
  std::string text_;
  // Every live offer with its types; the connection's thread's alone.
  std::map<zwlr_data_control_offer_v1*, std::set<std::string>> offers_;
  zwlr_data_control_offer_v1* selection_ = nullptr;
  int wake_fd_ = -1;
  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  bool failed_ = false;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<Clipboard> open_wayland_data_control_clipboard(const std::string& display_name) {
  return DataControlClipboard::open(display_name);
}

}  // namespace tv::port::native
