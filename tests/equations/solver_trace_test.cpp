// The solver trace records on the listing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "equations/pressure_correction.h"
#include "records/run_channels.h"
#include "records/text_output.h"
#include "solver/sip_solver.h"
#include "support/channel_fixture.h"
#include "support/working_dir.h"

namespace ductflow {
namespace {

using testing::at;

struct Lines final : RecordSink {
  std::vector<std::string> records;
  void writeRecord(std::string_view rec) override { records.emplace_back(rec); }
};

std::string rendered(std::initializer_list<OutItem> items) {
  Lines out;
  writeFreeFormat(out, items);
  EXPECT_EQ(out.records.size(), 1u);
  return out.records.empty() ? std::string() : out.records.front();
}

// Each test writes the listing in a fresh working directory, as a run does.
class SolverTrace : public testing::InWorkingDir {
 protected:
  void SetUp() override {
    InWorkingDir::SetUp();
    openChannel(kListingFile);
  }
  std::vector<std::string> listing() {
    closeAllChannels();
    return testing::splitRecords(dir_.read(std::string(kListingFile.name)));
  }
};

// A pressure-correction step on a disturbed channel: the "SUM = " record of
// the algebraic mass source sum, then one record per solver sweep, numbered
// from 1, the first carrying the recorded residual.
TEST_F(SolverTrace, PressureCorrectionWritesTheSourceSumAndEverySweep) {
  SolverState s;
  testing::makeGrid(s, 8, 6, 3.0f, 1.0f);
  testing::setControls(s);
  testing::setInletAndInitial(s, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f);
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      s.u[at(s, i, j)] = 1.0f + 0.1f * float((i * 7 + j * 3) % 5);
      s.invCentralU[at(s, i, j)] = 0.1f;
      s.invCentralV[at(s, i, j)] = 0.1f;
    }
  }
  s.traceSolver = true;
  s.innerSweeps[P] = 4;
  s.innerTol[P] = 0.0f;  // never met: every sweep runs
  solvePressureCorrection(s, testing::workFor(s));

  float sum = 0.0f;
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) sum = sum + s.rhs[at(s, i, j)];
  }
  const std::vector<std::string> lines = listing();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], rendered({"       SUM = ", sum}));
  EXPECT_EQ(lines[1], rendered({"  ", 1, "INNER ITER, RESL = ", s.residual[P]}));
  for (int n = 1; n <= 4; ++n) {
    const std::string& line = lines[static_cast<std::size_t>(n)];
    const std::size_t text = line.find("INNER ITER, RESL = ");
    ASSERT_NE(text, std::string::npos) << line;
    EXPECT_EQ(std::stoi(line.substr(0, text)), n) << line;
  }
}

TEST_F(SolverTrace, NothingIsWrittenWithoutTheFlagOrWithoutSweeps) {
  SolverState s;
  testing::makeGrid(s, 5, 5, 1.0f, 1.0f);
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      s.aP[at(s, i, j)] = 1.0f;
      s.rhs[at(s, i, j)] = 1.0f;
    }
  }
  s.innerSweeps[T] = 3;
  solveSip(s, testing::workFor(s).sip, s.t, T);
  s.traceSolver = true;
  s.innerSweeps[T] = 0;
  solveSip(s, testing::workFor(s).sip, s.t, T);
  EXPECT_TRUE(listing().empty());
}

}  // namespace
}  // namespace ductflow
