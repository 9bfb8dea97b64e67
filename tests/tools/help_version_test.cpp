// --help and --version of every executable the project ships: the solver,
// the C++ tools, and every script of tools/ (found on disk, so that a new
// tool is held to the same rule). Each answers with status 0, names itself
// in its first line, and creates no file in the folder it runs in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "version/project_version.h"

namespace ductflow::testing {
namespace {

namespace fs = std::filesystem;

struct Executable {
  std::string name;  // as it calls itself
  std::string path;
};

bool isPython(const std::string& path) {
  std::ifstream f(path);
  std::string first;
  std::getline(f, first);
  return first.rfind("#!", 0) == 0 && first.find("python") != std::string::npos;
}

std::vector<Executable> executables() {
  std::vector<Executable> list = {
      {"ductflow", DUCTFLOW_EXE},
      {"ductflow-grid", DUCTFLOW_GRID_TOOL},
      {"ductflow-export", DUCTFLOW_EXPORT_TOOL},
  };
  std::vector<Executable> scripts;
  for (const auto& e : fs::recursive_directory_iterator(fs::path(DUCTFLOW_SOURCE_DIR) / "tools")) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    // Tests of the tools and sourced pieces are not tools.
    if (name.rfind("test_", 0) == 0 || e.path().extension() == ".cpp" || name == "CMakeLists.txt")
      continue;
    struct stat st {};
    if (::stat(e.path().c_str(), &st) != 0 || (st.st_mode & S_IXUSR) == 0) continue;
    scripts.push_back({name, e.path().string()});
  }
  std::sort(scripts.begin(), scripts.end(),
            [](const Executable& a, const Executable& b) { return a.name < b.name; });
  list.insert(list.end(), scripts.begin(), scripts.end());
  return list;
}

// Shown in the test's name and messages instead of the object's bytes.
void PrintTo(const Executable& x, std::ostream* os) { *os << x.name; }

std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

class HelpAndVersion : public ::testing::TestWithParam<Executable> {};

TEST_P(HelpAndVersion, AnswerWithStatusZeroNamingThemselvesAndCreateNoFile) {
  const Executable& x = GetParam();
  if (isPython(x.path) && std::system("/usr/bin/python3 -c 'import numpy, matplotlib' "
                                      ">/dev/null 2>&1") != 0)
    GTEST_SKIP() << "numpy or matplotlib missing for " << x.name;
  for (const std::string arg : {"--help", "--version"}) {
    SCOPED_TRACE(x.name + " " + arg);
    TempDir dir;
    const RunResult r = runProgram(dir.path(), {arg}, "", x.path);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(firstLine(r.out).find(x.name), std::string::npos) << r.out;
    if (arg == "--version") {
      // The part before git's commit suffix: a commit made since the build
      // changes the suffix the scripts report, not this.
      const std::string version(projectVersion());
      EXPECT_NE(firstLine(r.out).find(version.substr(0, version.find('-'))), std::string::npos)
          << r.out;
    }
    EXPECT_TRUE(fs::is_empty(dir.path())) << "files left in the folder";
  }
}

std::string testName(const ::testing::TestParamInfo<Executable>& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Executables, HelpAndVersion, ::testing::ValuesIn(executables()), testName);

}  // namespace
}  // namespace ductflow::testing
