/*
 * Plants awkward files for reader tests, runs a reader where it can't hang the test, and describes
 * what lies on disk afterwards. A test plants an entry, calls the reader through the forked child,
 * then compares the path's description with the one taken before.
 */
#include "support/hostile_files.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

namespace tv::testing {

namespace fs = std::filesystem;

namespace {

// `plant` is a plain function pointer and can't capture, so the size travels through this global.
// The latest hostile_files call sets it for entries returned earlier too.
std::size_t g_oversize = 0;

void plant_oversize(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  out << '[';
  std::string chunk;
  for (int i = 0; i < 4096; ++i) chunk += "0,";
  std::size_t written = 1;
  // Whole 8192-byte chunks are written until the size is passed: for 10000, `written` goes 1,
  // 8193, 16385, and the closing "0]" makes 16387 bytes.
  while (written <= g_oversize) {
    out << chunk;
    written += chunk.size();
  }
  out << "0]";
}

}  // namespace

std::string deeply_nested_json(int levels) {
  return "{\"zz\":" + std::string(static_cast<std::size_t>(levels), '[') + "0" +
         std::string(static_cast<std::size_t>(levels), ']') + "}";
}

std::vector<HostileFile> hostile_files(std::size_t oversize) {
  g_oversize = oversize;
  return {
      {"fifo",
       [](const fs::path& p) {
         if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
       },
       false},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, false},
      {"link to /dev/urandom", [](const fs::path& p) { fs::create_symlink("/dev/urandom", p); },
       false},
      {"directory", [](const fs::path& p) { fs::create_directories(p / "inside"); }, false},
      {"oversize", plant_oversize, true},
      {"deep nesting", [](const fs::path& p) { write_text(p, deeply_nested_json()); }, true},
      {"invalid UTF-8", [](const fs::path& p) { write_text(p, "[{\"text\":\"\xC3\x28\xff\"}]"); },
       true},
  };
}

bool finishes_in_child(const std::function<void()>& fn, std::chrono::milliseconds limit) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // Runs on the child's copy of memory, so variables `fn` changes stay unchanged in the parent.
    fn();
    ::_exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return false;
}

std::string describe_entry(const fs::path& path) {
  std::error_code ec;
  // Looks at the link itself: following one to /dev/zero would end in a read without end. The
  // kinds are sorted out first for the same reason, as opening a FIFO can block.
  const auto st = fs::symlink_status(path, ec);
  if (ec || !fs::exists(st)) return "missing";
  if (fs::is_symlink(st)) return "symlink -> " + fs::read_symlink(path, ec).string();
  if (fs::is_fifo(st)) return "fifo";
  if (fs::is_directory(st)) return "directory";
  return "file:" + read_text(path);
}

}  // namespace tv::testing
