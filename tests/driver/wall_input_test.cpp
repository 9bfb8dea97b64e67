// The wall file resolved into the condition of each wall cell: one record
// over its range, or a sequence of stretches each over its own.
#include "driver/wall_input.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "records/record_io.h"
#include "support/channel_fixture.h"

namespace ductflow {
namespace {

// A wall's cells as "kind value" tokens, one per cell from the inlet: W as
// without the file (the south wall's stored temperatures), A adiabatic, T a
// temperature, H a heat flux, the last two with their value.
std::string cellsOf(const SolverState& s, const WallCondition& w) {
  std::ostringstream out;
  for (int i = 2; i <= s.iEnd; ++i) {
    const auto column = static_cast<std::size_t>(i);
    switch (w.cellKind[column]) {
      case WallKind::AsWithoutFile:
        out << "W";
        break;
      case WallKind::Adiabatic:
        out << "A";
        break;
      case WallKind::Temperature:
        out << "T" << w.cellValue[column];
        break;
      case WallKind::HeatFlux:
        out << "H" << w.cellValue[column];
        break;
    }
    if (i < s.iEnd) out << ' ';
  }
  return out.str();
}

TEST(WallInput, EachCellTakesTheConditionOfTheRecordOrStretchOverIt) {
  // Six cells of width 1: centres at x = 0.5 .. 5.5.
  const struct {
    const char* name;
    const char* file;
    const char* south;
    const char* north;
  } cases[] = {
      {"one record over a range", "3 0 0 0 0\n1 2 1 3 0\n", "A A A A A A", "A T2 T2 A A A"},
      {"kinds 0 along the whole wall", "0 0 4 5 0\n0 0 4 5 0\n", "W W W W W W", "A A A A A A"},
      {"insulated, heat flux, temperature",
       "3 0 0 0 0\n4 0 0 0 3\n3 0 0 2 0\n2 0.5 2 4 0\n1 1 4 1e6 0\n", "A A A A A A",
       "A A H0.5 H0.5 T1 T1"},
      {"a gap between stretches, and stations",
       "3 0 0 0 0\n4 0 0 0 2\n1 0 0 1 0\n2 0 3 6 2\n3 1\n5 3\n", "A A A A A A",
       "T0 A A H1.5 H2.5 H3"},
      {"kind 0 as a stretch of each wall",
       "4 0 0 0 2\n0 0 0 2 0\n2 1 2 6 0\n4 0 0 0 2\n0 0 0 2 0\n1 3 2 6 0\n", "W W H1 H1 H1 H1",
       "A A T3 T3 T3 T3"},
      {"stretches that meet between cell centres", "4 0 0 0 2\n2 -1 0 2 0\n2 1 2 6 0\n3 0 0 0 0\n",
       "H-1 H-1 H1 H1 H1 H1", "A A A A A A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SolverState s;
    testing::makeGrid(s, 8, 4, 6.0f, 1.0f);
    MemoryRecordSource in(c.file, "WALLS.INP");
    readWalls(in, s);
    EXPECT_EQ(cellsOf(s, s.southWall), c.south);
    EXPECT_EQ(cellsOf(s, s.northWall), c.north);
  }
}

}  // namespace
}  // namespace ductflow
