/*
 * Drives the single-instance guard from both ends: the test process acquires the lock and listens,
 * while child processes, raw sockets or direct calls play the later start. What the listener
 * accepts is collected under a mutex, and what it refuses is read back from the log. Each test
 * works in its own temporary folder, so a running copy of the program is not disturbed. Several
 * tests end with a good hand-over, which shows that the listener outlived the bad input before it.
 */
#include "shell/single_instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <atomic>
#include <thread>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/app_log.h"
#include "support/hostile_files.h"
#include "support/sanitizer_time.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"
#include "support/x_session.h"

extern char** environ;

namespace tv::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Runs a program with arguments in `cwd`; returns its exit status.
int run_child(const std::vector<std::string>& argv, const fs::path& cwd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child starts in `cwd` without this process changing its own folder, which all its threads
  // share.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  // The pointers borrow from `argv`, which outlives the spawn call; the cast is needed only
  // because the call takes non-const strings.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // -1 lies outside the exit codes 0 to 255, so a failed spawn or a child killed by a signal
  // cannot pass for a real exit status.
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Collects hand-overs across threads: the listener thread adds, the test thread waits. A wait that
// times out returns what has arrived so far instead of failing, so callers check the size
// themselves.
class Received {
 public:
  void add(LaunchInfo l) {
    std::lock_guard lock(mu_);
    got_.push_back(std::move(l));
    cv_.notify_all();
  }
  // The server answers (or hangs up on) a sender only after handling it, so
  // a refused sender's call has settled once send_raw returns: no need to wait.
  std::vector<LaunchInfo> wait_for(std::size_t n,
                                   std::chrono::seconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<LaunchInfo> got_;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  // The run folder is only named here, not created, so that acquire() has to make it.
  SingleInstanceTest() : folders_(tmp_ / "roaming", tmp_ / "local") { options_.dir = tmp_ / "run"; }
  std::string log() { return testing::read_text(folders_.log_file()); }

  // Connects to the running instance as a raw client and sends `bytes`.
  std::string send_raw(const fs::path& socket, const std::string& bytes) {
    // Returns the listener's one answer byte as text, or an empty string when it hangs up without
    // answering.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::size_t off = 0;
    while (off < bytes.size()) {
      // The listener may hang up before everything is sent, as it does with a stranger.
      // MSG_NOSIGNAL turns that into an error that ends the loop, where SIGPIPE would kill the
      // test process.
      ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // The half-close above marks the end of the message. Without it the listener would keep
    // waiting for more until its 3-second deadline, and no answer would come.
    char c = 0;
    ssize_t n = ::recv(fd, &c, 1, 0);
    ::close(fd);
    return n == 1 ? std::string(1, c) : std::string();
  }

  // Declared before the folders because they are built from its paths, and members are constructed
  // in declaration order.
  testing::TempDir tmp_;
  ::tv::testing::TestFolders folders_;
  SingleInstanceOptions options_;
};

TEST_F(SingleInstanceTest, SecondProcessHandsItsLinkToTheFirstAndExitsZero) {
  auto first = SingleInstance::acquire(options_, {});
  ASSERT_TRUE(first.ok()) << first.error();
  // A successful result may still hold null, which means the launch was handed to another
  // instance, so both are checked.
  ASSERT_TRUE(*first);
  Received received;
  (*first)->listen([&](LaunchInfo l) { received.add(std::move(l)); });

  struct stat st {};
  ASSERT_EQ(::stat(options_.dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  fs::create_directories(tmp_ / "elsewhere");
  const std::string tool = std::string(TALVORUNA_BINARY_DIR) + "/tests/second_launch";
  EXPECT_EQ(run_child({tool, options_.dir.string(), "talvoruna://open?page=history&id=a1"},
                      tmp_ / "elsewhere"),
            0);
  EXPECT_EQ(run_child({tool, options_.dir.string()}, tmp_.path()), 0);
  // The children ran one after the other, each waited for until it exited, so the order received
  // is the order launched.
  auto got = received.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].args, std::vector<std::string>{"talvoruna://open?page=history&id=a1"});
  // The temporary folder may itself be reached through a link, so the expected path is resolved
  // first.
  EXPECT_EQ(fs::path(got[0].cwd), fs::canonical(tmp_ / "elsewhere"));
  EXPECT_TRUE(got[1].args.empty());
}

TEST_F(SingleInstanceTest, SenderOfAnotherUserIsRefusedAndLogged) {
  options_.allowed_uid = ::getuid() + 1;  // so this process counts as a stranger
  auto first = SingleInstance::acquire(options_, {});
  ASSERT_TRUE(first.ok() && *first);
  Received received;
  (*first)->listen([&](LaunchInfo l) { received.add(std::move(l)); });
  // The message is well formed; the uid is checked right after the connection is accepted, before
  // any of it is read.
  EXPECT_EQ(send_raw((*first)->socket_path(), encode_launch({{"talvoruna://ask"}, "/"})), "");
  EXPECT_TRUE(received.wait_for(1, std::chrono::seconds(0)).empty());
  EXPECT_THAT(log(), HasSubstr("[app] second launch refused: sender uid " +
                               std::to_string(::getuid()) + " is not this user's"));
}

TEST_F(SingleInstanceTest, OversizedOrUnreadableMessagesAreRefused) {
  // Lowered from 64 KiB so that the 2000-character argument below is enough to pass the cap.
  options_.max_bytes = 1024;
  auto first = SingleInstance::acquire(options_, {});
  ASSERT_TRUE(first.ok() && *first);
  Received received;
  (*first)->listen([&](LaunchInfo l) { received.add(std::move(l)); });

  LaunchInfo big{{std::string(2000, 'a')}, "/"};
  EXPECT_EQ(send_raw((*first)->socket_path(), encode_launch(big)), "");
  // Valid to a lenient reader, which would let one of the two lists win; the strict one refuses
  // the message.
  EXPECT_EQ(send_raw((*first)->socket_path(), R"({"args":["a"],"args":["b"],"cwd":"/"})"), "");
  // This one parses as JSON and fails later, in decode_launch(), which accepts only strings as
  // arguments.
  EXPECT_EQ(send_raw((*first)->socket_path(), R"({"args":[1],"cwd":"/"})"), "");
  // The listener still serves a good one afterwards.
  EXPECT_EQ(send_raw((*first)->socket_path(), encode_launch({{"x"}, "/w"})), "k");
  auto got = received.wait_for(1);
  // Exactly one: each refused sender was dealt with before send_raw returned, so a wrongly
  // accepted message would already be counted here.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, std::vector<std::string>{"x"});
  auto text = log();
  EXPECT_THAT(text, HasSubstr("[app] second launch refused: message over 1024 bytes"));
  EXPECT_THAT(text, HasSubstr("[app] second launch refused: unreadable message (duplicate key"));
  EXPECT_THAT(text, HasSubstr("unreadable message (an argument is not a string)"));
}

// A message nested thousands of levels deep (still under the size cap) is
// refused by the nesting limit instead of overflowing the stack.
TEST_F(SingleInstanceTest, DeeplyNestedMessageIsRefusedAndTheListenerLives) {
  auto first = SingleInstance::acquire(options_, {});
  ASSERT_TRUE(first.ok() && *first);
  Received received;
  (*first)->listen([&](LaunchInfo l) { received.add(std::move(l)); });
  const std::string deep =
      R"({"args":)" + std::string(30000, '[') + std::string(30000, ']') + R"(,"cwd":"/"})";
  // The text is 8 + 60000 + 11 = 60019 bytes against a cap of 65536, so a refusal must come from
  // the nesting and not from the size.
  ASSERT_LT(deep.size(), kMaxHandOverBytes);
  EXPECT_EQ(send_raw((*first)->socket_path(), deep), "");
  EXPECT_EQ(send_raw((*first)->socket_path(), encode_launch({{"x"}, "/w"})), "k");
  EXPECT_EQ(received.wait_for(1).size(), 1u);
  EXPECT_THAT(log(), HasSubstr("[app] second launch refused: unreadable message (nesting deeper "
                               "than 64 levels)"));
}

// One sender dripping a byte every 1.5 s and 200 that never send anything
// do not hold up a real second start: it hands over in its normal time.
TEST_F(SingleInstanceTest, SlowAndIdleConnectionsNeverDelayASecondStart) {
  auto first = SingleInstance::acquire(options_, {});
  ASSERT_TRUE(first.ok() && *first);
  Received received;
  (*first)->listen([&](LaunchInfo l) { received.add(std::move(l)); });
  // Opens a connection and sends nothing; the caller owns the descriptor and closes it.
  const auto connect_one = [&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (*first)->socket_path().c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  };
  const std::string tool = std::string(TALVORUNA_BINARY_DIR) + "/tests/second_launch";
  // A hand-over's normal time on this machine (a sanitizer build starts
  // slowly), measured before the crowd arrives.
  const auto timed_hand_over = [&] {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_child({tool, options_.dir.string(), "talvoruna://auth"}, tmp_.path()), 0);
    return std::chrono::steady_clock::now() - start;
  };
  // This measuring run is a real hand-over too, and counts as the first of the four expected at
  // the end.
  const auto normal = timed_hand_over();
  std::atomic<bool> stop{false};
  std::thread dripper([&] {
    const int fd = connect_one();
    // The text is about 27 bytes, so at 1.5 s each it would take some 40 s. The 3-second deadline
    // covers the whole message and is not renewed by each byte, so this sender never completes.
    const std::string text = encode_launch({{"drip"}, "/"});
    for (char c : text) {
      if (stop) break;
      if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
      // Pauses between bytes but ends early once `stop` is set, so the join below is not held up.
      testing::wait_until([&] { return stop.load(); }, std::chrono::milliseconds(1500),
                          std::chrono::milliseconds(100));
    }
    ::close(fd);
  });
  std::vector<int> idle;
  // Connecting blocks while the backlog of 16 is full, so this loop gets through only as the
  // listener accepts. When 32 connections are already open, the one held longest gives way to the
  // next.
  for (int i = 0; i < 200; ++i) idle.push_back(connect_one());

  // Served one after another, the crowd would hold each start for seconds
  // (every connection's deadline in turn).
  for (int round = 0; round < 3; ++round)
    EXPECT_LT(timed_hand_over(), normal + testing::stretched(std::chrono::milliseconds(1000)))
        << round;
  // One measuring run plus three rounds; neither the dripper nor the idle connections add to it.
  EXPECT_EQ(received.wait_for(4).size(), 4u);
  stop = true;
  dripper.join();
  for (int fd : idle) ::close(fd);
}

TEST_F(SingleInstanceTest, StaleSocketOfADeadInstanceIsTakenOver) {
  // The socket below is bound by hand, without acquire(), so its folder has to exist first.
  ASSERT_TRUE(ensure_private_dir(options_.dir).ok());
  {
    // A socket file nobody listens on, as a crashed instance leaves it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (options_.dir / "instance.sock").c_str());
    // Closing a Unix socket leaves its file behind. Nobody holds the lock, so the next start gets
    // it and removes this file before binding its own; otherwise the bind would fail because the
    // address is in use.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  const std::string tool = std::string(TALVORUNA_BINARY_DIR) + "/tests/second_launch";
  EXPECT_EQ(run_child({tool, options_.dir.string()}, tmp_.path()),
            3);  // became the running instance
  // The child's lock went with its process, so this process can take it now.
  auto first = SingleInstance::acquire(options_, {});
  ASSERT_TRUE(first.ok() && *first) << (first.ok() ? "" : first.error());
  Received received;
  (*first)->listen([&](LaunchInfo l) { received.add(std::move(l)); });
  EXPECT_EQ(run_child({tool, options_.dir.string(), "talvoruna://auth"}, tmp_.path()), 0);
  EXPECT_EQ(received.wait_for(1).size(), 1u);
}

TEST_F(SingleInstanceTest, FolderMustBePrivateAndOurs) {
  fs::create_directories(options_.dir);
  ::chmod(options_.dir.c_str(), 0755);
  // A folder that is ours but too open is tightened, not refused: 0755 has group and other bits
  // set, so it is changed to 0700.
  ASSERT_TRUE(ensure_private_dir(options_.dir).ok());
  struct stat st {};
  ASSERT_EQ(::stat(options_.dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link in the folder's place is set aside, never followed.
  fs::create_directory_symlink(options_.dir, tmp_ / "link");
  auto r = ensure_private_dir(tmp_ / "link");
  ASSERT_TRUE(r.ok()) << r.error();
  // Looks at the entry itself. A check that follows links would also pass if the link were still
  // in place.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(tmp_ / "link")));
  ASSERT_EQ(::stat((tmp_ / "link").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// What someone planted in the runtime folder, or in its place, never stops
// the start: it is set aside (kept, never followed or written through) and
// the instance takes the lock, listens and serves a second start.
TEST_F(SingleInstanceTest, PlantedEntriesAreSetAsideAndTheInstanceStarts) {
  // `plant` is a plain function pointer, so the lambdas given to it can capture nothing and
  // receive their paths as arguments.
  struct Case {
    const char* name;
    const char* planted;  // in the folder, or "" for the folder itself
    void (*plant)(const fs::path& at, const fs::path& victim);
  };
  const auto folder_with_a_file = [](const fs::path& at, const fs::path&) {
    fs::create_directories(at);
    testing::write_text(at / "inside", "kept");
  };
  const Case cases[] = {
      {"socket name a folder", "instance.sock", folder_with_a_file},
      {"lock a link", "instance.lock",
       [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim, at); }},
      {"lock a dangling link", "instance.lock",
       [](const fs::path& at, const fs::path& victim) {
         // Creating the lock through this link would make the missing target. The lock is opened
         // with O_NOFOLLOW, which fails on a link whether or not its target exists.
         fs::create_symlink(victim.string() + ".missing", at);
       }},
      {"lock a folder", "instance.lock", folder_with_a_file},
      {"folder a link", "",
       [](const fs::path& at, const fs::path& victim) {
         fs::create_directories(victim.parent_path() / "elsewhere");
         fs::create_directory_symlink(victim.parent_path() / "elsewhere", at);
       }},
      {"folder a file", "",
       [](const fs::path& at, const fs::path&) { testing::write_text(at, "a file"); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder of its own for each case keeps entries set aside by one case out of the next one's
    // listing.
    const fs::path base = tmp_ / ("case-" + std::to_string(++n));
    fs::create_directories(base);
    const fs::path victim = base / "victim";
    testing::write_text(victim, "precious");
    SingleInstanceOptions options;
    options.dir = base / "run";
    const std::string planted = *c.planted ? c.planted : "run";
    const fs::path at = *c.planted ? options.dir / c.planted : options.dir;
    // An entry inside the folder needs the folder first; when the folder itself is replaced, its
    // name must still be free for the plant.
    if (*c.planted) {
      ASSERT_TRUE(ensure_private_dir(options.dir).ok());
    }
    c.plant(at, victim);
    // Taken before acquire(), which moves the entry away from this path.
    const std::string before = testing::describe_entry(at);

    auto first = SingleInstance::acquire(options, {});
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(*first);
    Received received;
    (*first)->listen([&](LaunchInfo l) { received.add(std::move(l)); });
    // Succeeds only once the acknowledgement is read, and that is sent after the callback has run,
    // so the wait below finds the launch already there.
    EXPECT_TRUE(SingleInstance::hand_over(options.dir, {{"talvoruna://auth"}, "/"}).ok());
    EXPECT_EQ(received.wait_for(1).size(), 1u);

    EXPECT_EQ(testing::read_text(victim), "precious");
    // The lock must land in the fresh folder and not in the one the planted link points to.
    EXPECT_FALSE(fs::exists(base / "elsewhere" / "instance.lock"));
    // The planted entry is beside its name, as it was.
    std::vector<std::string> aside;
    // Matched by prefix because the rest of the name holds the time of the move.
    for (const auto& e : fs::directory_iterator(at.parent_path()))
      if (e.path().filename().string().rfind(planted + ".aside-", 0) == 0)
        aside.push_back(testing::describe_entry(e.path()));
    // Comparing whole lists also proves that exactly one entry was set aside.
    EXPECT_EQ(aside, std::vector<std::string>{before});
  }
  EXPECT_THAT(log(),
              HasSubstr("[app] instance.lock was not ours; set aside as instance.lock.aside-"));
}

TEST(LaunchMessage, RoundTrips) {
  // The second argument has letters outside ASCII, which must survive the trip through JSON
  // unchanged.
  LaunchInfo l{{"talvoruna://start?mode=meeting", "ünï"}, "/home/u"};
  auto back = decode_launch(encode_launch(l));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->args, l.args);
  EXPECT_EQ(back->cwd, l.cwd);
  // An empty argument list is fine by itself; this message fails because it has no working folder.
  EXPECT_FALSE(decode_launch(R"({"args":[]})").ok());
  EXPECT_FALSE(decode_launch("[]").ok());
}

}  // namespace
}  // namespace tv::app
