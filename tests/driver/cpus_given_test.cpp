// Purpose: the CPUs a run is given, from the texts the system gives: the
// quotas of a control group, the groups of the process in the mounted
// hierarchies, and the quotas of a group and the groups above it.
#include "driver/cpus_given.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/run_program.h"

namespace ductflow::testing {
namespace {

TEST(CpusGiven, AQuotaGivesWholeCpusRoundedDown) {
  EXPECT_EQ(cpusOfQuota("200000 100000\n"), std::optional<int>(2));
  EXPECT_EQ(cpusOfQuota("150000 100000"), std::optional<int>(1));
  EXPECT_EQ(cpusOfQuota("50000 100000\n"), std::optional<int>(1));  // at least one
  EXPECT_EQ(cpusOfQuota("max 100000\n"), std::nullopt);
  for (const char* notAQuota : {"", "\n", "200000", "x 100000", "200000 0", "-1 100000"})
    EXPECT_EQ(cpusOfQuota(notAQuota), std::nullopt) << notAQuota;
  EXPECT_EQ(cpusOfCfsQuota("300000\n", "100000\n"), std::optional<int>(3));
  EXPECT_EQ(cpusOfCfsQuota("-1\n", "100000\n"), std::nullopt);
  EXPECT_EQ(cpusOfCfsQuota("", ""), std::nullopt);
}

// A machine with both hierarchies, as systemd's hybrid layout and batch
// systems leave them, and a container whose v1 cpu mount is its own group.
TEST(CpusGiven, TheGroupsAreFoundBelowTheirMounts) {
  const std::string mountinfo =
      "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
      "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
      "38 36 0:34 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
      "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime shared:5 - cgroup2 cgroup2 rw\n";
  const std::string cgroup =
      "5:cpuset:/slurm/job_7\n4:cpu,cpuacct:/slurm/job_7/step_0\n0::/user.slice/s-1.scope\n";
  const std::vector<CpuGroup> groups = cpuGroups(mountinfo, cgroup);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].folder, "/sys/fs/cgroup/cpu,cpuacct/slurm/job_7/step_0");
  EXPECT_EQ(groups[0].mountFolder, "/sys/fs/cgroup/cpu,cpuacct");
  EXPECT_FALSE(groups[0].unified);
  EXPECT_EQ(groups[1].folder, "/sys/fs/cgroup/unified/user.slice/s-1.scope");
  EXPECT_TRUE(groups[1].unified);

  const std::vector<CpuGroup> container =
      cpuGroups("50 40 0:33 /docker/abc /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
                "3:cpu:/docker/abc\n");
  ASSERT_EQ(container.size(), 1u);
  EXPECT_EQ(container[0].folder, "/sys/fs/cgroup/cpu");
  EXPECT_TRUE(cpuGroups(mountinfo, "3:memory:/x\n").empty());
}

// The fewest CPUs of the group's quota and its ancestors', in trees laid
// out as the two hierarchies.
TEST(CpusGiven, TheTightestQuotaOnThePathToTheMountHolds) {
  namespace fs = std::filesystem;
  TempDir root;
  fs::create_directories(root / "v2/batch/job/step");
  root.write("v2/cpu.max", "max 100000\n");
  root.write("v2/batch/cpu.max", "400000 100000\n");
  root.write("v2/batch/job/cpu.max", "200000 100000\n");
  root.write("v2/batch/job/step/cpu.max", "max 100000\n");
  const std::string v2 = (root / "v2").string();
  EXPECT_EQ(cpusOfGroupQuotas({v2 + "/batch/job/step", v2, true}), std::optional<int>(2));
  EXPECT_EQ(cpusOfGroupQuotas({v2 + "/batch", v2, true}), std::optional<int>(4));
  EXPECT_EQ(cpusOfGroupQuotas({v2, v2, true}), std::nullopt);

  fs::create_directories(root / "v1/job");
  root.write("v1/cpu.cfs_quota_us", "-1\n");
  root.write("v1/cpu.cfs_period_us", "100000\n");
  root.write("v1/job/cpu.cfs_quota_us", "250000\n");
  root.write("v1/job/cpu.cfs_period_us", "100000\n");
  const std::string v1 = (root / "v1").string();
  EXPECT_EQ(cpusOfGroupQuotas({v1 + "/job", v1, false}), std::optional<int>(2));
  // A group whose files are missing sets nothing.
  EXPECT_EQ(cpusOfGroupQuotas({v1 + "/gone", v1, false}), std::nullopt);
}

TEST(CpusGiven, NeverNoneAndNeverMoreThanTheMachinesProcessors) {
  const int n = cpusGiven();
  EXPECT_GE(n, 1);
  EXPECT_LE(n, static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN)));
}

}  // namespace
}  // namespace ductflow::testing
