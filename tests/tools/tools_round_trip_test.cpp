// Round trip through the tools and the solver: a grid made by ductflow-grid
// runs in ductflow, and the export of the restart file holds exactly the
// node coordinates of the solver's geometry and the fields of its restart
// record, read back with the solver's own readers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/grid.h"
#include "output/result_files.h"
#include "records/channels.h"
#include "records/record_io.h"
#include "state/solver_state.h"
#include "support/csv_table.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;

const std::string kGridTool = DUCTFLOW_GRID_TOOL;
const std::string kExportTool = DUCTFLOW_EXPORT_TOOL;

using Row = std::map<std::string, std::string>;

std::vector<Row> readCsv(const fs::path& p) { return ductflow::testing::readCsv(p).rows; }

struct Case {
  const char* name;
  std::string gridArgs;
  bool axisymmetric;
  std::string control;      // control file
  std::string resultsFile;  // unsteady results file, or empty
  int outputRecords;
};

const std::string kSteadyChannel =
    "STEADY CHANNEL ON A CLUSTERED GRID\n"
    "F F F F F F F\n"
    "400 10 5 2 2 1.0E-4 1.0E10 0.92\n"
    "1.0 0.01 1.0 0.0 0.0 0.0 0.0 0.0 0.0\n"
    "1.0 0.0 0.0 0.0 0.0 0.0\n"
    "1 1 1.0 0.0\n"
    "T T T F\n"
    "0.8 0.8 0.2 1.0\n"
    "0.2 0.2 0.2 0.2\n"
    "5 5 20 5\n"
    "1.0 1.0 1.0 1.0\n";

const std::string kUnsteadyPipe =
    "UNSTEADY PIPE START-UP\n"
    "F T F T F F T\n"
    "100 10 5 2 2 1.0E-4 1.0E10 0.92\n"
    "1.0 0.01 1.0 0.0 0.0 0.0 0.0 0.0 0.0\n"
    "0.0 0.0 0.0 0.0 0.0 0.0\n"
    "3 1 0.1 0.0\n"
    "T T T F\n"
    "0.8 0.8 0.2 1.0\n"
    "0.2 0.2 0.2 0.2\n"
    "5 5 20 5\n"
    "1.0 1.0 1.0 1.0\n"
    "PIPE.RES\n";

class ToolsRoundTrip : public ductflow::testing::ToolRun {
 protected:
};

TEST_F(ToolsRoundTrip, ExportHoldsTheSolversCoordinatesAndFields) {
  const Case cases[] = {
      {"steady channel", "channel --length 4 --height 1 --nx 16 --ny 8 --y-ratio 1.2", false,
       kSteadyChannel, "", 0},
      {"unsteady pipe", "pipe --length 4 --radius 0.5 --nx 16 --ny 8 --y-tanh 1.5 --x-ratio 1.05",
       true, kUnsteadyPipe, "PIPE.RES", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    ASSERT_EQ(run(kGridTool, c.gridArgs), 0) << err_;
    std::ofstream(dir_ / "DCPIPEC", std::ios::binary) << c.control;
    ASSERT_EQ(run(DUCTFLOW_EXE, ""), 0) << err_;
    ASSERT_EQ(run(kExportTool, "--csv OUTRESC.TXT"), 0) << err_;

    // The solver's geometry from the grid file, its fields from the restart
    // record, both through its own readers.
    ductflow::SolverState s;
    s.axisymmetric = c.axisymmetric;
    ductflow::MemoryRecordSource grid(ductflow::testing::readFile(dir_ / "GRID.INP"), "GRID.INP");
    ductflow::readGrid(grid, s);
    const ductflow::SolverState geometry = s;
    ductflow::openChannel(3, (dir_ / "OUTRESC.TXT").string(), ductflow::RecordKind::Binary);
    ductflow::loadRestart(ductflow::channel(3, ductflow::RecordKind::Binary), s);
    ductflow::closeAllChannels();
    ductflow::resetChannelsForTest();

    const std::vector<Row> rows = readCsv(dir_ / "OUTRESC.csv");
    ASSERT_EQ(rows.size(), static_cast<size_t>(s.nodeCount));
    for (const Row& r : rows) {
      const int i = std::stoi(r.at("i")), j = std::stoi(r.at("j"));
      const int ij = s.node(i, j);
      SCOPED_TRACE("node " + std::to_string(i) + "," + std::to_string(j));
      EXPECT_EQ(std::stoi(r.at("step")), s.timeStep);
      EXPECT_EQ(std::stof(r.at("time")), s.time);
      EXPECT_EQ(std::stof(r.at("x")), geometry.xNode[i]);
      EXPECT_EQ(std::stof(r.at("y")), geometry.yNode[j]);
      EXPECT_EQ(std::stof(r.at("u")), s.u[ij]);
      EXPECT_EQ(std::stof(r.at("v")), s.v[ij]);
      EXPECT_EQ(std::stof(r.at("p")), s.p[ij]);
      EXPECT_EQ(std::stof(r.at("t")), s.t[ij]);
      EXPECT_EQ(std::stof(r.at("massFluxE")), s.massFluxE[ij]);
      EXPECT_EQ(std::stof(r.at("massFluxN")), s.massFluxN[ij]);
    }
    // The flow went somewhere: an all-zero field would pass the above too.
    EXPECT_GT(s.u[s.node(s.ni / 2, s.nj / 2)], 0.5f);

    if (c.resultsFile.empty()) continue;
    ASSERT_EQ(run(kExportTool, "--csv --vts -o series " + c.resultsFile), 0) << err_;
    const std::vector<Row> series = readCsv(dir_ / "series.csv");
    ASSERT_EQ(series.size(), static_cast<size_t>(c.outputRecords * s.nodeCount));
    EXPECT_TRUE(fs::exists(dir_ / "series.pvd"));
    // The last output step holds the fields the restart record was made of.
    const size_t last = static_cast<size_t>((c.outputRecords - 1) * s.nodeCount);
    for (size_t k = 0; k < static_cast<size_t>(s.nodeCount); ++k) {
      const Row& r = series[last + k];
      const int ij = s.node(std::stoi(r.at("i")), std::stoi(r.at("j")));
      EXPECT_EQ(std::stoi(r.at("step")), c.outputRecords);
      EXPECT_EQ(std::stof(r.at("u")), s.u[ij]);
      EXPECT_EQ(std::stof(r.at("t")), s.t[ij]);
      EXPECT_EQ(std::stof(r.at("massFluxN")), s.massFluxN[ij]);
    }
  }
}

}  // namespace
