// The check of a part that must be handed in: building without it throws
// MissingPart naming it, and nothing stands in for it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "runtime/required.h"

namespace tv::testing {

// Runs `build`, which leaves out the part called `name`, and expects it to
// stop with MissingPart naming that part.
template <class Build>
void expect_missing_part(const std::string& name, Build&& build) {
  try {
    build();
    ADD_FAILURE() << "built without " << name;
  } catch (const MissingPart& e) {
    EXPECT_EQ(std::string(e.what()), std::string("a required part is missing: ") + name);
  }
}

}  // namespace tv::testing
