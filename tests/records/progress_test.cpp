// The live status line on a terminal: the real program run with its
// standard error (and standard output) on a pseudo-terminal, and the screen
// the terminal would show rebuilt from the bytes it received.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/cases.h"
#include "support/run_program.h"

namespace ductflow::testing {
namespace {

// The rows a terminal shows after `bytes`: carriage return, line feed (a
// new row from its start, as a terminal that adds the carriage return shows
// it), erase to the end of the row (ESC [ K), cursor up (ESC [ A) and
// forward (ESC [ n C), on a terminal wide enough that nothing wraps. Any
// other escape is a fault.
std::vector<std::string> screen(const std::string& bytes) {
  std::vector<std::string> rows(1);
  std::size_t row = 0, col = 0;
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    const char c = bytes[k];
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      col = 0;
      if (++row == rows.size()) rows.emplace_back();
    } else if (c == '\x1b') {
      const std::string seq = bytes.substr(k, 3);
      if (seq == "\x1b[K") {
        if (col < rows[row].size()) rows[row].resize(col);
      } else if (seq == "\x1b[A") {
        if (row > 0) --row;
      } else {
        // ESC [ n C: n columns forward.
        std::size_t end = k + 2, n = 0;
        while (end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end])))
          n = n * 10 + static_cast<std::size_t>(bytes[end++] - '0');
        if (end == k + 2 || end == bytes.size() || bytes[end] != 'C') {
          ADD_FAILURE() << "unknown escape at byte " << k;
        }
        col += n;
        k = end - 2;
      }
      k += 2;
    } else {
      if (rows[row].size() <= col) rows[row].resize(col + 1, ' ');
      rows[row][col++] = c;
    }
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

std::vector<std::string> withoutBlankRows(std::vector<std::string> rows) {
  rows.erase(std::remove(rows.begin(), rows.end(), std::string()), rows.end());
  return rows;
}

struct TerminalRun {
  int exitStatus = -1;
  std::string terminal;  // what the terminal received
};

// Runs the program in `dir` with standard error on a pseudo-terminal (raw,
// 200 columns), standard output on it too or in the file `stdout.txt`, or,
// with `stderrToFile`, standard error in `stderr.txt` and standard output
// on the terminal.
TerminalRun runOnTerminal(const TempDir& dir, bool stdoutOnTerminal, bool stderrToFile = false) {
  winsize ws{};
  ws.ws_row = 50;
  ws.ws_col = 200;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    termios t{};
    ::tcgetattr(STDIN_FILENO, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    const int none = ::open("/dev/null", O_RDONLY);
    ::dup2(none, STDIN_FILENO);
    const int flags = O_WRONLY | O_CREAT | O_TRUNC;
    if (!stdoutOnTerminal) ::dup2(::open("stdout.txt", flags, 0644), STDOUT_FILENO);
    if (stderrToFile) ::dup2(::open("stderr.txt", flags, 0644), STDERR_FILENO);
    ::execl(DUCTFLOW_EXE, DUCTFLOW_EXE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  TerminalRun run;
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return run;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the program and its terminal are gone
    run.terminal.append(buf, static_cast<std::size_t>(n));
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A case of the table: the control file's values, its grid and the
// summary line it ends with, as a pattern.
struct ProgressCase {
  std::string name;
  std::function<void(ControlCase&)> control;
  std::string grid;
  std::string summary;
  bool stdoutOnTerminal = false;
};

void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class ProgressLine : public ::testing::TestWithParam<ProgressCase> {};

// The screen shows what the run shows without a terminal (the console's
// lines where they share it, then standard error's) and then a summary
// line, nothing of the status line being left; the console's bytes in a
// file are those of the run without a terminal.
TEST_P(ProgressLine, LeavesTheScreenAsWithoutItAndEndsWithASummary) {
  const ProgressCase& k = GetParam();
  ControlCase c;
  k.control(c);
  TempDir plain, onTerminal;
  for (const TempDir* d : {&plain, &onTerminal}) {
    d->write("DCPIPEC", c.text());
    d->write("GRID.INP", k.grid);
  }
  const RunResult without = runProgram(plain.path(), {});
  const TerminalRun with = runOnTerminal(onTerminal, k.stdoutOnTerminal);
  EXPECT_EQ(with.exitStatus, without.exitStatus);
  // The status line was drawn, at least for the first iteration.
  EXPECT_NE(with.terminal.find("iteration 1/" + std::to_string(c.maxOuter) + "  residual "),
            std::string::npos);
  std::vector<std::string> shown = screen(with.terminal);
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(std::regex_match(shown.back(), std::regex(k.summary))) << shown.back();
  shown.back() = "summary";
  if (k.stdoutOnTerminal) {
    // Where the two streams interleave the captures without a terminal do
    // not say; only the blank rows between them depend on it.
    EXPECT_EQ(withoutBlankRows(shown),
              withoutBlankRows(screen(without.out + without.err + "summary\n")));
  } else {
    EXPECT_EQ(shown, screen(without.err + "summary\n"));
    EXPECT_EQ(onTerminal.read("stdout.txt"), without.out);
  }
  for (const char* file : {"OUTC.TXT", "OUTPUTC.PLT", "OUTRESC.TXT"})
    EXPECT_EQ(onTerminal.read(file), plain.read(file)) << file;
}

std::vector<ProgressCase> progressCases() {
  const std::string grid = uniformGrid(12, 7, 6.0, 1.0);
  const std::string time = R"(, \d+\.\d s)";
  const std::vector<ProgressCase> ends = {
      {"Converged", [](ControlCase& c) { c.maxOuter = 300; }, grid,
       R"(ductflow: summary: converged, \d+ outer iterations over 1 time step)" + time},
      {"NotConverged", [](ControlCase& c) { c.maxOuter = 20; }, grid,
       "ductflow: summary: not converged, 20 outer iterations over 1 time step" + time},
      {"Diverged", [](ControlCase& c) { c.divergenceLimit = "0.1"; }, grid,
       "ductflow: summary: diverged, 1 outer iteration over 1 time step" + time},
      // Over-relaxed pressure: the floating-point trap's end, in its handler.
      {"ArithmeticTrap", overRelaxedPressure, uniformGrid(42, 22, 10.0, 1.0),
       R"(ductflow: summary: run time error, \d+ outer iterations over 1 time step)" + time},
  };
  std::vector<ProgressCase> cases;
  for (const ProgressCase& e : ends) {
    for (const bool shared : {false, true}) {
      ProgressCase c = e;
      c.name += shared ? "ConsoleOnTheTerminal" : "ConsoleInAFile";
      c.stdoutOnTerminal = shared;
      cases.push_back(c);
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Ends, ProgressLine, ::testing::ValuesIn(progressCases()),
                         [](const auto& p) { return p.param.name; });

// Standard error in a file: not a byte of the status line or the summary
// there, and the console on the terminal gets exactly its own bytes.
TEST(ProgressLine, NothingReachesStandardErrorInAFile) {
  ControlCase c;
  c.maxOuter = 20;
  TempDir plain, dir;
  for (const TempDir* d : {&plain, &dir}) {
    d->write("DCPIPEC", c.text());
    d->write("GRID.INP", uniformGrid(12, 7, 6.0, 1.0));
  }
  const RunResult without = runProgram(plain.path(), {});
  const TerminalRun with = runOnTerminal(dir, true, true);
  EXPECT_EQ(with.exitStatus, without.exitStatus);
  EXPECT_EQ(dir.read("stderr.txt"), without.err);
  EXPECT_EQ(with.terminal, without.out);
  // Nor in a pipe, as every other test of the program sees it.
  EXPECT_EQ(without.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(without.err.find("summary"), std::string::npos);
}

}  // namespace
}  // namespace ductflow::testing
