/*
 * Takes the smallest of several limits on the processors a run may use: those online, those in the
 * affinity mask and the CPU quotas of its control groups. cpusGiven feeds two /proc texts to
 * cpuGroups, which joins the process's group paths to the mounts, and cpusOfGroupQuotas then
 * climbs from each resulting folder to its mount. A limit that cannot be read counts as no limit,
 * so the others decide.
 */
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

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

// The whole text must be one number: "max" and "12x" fail, "-1" passes. `value` means something
// only after true, since "12x" still stores 12.
bool readNumber(std::string_view text, long long& value) {
  text = trimmed(text);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Parts are views into `s`, which must outlive them. Empty parts are kept, so two separators in a
// row give one and an empty text gives a single empty part.
std::vector<std::string_view> split(std::string_view s, char at) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t to = s.find(at, from);
    parts.push_back(s.substr(from, to == std::string_view::npos ? s.npos : to - from));
    if (to == std::string_view::npos) return parts;
    from = to + 1;
  }
}

// Compares whole items, so that "cpu" is found in "cpu,cpuacct" but not in "cpuset".
bool holds(std::string_view list, std::string_view item) {
  for (std::string_view part : split(list, ','))
    if (part == item) return true;
  return false;
}

// Whole CPUs of `quota` per `period`, rounded down: a thread more than the
// quota holds waits for it at every hand-over of the solver.
std::optional<int> cpusPer(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  // 250000 per 100000 gives 2, and 50000 per 100000 gives 0, raised to 1. The upper bound keeps
  // the cast within int.
  return static_cast<int>(std::max(1LL, std::min(quota / period, 1LL << 20)));
}

int affinityCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A failed call gives 0, which cpusGiven takes as no mask known.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

}  // namespace

std::optional<int> cpusOfQuota(std::string_view cpuMax) {
  const std::vector<std::string_view> parts = split(trimmed(cpuMax), ' ');
  long long quota = 0, period = 0;
  if (parts.size() != 2 || !readNumber(parts[0], quota) || !readNumber(parts[1], period)) {
    return std::nullopt;
  }
  return cpusPer(quota, period);
}

std::optional<int> cpusOfCfsQuota(std::string_view quota, std::string_view period) {
  long long q = 0, p = 0;
  if (!readNumber(quota, q) || !readNumber(period, p)) return std::nullopt;
  return cpusPer(q, p);
}

std::vector<CpuGroup> cpuGroups(std::string_view mountinfo, std::string_view procSelfCgroup) {
  // The process's path in the unified hierarchy and in the v1 hierarchy
  // that carries the cpu controller.
  std::optional<std::string_view> unifiedPath, cpuPath;
  for (std::string_view line : split(procSelfCgroup, '\n')) {
    // Only the first two colons separate fields, as in "4:cpu,cpuacct:/a"; a later one belongs to
    // the path.
    const std::size_t first = line.find(':');
    const std::size_t second = first == line.npos ? line.npos : line.find(':', first + 1);
    if (second == line.npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (line.substr(0, first) == "0" && controllers.empty()) unifiedPath = path;
    if (holds(controllers, "cpu")) cpuPath = path;
  }
  std::vector<CpuGroup> groups;
  for (std::string_view line : split(mountinfo, '\n')) {
    // ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [TAGS...] - TYPE SOURCE SUPER
    const std::size_t dash = line.find(" - ");
    // The number of tags varies, so fields are counted from either side of the dash.
    if (dash == line.npos) continue;
    const std::vector<std::string_view> head = split(line.substr(0, dash), ' ');
    const std::vector<std::string_view> tail = split(line.substr(dash + 3), ' ');
    if (head.size() < 5 || tail.size() < 3) continue;
    const bool unified = tail[0] == "cgroup2";
    const bool cpu = tail[0] == "cgroup" && holds(tail[2], "cpu");
    const std::optional<std::string_view> path = unified ? unifiedPath
                                                 : cpu   ? cpuPath
                                                         : std::nullopt;
    if ((!unified && !cpu) || !path) continue;
    // The group's path below the mount's own root.
    std::string_view below = *path;
    // A root of "/" becomes empty so that nothing is cut off. With root "/a", the path "/a/b"
    // leaves "/b", to be looked up under the mount point.
    const std::string_view root = head[3] == "/" ? std::string_view() : head[3];
    if (below.substr(0, root.size()) != root) continue;
    below.remove_prefix(root.size());
    // Such a path would lead out of the mount's folder.
    if (below.find("..") != below.npos) continue;
    const std::string mount(head[4]);
    // A bare "/" is dropped, so the folder equals the mount and the climb's length comparison ends
    // there. The strings are copies, so the groups outlive both texts.
    groups.push_back({mount + std::string(below == "/" ? "" : below), mount, unified});
  }
  return groups;
}

std::optional<int> cpusOfGroupQuotas(const CpuGroup& g) {
  std::optional<int> fewest;
  std::string folder = g.folder;
  for (;;) {
    const std::optional<int> n = g.unified
                                     ? cpusOfQuota(systemFile(folder + "/cpu.max"))
                                     : cpusOfCfsQuota(systemFile(folder + "/cpu.cfs_quota_us"),
                                                      systemFile(folder + "/cpu.cfs_period_us"));
    if (n) fewest = fewest ? std::min(*fewest, *n) : *n;
    // The mount's own folder is read before stopping: /m/a with mount /m reads /m/a, then /m.
    if (folder.size() <= g.mountFolder.size()) break;
    folder.erase(folder.rfind('/'));
    if (folder.size() < g.mountFolder.size()) break;
  }
  return fewest;
}

int cpusGiven() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  int cpus = online > 0 ? static_cast<int>(online) : 1;
  const int mask = affinityCpus();
  if (mask > 0) cpus = std::min(cpus, mask);
  for (const CpuGroup& g :
       cpuGroups(systemFile("/proc/self/mountinfo"), systemFile("/proc/self/cgroup"))) {
    if (const auto quota = cpusOfGroupQuotas(g)) cpus = std::min(cpus, *quota);
  }
  return std::max(cpus, 1);
}

}  // namespace ductflow
