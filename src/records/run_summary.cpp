#include "records/run_summary.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "records/interrupts.h"
#include "records/run_channels.h"
#include "records/write_all.h"

namespace ductflow {

namespace {

// What the run has noted. The signal handlers read it while the main
// thread stands anywhere (signals reach only the main thread): each part
// is complete before it is published, and the values noted most often lie
// in two copies, the one being written and the one published.
struct Residuals {
  float u, v, mass, t;
};

bool started = false;
char version[96] = "";
char settings[2048] = "";
volatile sig_atomic_t haveSettings = 0;
volatile sig_atomic_t threadsUsed = 1, cpus = 1;
volatile sig_atomic_t firstStep = 1;

// The outer iterations of each completed step. The storage for the steps a
// run makes is taken before its first step; only a run of more steps than
// that (see noteSummaryFirstStep) takes more, in doublings, and keeps the
// old storage, which a handler may still be reading.
int* volatile stepCounts = nullptr;
volatile std::size_t stepCount = 0;
std::size_t stepCapacity = 0;

Residuals residuals[2];
volatile sig_atomic_t residualsAt = -1;
Residuals scaledResiduals[2];
volatile sig_atomic_t scaledAt = -1;
SummaryVerdict verdict;
volatile sig_atomic_t haveVerdict = 0;
SummaryStall stalls[2];
volatile sig_atomic_t stallAt = -1;
volatile sig_atomic_t fallbackStep = 0, fallbackIter = 0;
// The safeguard's changes: a short ladder, so a fixed store holds them all.
struct SafeguardEntry {
  int timeStep = 0, outerIteration = 0;
  const char* change = "";
  float value = 0.0f;
};
constexpr int kSafeguardEntries = 8;
SafeguardEntry safeguard[kSafeguardEntries];
volatile sig_atomic_t safeguardInUse = 0, safeguardCount = 0;
SummaryFigures figures[2];
volatile sig_atomic_t figuresAt = -1;
timespec wallStart{};

// The most steps whose storage is taken at once, so that a run of a huge
// step count does not reserve it all before it starts.
constexpr long long kStepsReservedAtOnce = 1LL << 22;

void publish() { std::atomic_signal_fence(std::memory_order_release); }

// The steps' counts moved to storage for `capacity` steps. The old storage
// is left as it is: a signal handler writing the summary may still be
// reading it.
void growStepStorage(std::size_t capacity) {
  int* storage = new int[capacity];
  for (std::size_t k = 0; k < stepCount; ++k) storage[k] = stepCounts[k];
  publish();
  stepCounts = storage;
  stepCapacity = capacity;
}

// The JSON text, written to a descriptor through a buffer of its own.
class JsonOut {
 public:
  explicit JsonOut(int fd) : fd_(fd) {}
  bool failed() const { return failed_; }

  void raw(const char* text, std::size_t n) {
    while (n > 0) {
      if (used_ == sizeof buf_) flush();
      if (failed_) return;
      const std::size_t take = std::min(n, sizeof buf_ - used_);
      std::memcpy(buf_ + used_, text, take);
      used_ += take;
      text += take;
      n -= take;
    }
  }
  void raw(const char* text) { raw(text, std::strlen(text)); }

  void integer(long long v) {
    char text[24];
    const auto r = std::to_chars(text, text + sizeof text, v);
    raw(text, static_cast<std::size_t>(r.ptr - text));
  }

  void number(float v) {
    if (!std::isfinite(v)) {
      raw("null");
      return;
    }
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v);
    raw(text, static_cast<std::size_t>(r.ptr - text));
  }

  // Seconds with three decimals.
  void seconds(long long nanoseconds) {
    if (nanoseconds < 0) nanoseconds = 0;
    integer(nanoseconds / 1000000000);
    const long long millis = nanoseconds / 1000000 % 1000;
    const char digits[5] = {'.', static_cast<char>('0' + millis / 100),
                            static_cast<char>('0' + millis / 10 % 10),
                            static_cast<char>('0' + millis % 10), '\0'};
    raw(digits);
  }

  // A JSON string: control characters escaped, bytes that are not UTF-8
  // given as U+FFFD.
  void string(const char* text) {
    raw("\"");
    const auto* s = reinterpret_cast<const unsigned char*>(text == nullptr ? "" : text);
    while (*s != '\0') {
      const unsigned char c = *s;
      if (c == '"' || c == '\\') {
        const char esc[3] = {'\\', static_cast<char>(c), '\0'};
        raw(esc);
        ++s;
      } else if (c < 0x20) {
        static const char hex[] = "0123456789abcdef";
        const char esc[7] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15], '\0'};
        raw(esc);
        ++s;
      } else if (c < 0x80) {
        raw(reinterpret_cast<const char*>(s), 1);
        ++s;
      } else {
        const int n = utf8Length(s);
        if (n == 0) {
          raw("\xEF\xBF\xBD");
          ++s;
        } else {
          raw(reinterpret_cast<const char*>(s), static_cast<std::size_t>(n));
          s += n;
        }
      }
    }
    raw("\"");
  }

  void flush() {
    if (!failed_ && writeAll(fd_, buf_, used_) != 0) failed_ = true;
    used_ = 0;
  }

 private:
  // The length of the UTF-8 sequence at `s`, 0 if it is not one.
  static int utf8Length(const unsigned char* s) {
    int n = 0;
    unsigned least = 0;
    if ((s[0] & 0xE0) == 0xC0) {
      n = 2;
      least = 0x80;
    } else if ((s[0] & 0xF0) == 0xE0) {
      n = 3;
      least = 0x800;
    } else if ((s[0] & 0xF8) == 0xF0 && s[0] <= 0xF4) {
      n = 4;
      least = 0x10000;
    } else {
      return 0;
    }
    unsigned code = s[0] & (0x7Fu >> n);
    for (int k = 1; k < n; ++k) {
      if ((s[k] & 0xC0) != 0x80) return 0;
      code = code << 6 | (s[k] & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
  }

  int fd_;
  bool failed_ = false;
  char buf_[4096];
  std::size_t used_ = 0;
};

long long nanosecondsOf(const timespec& t) {
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The published copy of the four residuals, null when none is.
void writeResiduals(JsonOut& out, const Residuals (&copies)[2], int at) {
  if (at < 0) {
    out.raw("null");
    return;
  }
  const Residuals& r = copies[at];
  out.raw("{\"u\": ");
  out.number(r.u);
  out.raw(", \"v\": ");
  out.number(r.v);
  out.raw(", \"mass\": ");
  out.number(r.mass);
  out.raw(", \"t\": ");
  out.number(r.t);
  out.raw("}");
}

void writeBody(JsonOut& out, RunOutcome outcome, int status, const char* message, int signal) {
  out.raw("{\n  \"format\": \"ductflow-run-summary\",\n  \"format_version\": 1,\n");
  out.raw("  \"program\": \"ductflow\",\n  \"version\": ");
  out.string(version);
  out.raw(",\n  \"outcome\": ");
  out.string(outcomeName(outcome));
  out.raw(",\n  \"message\": ");
  out.string(message);
  out.raw(",\n  \"exit_status\": ");
  out.integer(status);
  out.raw(",\n  \"signal\": ");
  if (signal == 0) {
    out.raw("null");
  } else {
    out.raw("{\"number\": ");
    out.integer(signal);
    out.raw(", \"name\": ");
    out.string(signalName(signal));
    out.raw("}");
  }
  out.raw(",\n  \"settings\": ");
  out.raw(haveSettings != 0 ? settings : "null");
  out.raw(",\n  \"threads\": {\"used\": ");
  out.integer(threadsUsed);
  out.raw(", \"cpus_given\": ");
  out.integer(cpus);
  out.raw("},\n  \"first_time_step\": ");
  out.integer(firstStep);
  const std::size_t steps = stepCount;
  const int* counts = stepCounts;
  out.raw(",\n  \"time_steps\": ");
  out.integer(static_cast<long long>(steps));
  out.raw(",\n  \"outer_iterations\": [");
  for (std::size_t k = 0; k < steps; ++k) {
    if (k > 0) out.raw(", ");
    out.integer(counts[k]);
  }
  int step = 0, iter = 0;
  runPosition(step, iter);
  out.raw("],\n  \"ended_at\": {\"time_step\": ");
  out.integer(step);
  out.raw(", \"outer_iteration\": ");
  out.integer(iter);
  out.raw("},\n  \"residuals\": ");
  writeResiduals(out, residuals, residualsAt);
  out.raw(",\n  \"scaled_residuals\": ");
  writeResiduals(out, scaledResiduals, scaledAt);
  out.raw(",\n  \"verdict\": ");
  if (haveVerdict == 0) {
    out.raw("null");
  } else {
    out.raw("{\"rule\": ");
    out.string(verdict.scaled ? "scaled" : "specified");
    out.raw(", \"limit\": ");
    out.number(verdict.limit);
    if (verdict.derived) out.raw(", \"derived\": true");
    out.raw(",\n    \"references\": {\"momentum\": ");
    out.number(verdict.momentum);
    out.raw(", \"mass\": ");
    out.number(verdict.mass);
    out.raw(", \"heat\": ");
    out.number(verdict.heat);
    out.raw("},\n    \"stalled\": ");
    if (stallAt < 0) {
      out.raw("null");
    } else {
      const SummaryStall& s = stalls[stallAt];
      out.raw("{\"time_step\": ");
      out.integer(s.timeStep);
      out.raw(", \"outer_iteration\": ");
      out.integer(s.outerIteration);
      out.raw(", \"window\": ");
      out.integer(s.window);
      out.raw(", \"low\": ");
      out.number(s.low);
      out.raw(", \"high\": ");
      out.number(s.high);
      out.raw("}");
    }
    out.raw("}");
  }
  out.raw(",\n  \"multigrid_fallback\": ");
  if (fallbackStep == 0) {
    out.raw("null");
  } else {
    out.raw("{\"time_step\": ");
    out.integer(fallbackStep);
    out.raw(", \"outer_iteration\": ");
    out.integer(fallbackIter);
    out.raw("}");
  }
  if (safeguardInUse != 0) {
    out.raw(",\n  \"relaxation_safeguard\": [");
    for (int k = 0; k < safeguardCount; ++k) {
      const SafeguardEntry& e = safeguard[k];
      out.raw(k == 0 ? "{\"time_step\": " : ", {\"time_step\": ");
      out.integer(e.timeStep);
      out.raw(", \"outer_iteration\": ");
      out.integer(e.outerIteration);
      out.raw(", \"change\": \"");
      out.raw(e.change);
      out.raw("\", \"value\": ");
      out.number(e.value);
      out.raw("}");
    }
    out.raw("]");
  }
  out.raw(",\n  \"figures\": ");
  if (figuresAt < 0) {
    out.raw("null");
  } else {
    const SummaryFigures& f = figures[figuresAt];
    out.raw("{\n    \"time_step\": ");
    out.integer(f.timeStep);
    out.raw(",\n    \"time\": ");
    out.number(f.time);
    out.raw(",\n    \"heat_flow\": ");
    if (!f.heatFlows) {
      out.raw("null");
    } else {
      out.raw("{\"west\": ");
      out.number(f.west);
      out.raw(", \"east\": ");
      out.number(f.east);
      out.raw(", \"south\": ");
      if (f.wallHeatFlows) {
        out.number(f.south);
      } else {
        out.raw("null");
      }
      out.raw(", \"north\": ");
      if (f.wallHeatFlows) {
        out.number(f.north);
      } else {
        out.raw("null");
      }
      out.raw("}");
    }
    out.raw(",\n    \"stream_function\": {\"max\": ");
    out.number(f.psiMax);
    out.raw(", \"min\": ");
    out.number(f.psiMin);
    out.raw("},\n    \"mass_flow\": {\"inflow\": ");
    out.number(f.inflow);
    out.raw(", \"outflow\": ");
    out.number(f.outflow);
    out.raw("}\n  }");
  }
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  out.raw(",\n  \"wall_time_s\": ");
  out.seconds(nanosecondsOf(now) - nanosecondsOf(wallStart));
  timespec cpu{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  out.raw(",\n  \"cpu_time_s\": ");
  out.seconds(nanosecondsOf(cpu));
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  out.raw(",\n  \"peak_memory_kib\": ");
  out.integer(usage.ru_maxrss);
  out.raw("\n}\n");
}

}  // namespace

const char* outcomeName(RunOutcome o) noexcept {
  switch (o) {
    case RunOutcome::Converged:
      return "converged";
    case RunOutcome::NotConverged:
      return "not_converged";
    case RunOutcome::Stalled:
      return "stalled";
    case RunOutcome::Diverged:
      return "diverged";
    case RunOutcome::Interrupted:
      return "interrupted";
    case RunOutcome::Refused:
      return "refused";
    case RunOutcome::RunTimeError:
      return "run_time_error";
  }
  return "run_time_error";
}

std::string jsonFloat(float v) {
  if (!std::isfinite(v)) return "null";
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

namespace {

constexpr std::string_view kTempPrefix = ".ductflow-run.json.";

// A run ended by SIGKILL while it wrote its summary leaves the new file
// beside the summary, named for its process; the next run in the folder
// removes such files of processes that no longer exist.
void removeStaleSummaries() {
  if (::access(kControlFile.name.data(), F_OK) != 0) return;
  DIR* folder = ::opendir(".");
  if (folder == nullptr) return;
  while (const dirent* e = ::readdir(folder)) {
    const std::string_view name = e->d_name;
    if (name.substr(0, kTempPrefix.size()) != kTempPrefix) continue;
    const std::string_view digits = name.substr(kTempPrefix.size());
    long long pid = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || pid <= 0) continue;
    if (pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlink(std::string(name).c_str());
  }
  ::closedir(folder);
}

}  // namespace

void startRunSummary(std::string_view v) {
  removeStaleSummaries();
  const std::size_t n = std::min(v.size(), sizeof version - 1);
  std::memcpy(version, v.data(), n);
  version[n] = '\0';
  ::clock_gettime(CLOCK_MONOTONIC, &wallStart);
  started = true;
}

void noteSummarySettings(const std::string& json) {
  // The settings' text is a few hundred bytes; a longer one would be cut
  // into invalid JSON, so it is left out instead.
  if (json.size() >= sizeof settings) return;
  haveSettings = 0;
  publish();
  std::memcpy(settings, json.c_str(), json.size() + 1);
  publish();
  haveSettings = 1;
}

void noteSummaryThreads(int used, int cpusGiven) {
  threadsUsed = used;
  cpus = cpusGiven;
}

void noteSummaryFirstStep(int first, long long steps) {
  firstStep = first;
  const long long reserve = std::max(1LL, std::min(steps, kStepsReservedAtOnce));
  if (static_cast<std::size_t>(reserve) > stepCapacity)
    growStepStorage(static_cast<std::size_t>(reserve));
}

void noteSummaryStep(int outerIterations) {
  if (stepCount == stepCapacity) growStepStorage(stepCapacity == 0 ? 1 : 2 * stepCapacity);
  stepCounts[stepCount] = outerIterations;
  publish();
  stepCount = stepCount + 1;
}

void noteSummaryResiduals(float u, float v, float mass, float t) {
  const int next = residualsAt == 0 ? 1 : 0;
  residuals[next] = {u, v, mass, t};
  publish();
  residualsAt = next;
}

void noteSummaryVerdict(const SummaryVerdict& v) {
  haveVerdict = 0;
  publish();
  verdict = v;
  publish();
  haveVerdict = 1;
}

void noteSummaryScaledResiduals(float u, float v, float mass, float t) {
  const int next = scaledAt == 0 ? 1 : 0;
  scaledResiduals[next] = {u, v, mass, t};
  publish();
  scaledAt = next;
}

void noteSummaryStall(const SummaryStall& s) {
  const int next = stallAt == 0 ? 1 : 0;
  stalls[next] = s;
  publish();
  stallAt = next;
}

void noteSummaryFallback(int timeStep, int outerIter) {
  fallbackIter = outerIter;
  publish();
  fallbackStep = timeStep;
}

void noteSummarySafeguardInUse() { safeguardInUse = 1; }

void noteSummarySafeguard(int timeStep, int outerIter, const char* change, float value) {
  if (safeguardCount >= kSafeguardEntries) return;
  safeguard[safeguardCount] = {timeStep, outerIter, change, value};
  publish();
  safeguardCount = safeguardCount + 1;
}

void noteSummaryFigures(const SummaryFigures& f) {
  const int next = figuresAt == 0 ? 1 : 0;
  figures[next] = f;
  publish();
  figuresAt = next;
}

void writeRunSummary(RunOutcome outcome, int status, const char* message, int signal) noexcept {
  if (!started) return;
  // Only a case folder gets a summary.
  if (::access(kControlFile.name.data(), F_OK) != 0) return;
  // The new summary beside the old one, named for this process.
  char temp[64] = "";
  std::memcpy(temp, kTempPrefix.data(), kTempPrefix.size());
  {
    char digits[24];
    const auto r =
        std::to_chars(digits, digits + sizeof digits, static_cast<long long>(::getpid()));
    *r.ptr = '\0';
    std::strncat(temp, digits, sizeof temp - std::strlen(temp) - 1);
  }
  const char* name = kRunSummaryName.data();
  ::unlink(temp);
  const int fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  bool written = false;
  if (fd >= 0) {
    JsonOut out(fd);
    writeBody(out, outcome, status, message, signal);
    out.flush();
    written = !out.failed() && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    written = written && ::rename(temp, name) == 0;
    if (!written) ::unlink(temp);
  }
  // A summary in the folder always describes its last run.
  if (!written) ::unlink(name);
}

}  // namespace ductflow
