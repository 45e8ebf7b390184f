// The fake host's process: opened links, the exit code and restarts recorded.
#include "port/testing/fake_window_host.h"

namespace tv::port::testing {

Status FakeWindowHost::open_url(const std::string& url) {
  opened_urls_.push_back(url);
  return {};
}

void FakeWindowHost::exit(int code) {
  if (exit_code_) return;
  exit_code_ = code;
  if (on_exit_) on_exit_();
}

void FakeWindowHost::restart() {
  restarted_ = true;
  exit(0);
}

}  // namespace tv::port::testing
