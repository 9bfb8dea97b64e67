#include "driver/cpus_given.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace ductflow {

namespace {

// A small system file read whole; empty when it cannot be read.
std::string systemFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return "";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool readNumber(std::string_view text, long long& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

int affinityCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

}  // namespace

std::optional<int> cpusOfQuota(std::string_view cpuMax) {
  while (!cpuMax.empty() && (cpuMax.back() == '\n' || cpuMax.back() == ' ')) {
    cpuMax.remove_suffix(1);
  }
  const std::size_t blank = cpuMax.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view quota = cpuMax.substr(0, blank);
  long long q = 0, period = 0;
  if (quota == "max" || !readNumber(quota, q) || !readNumber(cpuMax.substr(blank + 1), period) ||
      q <= 0 || period <= 0) {
    return std::nullopt;
  }
  // Rounded down: a thread more than the quota holds waits for it at every
  // hand-over of the solver.
  return static_cast<int>(std::max(1LL, std::min(q / period, 1LL << 20)));
}

std::optional<std::string> unifiedGroup(std::string_view procSelfCgroup) {
  std::size_t at = 0;
  while (at < procSelfCgroup.size()) {
    std::size_t end = procSelfCgroup.find('\n', at);
    if (end == std::string_view::npos) end = procSelfCgroup.size();
    const std::string_view line = procSelfCgroup.substr(at, end - at);
    if (line.substr(0, 3) == "0::") return std::string(line.substr(3));
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<int> cpusOfGroupQuotas(const std::string& root, const std::string& group) {
  std::optional<int> fewest;
  std::string g = group;
  // The group and each one above it, up to the hierarchy's root (whose
  // quota, where a container shows one, counts too).
  for (;;) {
    while (g.size() > 1 && g.back() == '/') g.pop_back();
    if (g.find("..") != std::string::npos) break;
    const std::string dir = g == "/" || g.empty() ? root : root + g;
    if (const auto n = cpusOfQuota(systemFile(dir + "/cpu.max"))) {
      fewest = fewest ? std::min(*fewest, *n) : *n;
    }
    if (g == "/" || g.empty()) break;
    const std::size_t slash = g.rfind('/');
    g = slash == 0 || slash == std::string::npos ? "/" : g.substr(0, slash);
  }
  return fewest;
}

int cpusGiven() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  int cpus = online > 0 ? static_cast<int>(online) : 1;
  const int mask = affinityCpus();
  if (mask > 0) cpus = std::min(cpus, mask);
  if (const auto group = unifiedGroup(systemFile("/proc/self/cgroup"))) {
    if (const auto quota = cpusOfGroupQuotas("/sys/fs/cgroup", *group)) {
      cpus = std::min(cpus, *quota);
    }
  }
  return std::max(cpus, 1);
}

}  // namespace ductflow
