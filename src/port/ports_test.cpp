/*
 * Checks the rule by which Ports chooses an instance, and that threads asking at the same time
 * share one. Both tests use makers that count their calls, which shows whether an instance came
 * from the slot or was made anew.
 */
#include "port/ports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "port/testing/fake_desktop.h"

namespace tv::port {
namespace {

// The clipboard's maker stands for all nine: each member follows one rule.
TEST(Ports, InstalledBeforeMadeAndTheSystemsTriedAgainUntilMade) {
  int asked = 0;
  bool available = false;
  auto system = std::make_shared<testing::FakeClipboard>();
  SystemPortMakers makers;
  // Captures by reference, so the copy of the makers inside `ports` sees `available` change later.
  makers.clipboard = [&]() -> std::shared_ptr<Clipboard> {
    ++asked;
    return available ? system : nullptr;
  };
  Ports ports(makers);

  EXPECT_EQ(ports.clipboard(), nullptr) << "no display yet";
  EXPECT_EQ(ports.clipboard(), nullptr);
  EXPECT_EQ(asked, 2) << "a system instance that cannot be made is tried again";
  available = true;
  EXPECT_EQ(ports.clipboard(), system);
  EXPECT_EQ(ports.clipboard(), system);
  EXPECT_EQ(asked, 3) << "made once, then kept";

  auto fake = std::make_shared<testing::FakeClipboard>();
  ports.set_clipboard(fake);
  EXPECT_EQ(ports.clipboard(), fake) << "an installed one wins";
  ports.set_clipboard(nullptr);
  EXPECT_EQ(ports.clipboard(), system) << "cleared: the system's is made again";
  // Four calls: two that gave null, one that succeeded and one after clearing. The pointer is the
  // same again only because this maker always returns `system`.
  EXPECT_EQ(asked, 4);

  // A port without a maker has no system instance; another Ports over the
  // same makers has instances of its own.
  EXPECT_EQ(ports.window_system(), nullptr);
  EXPECT_EQ(ports.credential_store(), nullptr);
  Ports other(makers);
  other.set_clipboard(fake);
  EXPECT_EQ(ports.clipboard(), system);
}

TEST(Ports, ManyThreadsGetTheOneInstance) {
  std::atomic<int> made{0};
  SystemPortMakers makers;
  // Returns a new object each time, so a second call would also show as a differing pointer.
  makers.process_launcher = [&]() -> std::shared_ptr<ProcessLauncher> {
    ++made;
    return std::make_shared<testing::FakeProcessLauncher>();
  };
  Ports ports(makers);
  // Sized before the threads start, since each holds a reference to its own element; growing the
  // vector would invalidate them.
  std::vector<std::shared_ptr<ProcessLauncher>> seen(8);
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&ports, &s] { s = ports.process_launcher(); });
  for (auto& t : threads) t.join();
  // The first caller makes the instance under the lock; the others wait and then find it there.
  EXPECT_EQ(made.load(), 1);
  for (const auto& s : seen) EXPECT_EQ(s, seen.front());
}

}  // namespace
}  // namespace tv::port
