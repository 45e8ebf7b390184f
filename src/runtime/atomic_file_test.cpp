/*
 * Runs the atomic and the exclusive writer on real files in a temporary folder, checking the
 * content left behind as well as the returned status. The cases cover replacement, symbolic links
 * in the way, a failing path, an existing file, and a writer process killed at varying moments.
 */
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
  // This call also has to create "sub", and it uses the default temporary name where the next one
  // passes its own.
  ASSERT_TRUE(write_file_atomically(target, "old"));
  ASSERT_TRUE(write_file_atomically(target, "new", "config.json.tmp"));
  EXPECT_EQ(testing::read_text(target), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "config.json.tmp"));
}

// Links planted by someone else, at the temporary name or at the target,
// are never written through: the link is replaced by our own file and its
// target keeps its bytes.
TEST(AtomicFile, PlantedLinksAreNeverWrittenThrough) {
  testing::TempDir dir;
  const auto victim = dir / "victim.txt";
  const auto target = dir / "sub" / "history.json";
  // The two places take different paths: a link at the temporary name is unlinked before the
  // create, while one at the target is replaced by the rename.
  for (const auto& planted : {target.string() + ".tmp", target.string()}) {
    SCOPED_TRACE(planted);
    // Clears the previous round's files, because create_symlink throws when the name is already
    // taken.
    std::filesystem::remove_all(dir / "sub");
    std::filesystem::create_directories(dir / "sub");
    testing::write_text(victim, "precious");
    std::filesystem::create_symlink(victim, planted);
    ASSERT_TRUE(write_file_atomically(target, "ours"));
    EXPECT_EQ(testing::read_text(victim), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_EQ(testing::read_text(target), "ours");
    EXPECT_FALSE(
        std::filesystem::exists(std::filesystem::symlink_status(target.string() + ".tmp")));
  }
  // Nor does an exclusive create follow a dangling link to make its target.
  std::filesystem::create_symlink(dir / "made-elsewhere", dir / "exclusive");
  EXPECT_FALSE(create_file_exclusive(dir / "exclusive", "x"));
  EXPECT_FALSE(std::filesystem::exists(dir / "made-elsewhere"));
}

TEST(AtomicFile, FailureNamesTheReason) {
  testing::TempDir dir;
  // A regular file used as a folder makes both the folder creation and the open fail.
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
  // Two different fills of equal length make a mixed file show in its bytes and a cut one in its
  // size.
  const std::string a(200'000, 'a'), b(200'000, 'b');
  ASSERT_TRUE(write_file_atomically(target, a));
  for (int round = 0; round < 20; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child never leaves this loop, so it cannot run the rest of the test or remove the
      // shared folder.
      for (;;) {
        (void)write_file_atomically(target, b);
        (void)write_file_atomically(target, a);
      }
    }
    // The delay grows from 1 ms to 14.3 ms (1000 + 19 * 700 microseconds), so the kills land at
    // different points of a write.
    usleep(static_cast<useconds_t>(1000 + round * 700));
    kill(pid, SIGKILL);
    // Once the child is reaped, nothing can change the file during the read. A temporary file it
    // left behind is removed by the next round's writer.
    waitpid(pid, nullptr, 0);
    auto text = testing::read_text(target);
    EXPECT_TRUE(text == a || text == b) << "round " << round << ": torn file of " << text.size();
  }
}

}  // namespace
}  // namespace tv
