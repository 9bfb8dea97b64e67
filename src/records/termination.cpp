#include "records/termination.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "records/channels.h"
#include "records/progress.h"
#include "records/write_all.h"

namespace ductflow {

namespace {

const char* statementName(Statement s) {
  switch (s) {
    case Statement::Read:
      return "READ";
    case Statement::Write:
      return "WRITE";
    case Statement::Open:
      return "OPEN";
    case Statement::Rewind:
      return "REWIND";
  }
  return "READ";
}

// Closes every channel after a failure has been reported and names the
// files that could not be completed.
void closeAfterFailure() {
  closeAllChannelsQuietly();
  writeUnfinishedFileLines(STDERR_FILENO);
  if (console().writing()) console().writeRaw("\r\n");
}

// The trap handler: report, complete every file, end. Only write(2),
// close(2), ftruncate(2) and _exit(2) are reached from here.
void onFloatingPointTrap(int, siginfo_t* info, void*) {
  const char* report;
  const char* summaryLine;
  switch (info->si_code) {
    case FPE_FLTOVF:
      report = "\r\nrun-time error M6104: MATH\r\n- floating-point error: overflow\r\n";
      summaryLine = "run-time error M6104: MATH - floating-point error: overflow";
      break;
    case FPE_FLTDIV:
    case FPE_INTDIV:
      report = "\r\nrun-time error M6103: MATH\r\n- floating-point error: divide by zero\r\n";
      summaryLine = "run-time error M6103: MATH - floating-point error: divide by zero";
      break;
    default:
      report = "\r\nrun-time error M6101: MATH\r\n- floating-point error: invalid\r\n";
      summaryLine = "run-time error M6101: MATH - floating-point error: invalid";
      break;
  }
  clearProgressLine();
  writeAll(STDERR_FILENO, report);
  closeAllChannelsQuietly();
  writeUnfinishedFileLines(STDERR_FILENO);
  if (console().writing() && !console().closedByReader()) writeAll(STDOUT_FILENO, "\r\n");
  writeRunSummary(RunOutcome::RunTimeError, 1, summaryLine, 0);
  endProgressLine(RunOutcome::RunTimeError);
  ::_exit(1);
}

}  // namespace

void stopRun(const RunEnd& end) {
  // The stop message promises complete files, so the channels are closed
  // first.
  try {
    closeAllChannels();
  } catch (const RunTimeError& e) {
    endWithRunTimeError(e);
  }
  if (end.stopMessage) {
    if (console().writing()) console().writeRaw("\r\n");
    console().writeRaw("Stop - Program terminated.\r\n");
  }
  if (console().writing()) console().writeRaw("\r\n");
  std::fflush(stdout);
  clearProgressLine();
  if (!end.note.empty()) {
    const std::string line = end.note + "\n";
    writeAll(STDERR_FILENO, line.data(), line.size());
  }
  {
    const ChannelWork work;
    writeRunSummary(end.outcome, end.status, end.note.c_str(), end.signal);
  }
  endProgressLine(end.outcome);
  std::exit(end.status);
}

void openClosedStandardDescriptors() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is the one just found closed.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

std::string runTimeErrorReport(const RunTimeError& e) {
  return "\r\nrun-time error " + e.number + ": " + statementName(e.statement) + "(" + e.fileName +
         ")\r\n- " + e.message + "\r\n";
}

void endWithRunTimeError(const RunTimeError& e) {
  const std::string report = runTimeErrorReport(e);
  std::fflush(stdout);
  clearProgressLine();
  writeAll(STDERR_FILENO, report.data(), report.size());
  closeAfterFailure();
  {
    const ChannelWork work;
    const std::string line = "run-time error " + e.number + ": " + statementName(e.statement) +
                             "(" + e.fileName + ") - " + e.message;
    writeRunSummary(RunOutcome::RunTimeError, 1, line.c_str(), 0);
  }
  endProgressLine(RunOutcome::RunTimeError);
  std::exit(1);
}

void endWithRefusal(const Refusal& r) {
  std::string line = std::string("ductflow: ") + r.what() + "\n";
  std::fflush(stdout);
  clearProgressLine();
  writeAll(STDERR_FILENO, line.data(), line.size());
  closeAfterFailure();
  {
    const ChannelWork work;
    line.pop_back();
    writeRunSummary(RunOutcome::Refused, 1, line.c_str(), 0);
  }
  endProgressLine(RunOutcome::Refused);
  std::exit(1);
}

void enableFloatingPointTraps() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = onFloatingPointTrap;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGFPE, &action, nullptr);
  std::feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
}

// feholdexcept saves the environment, clears the flags and turns the traps
// off; fesetenv restores the saved environment, flags included, so that
// what was raised inside the guard does not trap afterwards.
FpTrapsHeld::FpTrapsHeld() { std::feholdexcept(&env_); }
FpTrapsHeld::~FpTrapsHeld() { std::fesetenv(&env_); }

}  // namespace ductflow
