/*
 * Records stop signals in flags shared by the handler and the normal code, and ends the process
 * directly when stopping cannot wait. A first signal is only stored for stopSignal() to report,
 * unless a wait scope has set waitingFor; a second one other than SIGPIPE goes straight to
 * endAtOnce. That routine builds its message from the noted run position, closes the channels,
 * writes the run summary and exits. The wait classes mark their scope through beginWait and
 * endWait, and beginWait itself ends the run if a signal was already noted and the wait is in
 * order.
 */
#include "records/interrupts.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "records/channels.h"
#include "records/progress.h"
#include "records/run_summary.h"
#include "records/write_all.h"

namespace ductflow {

namespace {

// Recognised by its address, not its text: endAtOnce compares waitingFor with this pointer to
// choose "for " over "on ".
constexpr const char* kFileNameAnswer = "a file name";

volatile sig_atomic_t firstSignal = 0;
volatile sig_atomic_t secondSignal = 0;
// What the program waits on: null, or "a file name" for the console's
// answer, or the name of a pipe or device.
const char* volatile waitingFor = nullptr;
// Has a meaning only while waitingFor is set; endWait leaves it as it was.
volatile sig_atomic_t waitInOrder = 0;
volatile sig_atomic_t ending = 0;
volatile sig_atomic_t restartWritten = 0;
volatile sig_atomic_t positionStep = 0;
volatile sig_atomic_t positionIter = 0;

// Appends `text` to the zero-terminated `out` of `size` bytes.
void append(char* out, unsigned size, const char* text) noexcept {
  // `out` must already hold a terminated string. Text that does not fit is cut off, and the result
  // stays terminated.
  unsigned at = static_cast<unsigned>(std::strlen(out));
  while (*text != '\0' && at + 1 < size) out[at++] = *text++;
  out[at] = '\0';
}

void appendNumber(char* out, unsigned size, long long v) noexcept {
  char digits[24];
  int n = 0;
  const bool negative = v < 0;
  // Negating in unsigned arithmetic also covers the smallest long long, whose positive value does
  // not fit the signed type.
  unsigned long long u =
      negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  // Digits come out lowest first, so 120 is stored as 0, 2, 1 and copied back in reverse. The do
  // loop gives zero its one digit.
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  char text[26];
  int k = 0;
  if (negative) text[k++] = '-';
  while (n > 0) text[k++] = digits[--n];
  text[k] = '\0';
  append(out, size, text);
}

// The end at once: only async-signal-safe calls (write(2), pwrite(2),
// ftruncate(2), fstat(2), fcntl(2), close(2), unlink(2), _exit(2)) are
// reached from here.
[[noreturn]] void endAtOnce() {
  // Set first because beginWait also calls this outside the handler, where no stop signal is
  // blocked: one that arrives now returns from onStopSignal at once.
  ending = 1;
  static char line[640];
  line[0] = '\0';
  append(line, sizeof line, "ductflow: interrupted by ");
  append(line, sizeof line, signalName(firstSignal));
  append(line, sizeof line, " ");
  char where[96] = "";
  describeRunPosition(where, sizeof where, positionStep, positionIter);
  append(line, sizeof line, where);
  // Without a second signal the end can only come from a wait, so waitingFor is not null in the
  // other branch.
  if (secondSignal != 0) {
    append(line, sizeof line, ", ended at once by ");
    append(line, sizeof line, signalName(secondSignal));
  } else {
    append(line, sizeof line, " while waiting ");
    append(line, sizeof line, waitingFor != kFileNameAnswer ? "on " : "for ");
    append(line, sizeof line, waitingFor);
    append(line, sizeof line, ", ended at once");
  }
  append(line, sizeof line,
         restartWritten ? "; restart record written\n" : "; restart record not written\n");
  // Nothing may wait now, and channel code that was interrupted may have
  // left a channel half changed: then only what is on disk is kept.
  neverWaitOnChannelsQuietly();
  // A read counts as in order even with channel work active, so it takes the ordinary close; a
  // write wait does not.
  if (ChannelWork::active() && !(waitingFor != nullptr && waitInOrder != 0))
    closeAllChannelsAsOnDisk();
  else
    closeAllChannelsQuietly();
  clearProgressLine();
  writeAll(STDERR_FILENO, line);
  writeUnfinishedFileLines(STDERR_FILENO);
  // The latest signal decides: SIGINT (2) alone gives 130, SIGINT followed by SIGTERM (15) gives
  // 143.
  const int status = 128 + (secondSignal != 0 ? secondSignal : firstSignal);
  // The summary takes the same text without its newline, so this must follow the write to standard
  // error.
  line[std::strlen(line) - 1] = '\0';
  writeRunSummary(RunOutcome::Interrupted, status, line, firstSignal);
  endProgressLine(RunOutcome::Interrupted);
  ::_exit(status);
}

void onStopSignal(int sig) {
  // The interrupted code may be about to read errno, so the paths that resume it put the value
  // back.
  const int savedErrno = errno;
  if (ending != 0) return;
  if (firstSignal == 0) {
    firstSignal = sig;
    if (waitingFor == nullptr) {
      errno = savedErrno;
      return;
    }
  } else if (sig == SIGPIPE) {
    errno = savedErrno;
    return;
  } else if (secondSignal == 0) {
    secondSignal = sig;
  }
  endAtOnce();
}

// Enters a wait; with `inOrder`, a signal that came before it ends the run
// at once here.
void beginWait(const char* what, bool inOrder) noexcept {
  if (ending != 0) return;
  // Stored before waitingFor, so that a handler that sees the wait also sees its kind. The check
  // of firstSignal comes last: a signal arriving before waitingFor is set is only noted, and is
  // caught there.
  waitInOrder = inOrder ? 1 : 0;
  waitingFor = what;
  if (firstSignal != 0 && inOrder) endAtOnce();
}

// Clears the wait outright rather than restoring an earlier one, so wait scopes must not be
// nested.
void endWait() noexcept { waitingFor = nullptr; }

// The points of the test hook, read once at start.
constexpr int kMaxTestPoints = 8;
struct TestPoint {
  int step = 0, iter = 0;
  bool restart = false;
};
TestPoint testPoints[kMaxTestPoints];
int testPointCount = 0;

// For "3:17,restart" this stores step 3, iteration 17, then a restart point. Malformed text ends
// the reading but keeps the points before it, and points beyond kMaxTestPoints are ignored.
void readTestPoints() {
  const char* points = std::getenv("DUCTFLOW_TEST_STOP_AT");
  if (points == nullptr) return;
  while (*points != '\0' && testPointCount < kMaxTestPoints) {
    TestPoint p;
    if (std::strncmp(points, "restart", 7) == 0) {
      p.restart = true;
      points += 7;
    } else {
      char* end = nullptr;
      p.step = static_cast<int>(std::strtol(points, &end, 10));
      if (end == points || *end != ':') return;
      points = end + 1;
      p.iter = static_cast<int>(std::strtol(points, &end, 10));
      if (end == points) return;
      points = end;
    }
    testPoints[testPointCount++] = p;
    if (*points == ',') ++points;
  }
}

}  // namespace

void installStopSignalHandlers() {
  readTestPoints();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onStopSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  // Each of the four signals is blocked while the handler runs, so none of them can interrupt it
  // halfway through.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&action.sa_mask, sig);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(sig, &action, nullptr);
}

int stopSignal() noexcept { return firstSignal; }

const char* signalName(int sig) noexcept {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGPIPE:
      return "SIGPIPE";
  }
  return "signal";
}

void noteRunPosition(int timeStep, int outerIter) noexcept {
  positionStep = timeStep;
  positionIter = outerIter;
}

void runPosition(int& timeStep, int& outerIter) noexcept {
  timeStep = positionStep;
  outerIter = positionIter;
}

void noteRestartWritten() noexcept { restartWritten = 1; }

void describeRunPosition(char* out, unsigned size, int timeStep, int outerIter) noexcept {
  out[0] = '\0';
  if (timeStep == 0) {
    append(out, size, "during set-up");
    return;
  }
  append(out, size, "at time step ");
  appendNumber(out, size, timeStep);
  if (outerIter > 0) {
    append(out, size, ", outer iteration ");
    appendNumber(out, size, outerIter);
  }
}

WaitingForAnswer::WaitingForAnswer() noexcept { beginWait(kFileNameAnswer, true); }

WaitingForAnswer::~WaitingForAnswer() { endWait(); }

WaitingOnFile::WaitingOnFile(const char* name, bool reading) noexcept { beginWait(name, reading); }

WaitingOnFile::~WaitingOnFile() { endWait(); }

void stopHereForTest(int timeStep, int outerIter) noexcept {
  for (int k = 0; k < testPointCount; ++k) {
    const TestPoint& p = testPoints[k];
    // A point listed twice stops the program twice.
    if (!p.restart && p.step == timeStep && p.iter == outerIter) ::raise(SIGSTOP);
  }
}

void stopHereForTest(const char* point) noexcept {
  if (std::strcmp(point, "restart") != 0) return;
  for (int k = 0; k < testPointCount; ++k)
    if (testPoints[k].restart) ::raise(SIGSTOP);
}

}  // namespace ductflow
