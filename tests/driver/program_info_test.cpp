// The solver's command line: -h answers as --help does, any other argument
// beginning with '-' is refused before the run touches a file, and names
// that do not begin with '-' still reach the run as file names.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace ductflow::testing {
namespace {

namespace fs = std::filesystem;

struct CommandLineCase {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string err;  // the whole of standard error
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, IsRefusedBeforeTheRunTouchesAFile) {
  const CommandLineCase& c = GetParam();
  TempDir dir;
  const RunResult r = runProgram(dir.path(), c.args);
  EXPECT_EQ(r.exitStatus, c.status);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::is_empty(dir.path())) << "files left in the folder";
}

const std::string kUnknown = ": unknown option (ductflow --help lists the usage)\n";

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    ::testing::Values(
        CommandLineCase{"ShortOption", {"-x"}, 1, "ductflow: -x" + kUnknown},
        CommandLineCase{"LongOption", {"--verbose"}, 1, "ductflow: --verbose" + kUnknown},
        CommandLineCase{"LoneDash", {"-"}, 1, "ductflow: -" + kUnknown},
        CommandLineCase{"OptionAfterAName", {"results.bin", "-v"}, 1, "ductflow: -v" + kUnknown},
        CommandLineCase{
            "HelpWithAName", {"-h", "results.bin"}, 1, "ductflow: -h: takes no other argument\n"},
        CommandLineCase{"VersionWithAName",
                        {"results.bin", "--version"},
                        1,
                        "ductflow: --version: takes no other argument\n"}),
    [](const ::testing::TestParamInfo<CommandLineCase>& p) { return p.param.name; });

TEST(CommandLine, ShortHelpIsTheHelp) {
  TempDir dir;
  const RunResult shortForm = runProgram(dir.path(), {"-h"});
  const RunResult longForm = runProgram(dir.path(), {"--help"});
  EXPECT_EQ(shortForm.exitStatus, 0);
  EXPECT_EQ(shortForm.out, longForm.out);
  EXPECT_NE(shortForm.out.find("usage: ductflow"), std::string::npos) << shortForm.out;
  EXPECT_TRUE(fs::is_empty(dir.path())) << "files left in the folder";
}

// A name that does not begin with '-' is no option: the run goes ahead as
// without it and ends, in an empty folder, as a run without arguments does.
TEST(CommandLine, NamesStillReachTheRun) {
  TempDir bare, named;
  const RunResult without = runProgram(bare.path(), {});
  const RunResult with = runProgram(named.path(), {"results.bin", "./-dashed"});
  EXPECT_NE(without.exitStatus, 0);
  EXPECT_EQ(with.exitStatus, without.exitStatus);
  EXPECT_EQ(with.err, without.err);
  EXPECT_EQ(with.out, without.out);
}

}  // namespace
}  // namespace ductflow::testing
