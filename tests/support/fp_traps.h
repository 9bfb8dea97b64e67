// Runs a test executable with the floating-point traps of the real program
// (overflow, division by zero, invalid operation): a kernel that raises one
// on valid input ends the test run.
#pragma once

#include <gtest/gtest.h>

#include "records/termination.h"

namespace ductflow::testing {

class FloatingPointTraps : public ::testing::Environment {
 public:
  void SetUp() override { enableFloatingPointTraps(); }
};

inline ::testing::Environment* const kFloatingPointTraps =
    ::testing::AddGlobalTestEnvironment(new FloatingPointTraps);

}  // namespace ductflow::testing
