#include "records/progress.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "records/write_all.h"

namespace ductflow {

namespace {

// Alone: standard error is a terminal that standard output does not share.
// Shared: both are the same terminal, and the console's lines stand above
// the status line.
enum class Mode { Off, Alone, Shared };

constexpr double kRedrawSeconds = 0.25;
// The residuals' trend is taken over the drawings of about the last two
// seconds.
constexpr int kTrendDrawings = 8;

struct Drawing {
  int timeStep = 0, outerIter = 0;
  double logResidual = 0.0, seconds = 0.0;
};

// Plain data, so that the ends in signal handlers read it without locks: a
// value torn by a signal only makes the summary's count a little off.
struct ProgressState {
  Mode mode = Mode::Off;
  volatile sig_atomic_t shown = 0;  // the status line is on the screen
  volatile sig_atomic_t ended = 0;
  int firstStep = 0, maxOuter = 0;
  long long steps = 0;
  double logLimit = 0.0;
  float limit = 0.0f;
  timespec start{};
  long long iterations = 0;  // outer iterations of the run so far
  int timeStep = 0;          // the step of the last iteration
  double lastNote = 0.0, lastDraw = -1.0, stepStart = 0.0, completedStepSeconds = 0.0;
  int completedSteps = 0;
  Drawing trend[kTrendDrawings];
  int trendCount = 0, trendNext = 0;
  char text[240] = {};
  std::size_t length = 0;
  int columns = 80;             // of the terminal, at the start
  long long consoleColumn = 0;  // where the console's last line ends
};

ProgressState progress;

void put(const char* data, std::size_t n) noexcept { writeAll(STDERR_FILENO, data, n); }
void put(const char* text) noexcept { writeAll(STDERR_FILENO, text); }

long long nanosecondsSinceStart() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (static_cast<long long>(now.tv_sec) - progress.start.tv_sec) * 1'000'000'000LL +
         (now.tv_nsec - progress.start.tv_nsec);
}

// Text built in a fixed buffer with nothing but copies, so that the ends
// in signal handlers may use it.
class Line {
 public:
  Line(char* buffer, std::size_t size) : buf_(buffer), size_(size) { buf_[0] = '\0'; }
  Line& operator<<(const char* s) noexcept {
    while (*s != '\0' && len_ + 1 < size_) buf_[len_++] = *s++;
    buf_[len_] = '\0';
    return *this;
  }
  Line& operator<<(long long v) noexcept {
    char digits[24];
    int n = 0;
    unsigned long long u =
        v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0 && n < 23);
    if (v < 0) *this << "-";
    while (n > 0 && len_ + 1 < size_) buf_[len_++] = digits[--n];
    buf_[len_] = '\0';
    return *this;
  }
  // A duration: "12.3 s", "4 min 05 s", "2 h 07 min".
  Line& duration(long long nanoseconds) noexcept {
    const long long tenths = nanoseconds < 0 ? 0 : nanoseconds / 100'000'000LL;
    const long long seconds = tenths / 10;
    if (seconds < 60) return *this << seconds << "." << tenths % 10 << " s";
    if (seconds < 3600) {
      *this << seconds / 60 << " min " << (seconds % 60 < 10 ? "0" : "");
      return *this << seconds % 60 << " s";
    }
    const long long minutes = seconds / 60;
    *this << minutes / 60 << " h " << (minutes % 60 < 10 ? "0" : "");
    return *this << minutes % 60 << " min";
  }
  std::size_t length() const { return len_; }

 private:
  char* buf_;
  std::size_t size_;
  std::size_t len_ = 0;
};

long long toNanoseconds(double seconds) {
  return seconds >= 9.0e9 ? 9'000'000'000'000'000'000LL : static_cast<long long>(seconds * 1.0e9);
}

// The time left: the current step's outer iterations until the largest
// residual, falling as it has over the last drawings, reaches the limit
// (else until the step's last iteration), and the steps after it as long
// as the steps so far took, or as this one will. False while there is no
// trend to go by. `atMost`: the residual does not fall, so the estimate
// runs to the last iterations.
bool timeLeft(const Drawing& now, double& seconds, bool& atMost) {
  const Drawing* base = nullptr;
  for (int k = 0; k < progress.trendCount; ++k) {
    const Drawing& d = progress.trend[k];
    if (d.timeStep == now.timeStep && d.outerIter < now.outerIter &&
        (base == nullptr || d.outerIter < base->outerIter))
      base = &d;
  }
  if (base == nullptr) return false;
  const double inStep = now.seconds - progress.stepStart;
  const double perIteration = inStep / now.outerIter;
  const double slope = (now.logResidual - base->logResidual) / (now.outerIter - base->outerIter);
  const double toLast = static_cast<double>(progress.maxOuter - now.outerIter);
  double iterationsLeft = toLast;
  atMost = !(slope < 0.0);
  if (!atMost) iterationsLeft = std::fmin(toLast, (progress.logLimit - now.logResidual) / slope);
  const double stepLeft = std::fmax(0.0, iterationsLeft) * perIteration;
  const double stepsAfter =
      static_cast<double>(progress.steps - (now.timeStep - progress.firstStep + 1));
  const double perStep = progress.completedSteps > 0
                             ? progress.completedStepSeconds / progress.completedSteps
                             : inStep + stepLeft;
  seconds = stepLeft + std::fmax(0.0, stepsAfter) * perStep;
  return true;
}

int terminalColumns() {
  winsize ws{};
  return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 ? ws.ws_col : 80;
}

void formatStatus(const Drawing& now, float residual) {
  Line line(progress.text, sizeof progress.text);
  if (progress.steps > 1) {
    line << "step " << static_cast<long long>(now.timeStep - progress.firstStep + 1) << "/"
         << progress.steps << "  ";
  }
  line << "iteration " << static_cast<long long>(now.outerIter) << "/"
       << static_cast<long long>(progress.maxOuter) << "  residual ";
  char value[32];
  std::snprintf(value, sizeof value, "%.1E", static_cast<double>(residual));
  line << value << " (limit ";
  std::snprintf(value, sizeof value, "%.1E", static_cast<double>(progress.limit));
  line << value << ")  ";
  line.duration(toNanoseconds(now.seconds));
  double left = 0.0;
  bool atMost = false;
  if (timeLeft(now, left, atMost)) {
    line << (atMost ? "  at most " : "  about ");
    line.duration(toNanoseconds(left)) << " left";
  }
  // One line of the terminal, however narrow: a longer one would wrap and
  // could not be redrawn in place.
  progress.length = std::min(line.length(), static_cast<std::size_t>(terminalColumns() - 1));
}

void draw(bool onNewRow) noexcept {
  if (onNewRow) put("\r\n");
  put("\r");
  put(progress.text, progress.length);
  put("\x1b[K");
  progress.shown = 1;
}

bool sameTerminal(int a, int b) {
  struct stat sa {
  }, sb{};
  return ::isatty(a) == 1 && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 &&
         sa.st_rdev == sb.st_rdev && sa.st_ino == sb.st_ino;
}

}  // namespace

void startProgressLine(int firstStep, long long steps, int maxOuter, float limit) noexcept {
  if (progress.mode != Mode::Off || ::isatty(STDERR_FILENO) != 1) return;
  progress.mode = sameTerminal(STDOUT_FILENO, STDERR_FILENO) ? Mode::Shared : Mode::Alone;
  progress.firstStep = firstStep;
  progress.steps = steps;
  progress.maxOuter = maxOuter;
  progress.columns = terminalColumns();
  progress.limit = limit;
  progress.logLimit = std::log(static_cast<double>(limit));
  ::clock_gettime(CLOCK_MONOTONIC, &progress.start);
}

void noteProgress(int timeStep, int outerIter, float largestResidual) noexcept {
  if (progress.mode == Mode::Off || progress.ended != 0) return;
  const double now = static_cast<double>(nanosecondsSinceStart()) * 1.0e-9;
  if (timeStep != progress.timeStep) {
    if (progress.timeStep != 0) {
      progress.completedStepSeconds += progress.lastNote - progress.stepStart;
      ++progress.completedSteps;
    }
    progress.timeStep = timeStep;
    progress.stepStart = progress.lastNote;
  }
  progress.lastNote = now;
  ++progress.iterations;
  if (progress.lastDraw >= 0.0 && now - progress.lastDraw < kRedrawSeconds) return;
  progress.lastDraw = now;
  const double residual = static_cast<double>(largestResidual);
  const Drawing d{timeStep, outerIter,
                  residual > 0.0 && std::isfinite(residual) ? std::log(residual) : 0.0, now};
  formatStatus(d, largestResidual);
  if (residual > 0.0 && std::isfinite(residual)) {
    progress.trend[progress.trendNext] = d;
    progress.trendNext = (progress.trendNext + 1) % kTrendDrawings;
    if (progress.trendCount < kTrendDrawings) ++progress.trendCount;
  }
  // In the shared terminal the status line stands on a row of its own
  // below the console's last line; it is there while shown.
  draw(progress.mode == Mode::Shared && progress.shown == 0);
}

void clearProgressLine() noexcept {
  if (progress.shown == 0) return;
  progress.shown = 0;
  if (progress.mode != Mode::Shared) {
    put("\r\x1b[K");
    return;
  }
  // Back to where the console's last line ends, as if the status line had
  // never been there: what follows on either stream goes on from there.
  put("\r\x1b[K\x1b[A");
  if (progress.consoleColumn > 0) {
    char buffer[32];
    Line forward(buffer, sizeof buffer);
    forward << "\x1b[" << progress.consoleColumn << "C";
    put(buffer, forward.length());
  }
}

void progressBeforeConsole() noexcept {
  if (progress.mode == Mode::Shared) clearProgressLine();
}

void progressAfterConsoleRecord(std::size_t length) noexcept {
  if (progress.mode != Mode::Shared) return;
  // The column the record leaves the cursor in, on the last row it takes.
  const auto columns = static_cast<std::size_t>(progress.columns);
  progress.consoleColumn = static_cast<long long>(
      length == 0 ? 0 : (length % columns == 0 ? columns : length % columns));
  if (progress.ended != 0 || progress.length == 0) return;
  draw(true);
}

void endProgressLine(RunOutcome outcome) noexcept {
  if (progress.mode == Mode::Off || progress.ended != 0) return;
  progress.ended = 1;
  clearProgressLine();
  char buffer[200];
  Line line(buffer, sizeof buffer);
  const long long stepsBegun =
      progress.timeStep == 0 ? 0 : progress.timeStep - progress.firstStep + 1;
  // The run summary's name of the outcome, in words.
  char outcomeWords[32];
  Line words(outcomeWords, sizeof outcomeWords);
  words << outcomeName(outcome);
  for (char& c : outcomeWords)
    if (c == '_') c = ' ';
  line << "ductflow: summary: " << outcomeWords << ", " << progress.iterations
       << (progress.iterations == 1 ? " outer iteration" : " outer iterations") << " over "
       << stepsBegun << (stepsBegun == 1 ? " time step" : " time steps") << ", ";
  line.duration(nanosecondsSinceStart()) << "\n";
  put(buffer, line.length());
}

}  // namespace ductflow
