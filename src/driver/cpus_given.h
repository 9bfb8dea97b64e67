// The CPUs a run is given: those of its affinity mask (taskset, a batch
// system's binding), lowered by the CPU quota of its control group and of
// every group above it where one is set (cgroup v2 cpu.max, or the v1 cpu
// controller's cfs quota), and never more than the machine's processor
// threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ductflow {

// The CPUs given to this process, at least 1.
int cpusGiven();

// The whole CPUs a quota allows, rounded down and at least 1; empty for no
// quota or a text that is not one. v2: the text of cpu.max ("QUOTA PERIOD",
// "max PERIOD" for none); v1: those of cpu.cfs_quota_us (-1 for none) and
// cpu.cfs_period_us.
std::optional<int> cpusOfQuota(std::string_view cpuMax);
std::optional<int> cpusOfCfsQuota(std::string_view quota, std::string_view period);

// Where the quotas of the process's group lie: the group's folder, the
// folder of the hierarchy's mount (the last one to look at), and whether
// it is the unified (v2) hierarchy.
struct CpuGroup {
  std::string folder, mountFolder;
  bool unified = false;
};

// The groups of the hierarchies that can hold a CPU quota, from the texts
// of /proc/self/mountinfo and /proc/self/cgroup.
std::vector<CpuGroup> cpuGroups(std::string_view mountinfo, std::string_view procSelfCgroup);

// The fewest CPUs the quotas of the group and of every group above it up
// to the mount allow; empty when none sets one.
std::optional<int> cpusOfGroupQuotas(const CpuGroup& g);

}  // namespace ductflow
