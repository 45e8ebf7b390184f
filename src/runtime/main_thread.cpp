#include "runtime/main_thread.h"

#include <mutex>

namespace tv {

namespace {
std::mutex g_mu;
std::shared_ptr<MainThreadPoster> g_poster;
}  // namespace

void set_main_thread_poster(std::shared_ptr<MainThreadPoster> poster) {
  std::lock_guard lock(g_mu);
  g_poster = std::move(poster);
}

std::shared_ptr<MainThreadPoster> main_thread_poster() {
  std::lock_guard lock(g_mu);
  return g_poster;
}

bool on_main_thread() {
  auto p = main_thread_poster();
  return p ? p->on_main_thread() : false;
}

void run_on_main(std::function<void()> fn) {
  auto p = main_thread_poster();
  if (p) {
    p->post(std::move(fn));
  } else {
    fn();
  }
}

}  // namespace tv
