#include "runtime/file_snapshot.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace tv {
namespace {

void write(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Sets the file's times into the past, so the file counts as settled.
void age(const std::filesystem::path& p, int seconds_ago) {
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds_ago;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(FileSnapshots, KeptWhileTheFileIsUnchangedAndDroppedWhenItChanges) {
  testing::TempDir tmp;
  const auto path = tmp / "f.json";
  FileSnapshots<std::string> kept;

  write(path, "aaaa");
  age(path, 10);
  auto id = file_identity(path);
  ASSERT_TRUE(id);
  kept.keep(path, *id, "aaaa");
  EXPECT_EQ(kept.find(path, *file_identity(path)), "aaaa");

  // Rewritten in place with text of the same size: its times change.
  write(path, "bbbb");
  age(path, 5);
  EXPECT_FALSE(kept.find(path, *file_identity(path)));

  // Replaced by rename (as our saves do): a new inode.
  write(tmp / "g.json", "aaaa");
  std::filesystem::rename(tmp / "g.json", path);
  EXPECT_FALSE(kept.find(path, *file_identity(path)));

  kept.forget(path);
  EXPECT_FALSE(kept.find(path, *id));
}

TEST(FileSnapshots, AFileChangedAMomentAgoIsNotKept) {
  testing::TempDir tmp;
  const auto path = tmp / "f.json";
  write(path, "fresh");
  auto id = file_identity(path);
  ASSERT_TRUE(id);
  EXPECT_FALSE(identity_is_settled(*id));
  FileSnapshots<std::string> kept;
  kept.keep(path, *id, "fresh");
  EXPECT_FALSE(kept.find(path, *id));

  age(path, 1);
  EXPECT_TRUE(identity_is_settled(*file_identity(path)));
}

TEST(FileSnapshots, OnlyRegularFilesHaveAnIdentity) {
  testing::TempDir tmp;
  EXPECT_FALSE(file_identity(tmp / "missing"));
  EXPECT_FALSE(file_identity(tmp.path()));
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(file_identity(tmp / "fifo"));
}

}  // namespace
}  // namespace tv
