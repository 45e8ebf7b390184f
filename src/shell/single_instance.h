// One running instance per user. The first start takes a lock in the user's
// runtime folder and listens on a Unix socket beside it; a later start finds
// the lock taken, hands its arguments and working folder to the running
// instance over the socket and exits. The folder is private (mode 0700), the
// sender's uid is checked (SO_PEERCRED) and messages are size-capped, so no
// other user can drive the running instance.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/result.h"

namespace tv::app {

// What a start hands over: its arguments (without the program name) and the
// folder it was started in.
struct LaunchInfo {
  std::vector<std::string> args;
  std::string cwd;
};

inline constexpr std::size_t kMaxHandOverBytes = 64 * 1024;

struct SingleInstanceOptions {
  std::filesystem::path dir;       // holds the lock and the socket
  uid_t allowed_uid = ::getuid();  // the only sender accepted
  std::size_t max_bytes = kMaxHandOverBytes;
};

// The folder for the lock and socket: "com.talvoruna.desktop" in
// $XDG_RUNTIME_DIR, or a per-uid folder in the temporary folder when the
// session has no runtime folder. Created with mode 0700; refused when it is
// a symbolic link or belongs to another user.
Result<std::filesystem::path> single_instance_dir();
Status ensure_private_dir(const std::filesystem::path& dir);

class SingleInstance {
 public:
  // Called on the listener thread, once per accepted hand-over.
  using Callback = std::function<void(LaunchInfo)>;

  // Becomes the running instance (returns the listening guard), or hands
  // `self` to the running one (returns null: the caller exits 0). Fails when
  // the folder is unusable or the running instance cannot be reached.
  static Result<std::unique_ptr<SingleInstance>> acquire(const SingleInstanceOptions& options,
                                                         const LaunchInfo& self);

  // Sends one hand-over to the instance listening in `dir` and waits for its
  // acknowledgement.
  static Status hand_over(const std::filesystem::path& dir, const LaunchInfo& launch);

  // Stops the listener and removes the socket; the lock goes with the process.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts the listener thread "single-instance". Hand-overs that arrived
  // since acquire() wait in the socket's backlog until then.
  void listen(Callback callback);

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  SingleInstance(SingleInstanceOptions options, int lock_fd, int listen_fd,
                 std::filesystem::path socket_path);
  enum class ReadState { kMore, kComplete, kFailed };
  bool sender_allowed(int fd);
  ReadState read_some(int fd, std::string& message);
  void finish(int fd, const std::string& message);

  SingleInstanceOptions options_;
  int lock_fd_;
  int listen_fd_;
  int wake_fd_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  Callback callback_;
  std::jthread thread_;
};

// The JSON form of a hand-over, and its strict reader.
std::string encode_launch(const LaunchInfo& launch);
Result<LaunchInfo> decode_launch(std::string_view text);

}  // namespace tv::app
