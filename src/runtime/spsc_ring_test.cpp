#include "runtime/spsc_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace tv {
namespace {

TEST(SpscRing, WritesWholeOrNotAtAllAndWrapsAround) {
  SpscRing<int> ring(6);
  EXPECT_EQ(ring.capacity(), 8u);
  std::vector<int> out(8);
  const int first[] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(ring.write(first));
  EXPECT_EQ(ring.free_space(), 3u);
  const int four[] = {6, 7, 8, 9};
  EXPECT_FALSE(ring.write(four));  // refused whole, nothing written
  EXPECT_EQ(ring.readable(), 5u);
  EXPECT_EQ(ring.read(std::span<int>(out.data(), 3)), 3u);
  EXPECT_EQ(out[0] * 100 + out[1] * 10 + out[2], 123);
  // Now it fits, across the end of the buffer.
  ASSERT_TRUE(ring.write(four));
  EXPECT_EQ(ring.free_space(), 2u);
  EXPECT_EQ(ring.read(out), 6u);
  EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + 6), (std::vector<int>{4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(ring.read(out), 0u);
  EXPECT_TRUE(ring.write(std::span<const int>()));
}

// One thread writes a counting sequence in chunks of varying size while
// another reads it in chunks of other sizes: every value arrives once, in
// order, whatever the interleaving.
TEST(SpscRing, TwoThreadsSeeOneOrderedStream) {
  SpscRing<std::uint32_t> ring(64);
  constexpr std::uint32_t kCount = 200000;
  std::thread producer([&] {
    std::uint32_t next = 0;
    std::vector<std::uint32_t> chunk;
    while (next < kCount) {
      chunk.clear();
      const std::uint32_t n = std::min<std::uint32_t>(1 + next % 37, kCount - next);
      for (std::uint32_t i = 0; i < n; ++i) chunk.push_back(next + i);
      while (!ring.write(chunk)) std::this_thread::yield();
      next += n;
    }
  });
  std::vector<std::uint32_t> buf(29);
  std::uint32_t expected = 0;
  bool in_order = true;
  while (expected < kCount) {
    const std::size_t n = ring.read(buf);
    if (n == 0) std::this_thread::yield();
    for (std::size_t i = 0; i < n; ++i) in_order = in_order && buf[i] == expected++;
  }
  producer.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(ring.readable(), 0u);
}

}  // namespace
}  // namespace tv
