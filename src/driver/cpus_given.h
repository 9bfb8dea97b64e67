// The CPUs a run is given: those of its affinity mask (taskset, a batch
// system's binding), lowered by the CPU quota of its control group where one
// is set, and never more than the machine's processor threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ductflow {

// The CPUs given to this process, at least 1.
int cpusGiven();

// The CPUs a cgroup v2 `cpu.max` text allows ("QUOTA PERIOD", or "max
// PERIOD" for none), rounded down and at least 1; empty for no quota or a
// text that is not one.
std::optional<int> cpusOfQuota(std::string_view cpuMax);

// The process's group in the unified hierarchy, from the text of
// /proc/self/cgroup (its "0::PATH" line); empty when it has none.
std::optional<std::string> unifiedGroup(std::string_view procSelfCgroup);

// The fewest CPUs the quotas of `group` and every group above it allow,
// reading each group's cpu.max below `root` (the hierarchy's mount);
// empty when none sets one.
std::optional<int> cpusOfGroupQuotas(const std::string& root, const std::string& group);

}  // namespace ductflow
