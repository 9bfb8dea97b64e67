// Runs the real ductflow program in a temporary working directory and
// captures its console, its error stream and its exit status.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_child.h"

namespace ductflow::testing {

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::filesystem::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

// A fresh directory under the system's temporary directory, removed at the
// end of the test unless DUCTFLOW_KEEP_RUNS is set; then its path is
// printed on standard error, so that a failing run can be found and rerun.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ductflow-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    path_ = ::mkdtemp(buf.data());
  }
  ~TempDir() {
    if (std::getenv("DUCTFLOW_KEEP_RUNS") == nullptr) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    } else {
      std::fprintf(stderr, "kept: %s\n", path_.c_str());
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  void write(const std::string& name, const std::string& data) const {
    writeFile(path_ / name, data);
  }
  std::string read(const std::string& name) const { return readFile(path_ / name); }
  bool exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

 private:
  std::filesystem::path path_;
};

using RunResult = ChildResult;

// Runs `exe` with `args` in `dir`, feeding `input` on standard input.
inline RunResult runProgram(const std::filesystem::path& dir, const std::vector<std::string>& args,
                            const std::string& input = "", const std::string& exe = DUCTFLOW_EXE) {
  return runExecutable(exe, args, dir.string(), input);
}

// Splits text into records at CR LF (the listing's terminator).
inline std::vector<std::string> splitRecords(const std::string& text) {
  std::vector<std::string> recs;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      recs.push_back(text.substr(start));
      break;
    }
    recs.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return recs;
}

// The largest of the four residuals on each iteration line of a listing,
// in the order of the lines.
inline std::vector<double> maxResiduals(const std::string& listing) {
  std::vector<double> out;
  static const std::regex line(R"(^ +\d+ +(\S+) +(\S+) +(\S+) +(\S+) +\S+ +\S+ +\S+ +\S+$)");
  for (const std::string& rec : splitRecords(listing)) {
    std::smatch m;
    if (!std::regex_match(rec, m, line)) continue;
    double r = 0;
    for (int k = 1; k <= 4; ++k) r = std::max(r, std::strtod(m[k].str().c_str(), nullptr));
    out.push_back(r);
  }
  return out;
}

}  // namespace ductflow::testing
