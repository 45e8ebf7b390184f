#include "runtime/threads.h"

#include <pthread.h>

#include "runtime/panic.h"

namespace tv {

namespace {
// The whole name: the system keeps only its first 15 bytes.
thread_local std::string t_name;
}  // namespace

void set_current_thread_name(const std::string& name) {
  t_name = name;
  std::string cut = name.substr(0, 15);
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::string_view current_thread_name() { return t_name; }

}  // namespace tv
