/*
 * Checks who hears a raise as connections come and go, including changes a reaction makes while it
 * is running.
 */
#include "runtime/signal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tv {
namespace {

TEST(SignalTest, RaiseReachesTheConnectedReactionsInOrderUntilTheirConnectionEnds) {
  Signal<std::string> signal;
  std::vector<std::string> heard;
  auto first = signal.connect([&](const std::string& s) { heard.push_back("first " + s); });
  SignalConnection second =
      signal.connect([&](const std::string& s) { heard.push_back("second " + s); });
  signal.raise("a");
  second.reset();
  signal.raise("b");
  {
    // This connection ends with the block, so third hears "c" but not "d".
    auto third = signal.connect([&](const std::string& s) { heard.push_back("third " + s); });
    signal.raise("c");
  }
  signal.raise("d");
  EXPECT_EQ(heard, (std::vector<std::string>{"first a", "second a", "first b", "first c", "third c",
                                             "first d"}));
}

TEST(SignalTest, AReactionMayDropItsOwnConnectionOrConnectAnotherWhileRaised) {
  Signal<> signal;
  int runs = 0;
  SignalConnection self;
  SignalConnection added;
  self = signal.connect([&] {
    ++runs;
    // raise() holds its own reference to the running reaction, so the lambda survives losing its
    // only connection here.
    self.reset();
    added = signal.connect([&] { runs += 10; });
  });
  signal.raise();
  EXPECT_EQ(runs, 1);  // the reaction added while raising waits for the next raise
  // Only the added reaction is still connected, giving 1 + 10 = 11.
  signal.raise();
  EXPECT_EQ(runs, 11);
}

}  // namespace
}  // namespace tv
