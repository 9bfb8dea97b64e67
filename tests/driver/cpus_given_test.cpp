// Purpose: the CPUs a run is given, from the texts the system gives: a
// control group's quota, the process's group, and the quotas of a group and
// the groups above it.
#include "driver/cpus_given.h"

#include <gtest/gtest.h>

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
}

TEST(CpusGiven, TheUnifiedGroupIsTheLineOfHierarchyZero) {
  EXPECT_EQ(unifiedGroup("0::/user.slice/job-7\n"),
            std::optional<std::string>("/user.slice/job-7"));
  EXPECT_EQ(unifiedGroup("12:cpu,cpuacct:/old\n0::/\n"), std::optional<std::string>("/"));
  EXPECT_EQ(unifiedGroup("12:cpu,cpuacct:/old\n"), std::nullopt);
}

// The fewest CPUs of the group's quota and its ancestors', in a tree laid
// out as the hierarchy's mount.
TEST(CpusGiven, TheTightestQuotaOnThePathToTheRootHolds) {
  TempDir root;
  namespace fs = std::filesystem;
  fs::create_directories(root / "batch/job/step");
  root.write("cpu.max", "max 100000\n");
  root.write("batch/cpu.max", "400000 100000\n");
  root.write("batch/job/cpu.max", "200000 100000\n");
  root.write("batch/job/step/cpu.max", "max 100000\n");
  const std::string r = root.path().string();
  EXPECT_EQ(cpusOfGroupQuotas(r, "/batch/job/step"), std::optional<int>(2));
  EXPECT_EQ(cpusOfGroupQuotas(r, "/batch"), std::optional<int>(4));
  EXPECT_EQ(cpusOfGroupQuotas(r, "/"), std::nullopt);
  // A group whose files are missing (another mount) sets nothing.
  EXPECT_EQ(cpusOfGroupQuotas(r, "/elsewhere"), std::nullopt);
}

TEST(CpusGiven, NeverNoneAndNeverMoreThanTheMachinesProcessors) {
  const int n = cpusGiven();
  EXPECT_GE(n, 1);
  EXPECT_LE(n, static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN)));
}

}  // namespace
}  // namespace ductflow::testing
