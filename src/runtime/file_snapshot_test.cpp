#include "runtime/file_snapshot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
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

TEST(FileSnapshots, WhatTheProgramWroteIsKeptAtOnceWhileTheFileHoldsItsBytes) {
  // Within one tick of the file clock another write may leave the identity
  // as it was; the bytes tell. Each case looks with the identity the file
  // had right after the program's write.
  struct Case {
    const char* name;
    std::string now_holds;  // written after the program's write
    bool in_place;          // else truncated first
    bool kept;
  };
  const Case cases[] = {
      {"untouched", "", true, true},
      {"same bytes again", "aaaa", true, true},
      {"same size, other bytes", "abab", true, false},
      {"cut shorter", "aa", false, false},
      {"longer", "aaaaaa", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    const auto path = tmp / "f.json";
    write(path, "aaaa");
    const auto id = file_identity(path);
    ASSERT_TRUE(id);
    FileSnapshots<std::string> kept;
    kept.keep_written(path, *id, "value", "aaaa");
    if (!c.in_place) {
      write(path, c.now_holds);
    } else if (!c.now_holds.empty()) {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f << c.now_holds;
    }
    const auto found = kept.find_shared(path, *id);
    EXPECT_EQ(found != nullptr, c.kept);
    if (found) {
      EXPECT_EQ(*found, "value");
    } else {
      // Once found changed, it stays forgotten.
      EXPECT_FALSE(kept.find_shared(path, *id));
    }
  }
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
