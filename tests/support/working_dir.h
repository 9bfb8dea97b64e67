// A test fixture that runs each test in a fresh working directory with no
// file channel open, as the program starts, and closes every channel after.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include "records/channels.h"
#include "support/run_program.h"

namespace ductflow::testing {

class InWorkingDir : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::getcwd(home_, sizeof home_), home_);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    closeAllChannels();
    resetChannelsForTest();
    ASSERT_EQ(::chdir(home_), 0);
  }

  TempDir dir_;

 private:
  char home_[4096];
};

}  // namespace ductflow::testing
