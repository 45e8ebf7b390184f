#include "runtime/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace tv {
namespace {

TEST(AtomicFile, ReplacesTheTargetAndLeavesNoTemporary) {
  testing::TempDir dir;
  auto target = dir / "sub" / "config.json";
  ASSERT_TRUE(write_file_atomically(target, "old"));
  ASSERT_TRUE(write_file_atomically(target, "new", "config.json.tmp"));
  EXPECT_EQ(testing::read_text(target), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "config.json.tmp"));
}

TEST(AtomicFile, FailureNamesTheReason) {
  testing::TempDir dir;
  testing::write_text(dir / "blocker", "x");
  auto st = write_file_atomically(dir / "blocker" / "f.json", "data");
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().empty());
}

TEST(AtomicFile, ExclusiveCreateNeverTruncates) {
  testing::TempDir dir;
  ASSERT_TRUE(create_file_exclusive(dir / "j.tvrj", "first"));
  EXPECT_FALSE(create_file_exclusive(dir / "j.tvrj", "second"));
  EXPECT_EQ(testing::read_text(dir / "j.tvrj"), "first");
}

TEST(AtomicFile, KilledWritersLeaveOldOrNewNeverTorn) {
  testing::TempDir dir;
  auto target = dir / "state.json";
  const std::string a(200'000, 'a'), b(200'000, 'b');
  ASSERT_TRUE(write_file_atomically(target, a));
  for (int round = 0; round < 20; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (;;) {
        (void)write_file_atomically(target, b);
        (void)write_file_atomically(target, a);
      }
    }
    usleep(static_cast<useconds_t>(1000 + round * 700));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    auto text = testing::read_text(target);
    EXPECT_TRUE(text == a || text == b) << "round " << round << ": torn file of " << text.size();
  }
}

}  // namespace
}  // namespace tv
