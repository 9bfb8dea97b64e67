// A fixture for tests that run the program and its tools in a fresh
// directory: run(exe, "args ...") captures standard output and error.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace ductflow::testing {

class ToolRun : public ::testing::Test {
 protected:
  // Runs `exe` in the test directory with the blank-separated `args` and
  // no standard input; returns the exit status.
  int run(const std::string& exe, const std::string& args) {
    std::istringstream words(args);
    std::vector<std::string> argv;
    for (std::string w; words >> w;) argv.push_back(w);
    const RunResult r = runProgram(dir_, argv, "", exe);
    out_ = r.out;
    err_ = r.err;
    return r.exitStatus;
  }

  TempDir tmp_;
  std::filesystem::path dir_ = tmp_.path();
  std::string out_, err_;
};

}  // namespace ductflow::testing
