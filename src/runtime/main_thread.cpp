/*
 * Turns a call from the wrong thread into a panic that names the function and the place of the
 * check. On the right thread both checks just return; otherwise they never do, since panic_at
 * aborts.
 */
#include "runtime/main_thread.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/panic.h"

namespace tv {

void assert_main_thread(const MainRunner& runner, const char* function, const char* file,
                        int line) {
  if (runner.on_main_thread()) return;
  panic_at(std::string(function) + " must be called on the main thread", file,
           static_cast<unsigned>(line));
}

void assert_on_thread(std::thread::id owner, const char* function, const char* file, int line) {
  if (std::this_thread::get_id() == owner) return;
  panic_at(std::string(function) + " must be called on its owner thread", file,
           static_cast<unsigned>(line));
}

}  // namespace tv
