/*
 * Runs `parse_accelerator` over one table that holds both accepted and refused texts, where an
 * empty `want` marks a refusal.
 */
#include "port/accelerator.h"

#include <gtest/gtest.h>

namespace tv::port {
namespace {

struct Case {
  const char* text;
  std::optional<Accelerator> want;
};

// "Cmd+Command+1" names the same modifier twice and still gives one bit. "Ctrl+K+L" is refused
// because "K" stands in a modifier's place, and "Ctrl+Shift" because its last part is a modifier.
TEST(Accelerator, ReadsModifiersAndKey) {
  const Case cases[] = {
      {"Ctrl+Shift+Space", Accelerator{kModControl | kModShift, "space"}},
      {"Super+Space", Accelerator{kModSuper, "space"}},
      {"ctrl+shift+k", Accelerator{kModControl | kModShift, "k"}},
      {"Ctrl+K", Accelerator{kModControl, "k"}},
      {"Alt + F4", Accelerator{kModAlt, "F4"}},
      {"CmdOrCtrl+Enter", Accelerator{kModControl, "Return"}},
      {"CommandOrControl+Return", Accelerator{kModControl, "Return"}},
      {"Option+Esc", Accelerator{kModAlt, "Escape"}},
      {"Win+Escape", Accelerator{kModSuper, "Escape"}},
      {"Meta+TAB", Accelerator{kModSuper, "Tab"}},
      {"Cmd+Command+1", Accelerator{kModSuper, "1"}},
      {"Control+Alt+Shift+Super+Z",
       Accelerator{kModControl | kModAlt | kModShift | kModSuper, "z"}},
      {"F12", Accelerator{0, "F12"}},
      {"space", Accelerator{0, "space"}},
      // Nothing to press, or a modifier that is not one.
      {"", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"Ctrl++", std::nullopt},
      {"+K", std::nullopt},
      {"Hyper+K", std::nullopt},
      {"Ctrl+Shift", std::nullopt},
      {"Ctrl+K+L", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_accelerator(c.text);
    // Refused rows end here, since there is no result to compare.
    if (!c.want) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    // Stops the test on a missing result, because the next lines read through it.
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->modifiers, c.want->modifiers) << c.text;
    EXPECT_EQ(got->key, c.want->key) << c.text;
  }
}

}  // namespace
}  // namespace tv::port
