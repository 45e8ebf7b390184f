#include "runtime/main_thread.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "runtime/panic.h"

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

void assert_main_thread(const char* function, const char* file, int line) {
  auto p = main_thread_poster();
  if (!p || p->on_main_thread()) return;
  panic_at(std::string(function) + " must be called on the main thread", file,
           static_cast<unsigned>(line));
}

void assert_on_thread(std::thread::id owner, const char* function, const char* file, int line) {
  if (std::this_thread::get_id() == owner) return;
  panic_at(std::string(function) + " must be called on its owner thread", file,
           static_cast<unsigned>(line));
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
