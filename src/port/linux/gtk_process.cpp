// The desktop host's process operations: links to the system's handler, the
// end of the loop, and a fresh start of the same program.
#include <unistd.h>

#include <fstream>
#include <vector>

#include "port/linux/gtk_host_impl.h"
#include "runtime/main_thread.h"

namespace tv::port {

Status GtkWindowHost::open_url(const std::string& url) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string msg = error ? error->message : "cannot open";
    if (error) g_error_free(error);
    return err(msg);
  }
  return {};
}

void GtkWindowHost::exit(int code) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  // The first exit wins: a second call, even one made from on_exit itself, neither changes the
  // code nor runs the handler again.
  if (impl_->exiting) return;
  impl_->exiting = true;
  impl_->exit_code = code;
  if (impl_->on_exit) impl_->on_exit();
  gtk_main_quit();
}

void GtkWindowHost::restart() {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  // Set before exit(), which returns at once if an exit is already under way; run() reads the flag
  // after the loop, so that exit still becomes a restart.
  impl_->restarting = true;
  exit(0);
}

void GtkWindowHost::set_exit_handler(std::function<void()> handler) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  impl_->on_exit = std::move(handler);
}

void GtkWindowHost::Impl::start_afresh() {
  if (options.restart_process) options.restart_process();
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string a;
  while (std::getline(in, a, '\0')) args.push_back(a);
  // The pointers lead into the strings of args, so args must not change from here until execv.
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  // execv returns only on failure; run() then returns the exit code as usual.
  if (!args.empty()) execv("/proc/self/exe", argv.data());
}

}  // namespace tv::port
