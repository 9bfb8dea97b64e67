// Runs the real ductflow program in a temporary working directory and
// captures its console, its error stream and its exit status.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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
// end of the test unless DUCTFLOW_KEEP_RUNS is set.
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

struct RunResult {
  int exitStatus = -1;  // -1: did not exit normally (signal)
  std::string out;      // standard output (the console)
  std::string err;      // standard error
};

// Runs `exe` with `args` in `dir`, feeding `input` on standard input.
inline RunResult runProgram(const std::filesystem::path& dir, const std::vector<std::string>& args,
                            const std::string& input = "", const std::string& exe = DUCTFLOW_EXE) {
  TempDir capture;
  writeFile(capture / "stdin", input);
  const std::string outPath = (capture / "stdout").string();
  const std::string errPath = (capture / "stderr").string();
  const std::string inPath = (capture / "stdin").string();

  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    const int in = ::open(inPath.c_str(), O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  RunResult r;
  r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  return r;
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
