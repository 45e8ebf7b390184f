/*
 * Runs the delete queue against a real file in a temporary directory and checks both the ids it
 * returns and the exact bytes it leaves. Steps of a test share state through the file alone,
 * because the fixture hands out a new queue object for each call. Some tests write the file by
 * hand first, to reach contents that queueing would not produce.
 */
#include "cloud/cloud_deletes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "support/temp_dir.h"

namespace tv::cloud {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

class CloudDeleteQueueTest : public ::testing::Test {
 protected:
  fs::path path() const { return tmp_ / "com.talvoruna.desktop" / "cloud-audio-deletes.json"; }
  // A fresh object each time: ids queued by an earlier step must be found on disk, since nothing
  // can be carried over in memory.
  CloudDeleteQueue queue() const { return CloudDeleteQueue(path()); }

  testing::TempDir tmp_;
};

TEST_F(CloudDeleteQueueTest, PlaceOfTheFile) {
  EXPECT_EQ(cloud_deletes_path(AppFolders(tmp_.path(), std::nullopt)), path());
  EXPECT_EQ(cloud_deletes_path(AppFolders()),
            fs::path(".") / "com.talvoruna.desktop" / "cloud-audio-deletes.json");
}

TEST_F(CloudDeleteQueueTest, ExactBytesInQueueOrder) {
  EXPECT_TRUE(queue().read().empty()) << "no file";
  queue().queue("7a1");
  EXPECT_EQ(read_text(path()), R"(["7a1"])") << "the folder is made on the first save";
  queue().queue("7a2");
  EXPECT_EQ(read_text(path()), R"(["7a1","7a2"])");
  // Two brackets, two quoted ids of 5 bytes and one comma make 2 + 10 + 1 = 13, so there is no
  // room for a space or a final newline.
  EXPECT_EQ(read_text(path()).size(), 13u);
  queue().queue("7a3");
  queue().unqueue("7a2");
  EXPECT_EQ(queue().read(), (std::vector<std::string>{"7a1", "7a3"}));
  queue().unqueue("7a1");
  queue().unqueue("7a3");
  EXPECT_EQ(read_text(path()), "[]") << "the emptied file stays";
  EXPECT_FALSE(fs::exists(path().string() + ".tmp"));
}

TEST_F(CloudDeleteQueueTest, ARepeatedQueueLeavesTheFileUntouched) {
  queue().queue("r1");
  queue().queue("r2");
  // An old stamp, so that any rewrite would show in it.
  const timespec old_times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path().c_str(), old_times, 0), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path().c_str(), &before), 0);
  queue().queue("r1");
  queue().queue("r2");
  struct stat after {};
  ASSERT_EQ(::stat(path().c_str(), &after), 0);
  // A save replaces the file by renaming a new one over it, which shows in the inode number; a
  // write in place would show in the time stamp instead. Both are compared to rule out either.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(read_text(path()), R"(["r1","r2"])");
}

TEST_F(CloudDeleteQueueTest, UnqueueRewritesEvenWhenNothingGoesAndDropsEveryCopy) {
  // Written by hand because queue() refuses an id that is already there and so cannot create the
  // second "a".
  write_text(path(), R"(["a","b","a"])");
  queue().unqueue("zz");
  EXPECT_EQ(read_text(path()), R"(["a","b","a"])") << "written back compact, as it was";
  queue().unqueue("a");
  EXPECT_EQ(read_text(path()), R"(["b"])");
}

TEST_F(CloudDeleteQueueTest, DamagedFilesReadAsEmptyAndAreReplaced) {
  const char* damaged[] = {
      "[1,2]",   R"({"ids":["a"]})",    R"("a")",     "null", R"(["a"] x)", R"(["a"][])",
      R"(["a")", "\xEF\xBB\xBF[\"a\"]", R"(["a",1])", "",     "not json",
  };
  for (const char* text : damaged) {
    write_text(path(), text);
    EXPECT_TRUE(queue().read().empty()) << text;
    // Starts from the empty list that the damaged text reads as, so an "a" inside that text must
    // not reappear beside "n1".
    queue().queue("n1");
    EXPECT_EQ(read_text(path()), R"(["n1"])") << text;
  }
  fs::remove(path());
  fs::create_directories(path());
  EXPECT_TRUE(queue().read().empty()) << "a folder in the file's place";
}

TEST_F(CloudDeleteQueueTest, WhiteSpaceReadsAndTheNextWriteIsCompact) {
  write_text(path(), " \n[\n  \"a\" ,\t\"b\"\n]\n ");
  EXPECT_EQ(queue().read(), (std::vector<std::string>{"a", "b"}));
  queue().queue("c");
  EXPECT_EQ(read_text(path()), R"(["a","b","c"])");
}

TEST_F(CloudDeleteQueueTest, ALeftoverTemporaryFileIsIgnoredAndReplaced) {
  queue().queue("a");
  const fs::path tmp = path().parent_path() / "cloud-audio-deletes.json.tmp";
  // Stands in for a save that was cut off before its rename. Reads open the real name and so must
  // still see the last complete list.
  write_text(tmp, R"(["torn)");
  EXPECT_EQ(queue().read(), std::vector<std::string>{"a"});
  queue().queue("b");
  EXPECT_EQ(read_text(path()), R"(["a","b"])");
  EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(CloudDeleteQueueTest, ConcurrentChangesLoseNothing) {
  // Two tasks queueing and unqueueing at once (the delete command and the
  // upload pass): the lock spans each read-modify-write.
  constexpr int kEach = 40;
  std::thread a([&] {
    for (int i = 0; i < kEach; ++i) queue().queue("a" + std::to_string(i));
  });
  std::thread b([&] {
    for (int i = 0; i < kEach; ++i) {
      queue().queue("b" + std::to_string(i));
      // Takes the odd ids out again: of b0 to b39, the 20 odd ones go and the 20 even ones stay.
      if (i % 2) queue().unqueue("b" + std::to_string(i));
    }
  });
  a.join();
  b.join();
  const auto ids = queue().read();
  // 40 ids from the first thread and 20 from the second make 60. A lost update would show as a
  // missing id or as a removed one coming back.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kEach + kEach / 2));
  for (int i = 0; i < kEach; ++i)
    EXPECT_NE(std::find(ids.begin(), ids.end(), "a" + std::to_string(i)), ids.end()) << i;
}

}  // namespace
}  // namespace tv::cloud
