// The program's start-up shell on a window-less loop, for the sign-in test
// with two real processes: the first start becomes the running instance
// (the real single-instance socket in the folder given first), runs the
// start-up sequence, asks for a browser sign-in and prints the sign-in page
// address; a later start hands its arguments over and exits 0. Every event
// meant for the pages is appended to the events file as "name payload".
//
// Arguments: the single-instance folder, the events file, then the start's
// own arguments (a link, or nothing). The first start runs until killed.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>

#include "account/sign_in.h"
#include "account/token_store.h"
#include "app/program.h"
#include "config/app_folders.h"
#include "config/settings_store.h"
#include "port/linux/linux_desktop.h"
#include "runtime/main_thread.h"
#include "shell/startup_shell.h"
#include "support/desktop_ports.h"
#include "support/process_defaults.h"
#include "support/test_program.h"

namespace {

using namespace tv::app;

class QueueLoop final : public tv::MainRunner, public std::enable_shared_from_this<QueueLoop> {
 public:
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
    cv_.notify_one();
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  int run() {
    main_ = std::this_thread::get_id();
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !queue_.empty() || code_; });
        if (queue_.empty()) return *code_;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }
  void quit(int code) {
    std::lock_guard lock(mu_);
    code_ = code;
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> code_;
  std::thread::id main_ = std::this_thread::get_id();
};

class HeadlessHost final : public AppHost {
 public:
  explicit HeadlessHost(std::shared_ptr<QueueLoop> loop) : loop_(std::move(loop)) {}
  tv::Status build(const AppContext&) override { return {}; }
  void set_invoke_handler(tv::port::InvokeHandler) override {}
  int run(std::function<void()> ready) override {
    loop_->post(std::move(ready));
    return loop_->run();
  }
  void quit(int code) override { loop_->quit(code); }

 private:
  std::shared_ptr<QueueLoop> loop_;
};

}  // namespace

int main(int argc, char** argv) {
  tv::test::install_process_defaults();
  if (argc < 3) {
    std::fprintf(stderr, "usage: sign_in_instance <folder> <events file> [args...]\n");
    return 2;
  }
  const std::string events_file = argv[2];
  std::vector<std::string> args = {"talvoruna"};
  for (int i = 3; i < argc; ++i) args.emplace_back(argv[i]);

  // The folders $XDG_CONFIG_HOME and $XDG_DATA_HOME name, as the program's.
  const tv::AppFolders folders = tv::app_folders_from(*tv::port::system_known_folders());
  tv::testing::TestProgram program(folders, tv::testing::system_ports());
  // This thread runs the instance's loop.
  auto loop = std::make_shared<QueueLoop>();
  program.main = loop;
  auto settings = program.settings;
  auto sign_ins = program.sign_ins;

  auto events_mu = std::make_shared<std::mutex>();
  StartupShell::Parts sp = program.startup_parts();
  sp.launch_links = launch_links_in(args);
  sp.notify = nullptr;  // no desktop notifications from a test instance
  sp.emit = [events_file, events_mu](const tv::port::EventMessage& m) {
    std::lock_guard lock(*events_mu);
    std::ofstream(events_file, std::ios::app) << m.event() << " " << m.payload_json() << "\n";
  };
  auto shell = program.build_startup(std::move(sp));

  ProgramParts parts;
  program.fill_run_parts(parts);
  parts.single_instance_dir = std::filesystem::path(argv[1]);
  parts.make_host = [loop] { return std::make_unique<HeadlessHost>(loop); };
  parts.build_app_context = [] { return tv::Result<AppContext>(AppContext{}); };
  parts.startup = [shell, sign_ins, settings](const std::function<void()>& start_subsystems) {
    start_subsystems();
    shell->sequence().run();
    std::printf("sign-in page %s\n", tv::begin_sign_in(*settings, *sign_ins).c_str());
    std::fflush(stdout);
  };
  parts.on_second_instance = [shell](LaunchInfo launch) { shell->on_second_instance(launch); };
  return run_program(args, std::move(parts));
}
