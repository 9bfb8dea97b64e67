#include "driver/wall_input.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "driver/control_input.h"
#include "driver/input_values.h"
#include "records/free_format_input.h"
#include "records/run_channels.h"
#include "records/run_error.h"

namespace ductflow {

namespace {

std::size_t at(int index) { return static_cast<std::size_t>(index); }

// One wall record, "kind value xStart xEnd nStations", and its stations,
// "x value" one to a record. The file's records are numbered as they stand
// (the south wall record is record 1, its stations follow), so that a read
// error names the record it stopped in.
void readWallRecord(RecordSource& in, const std::string& wall, WallCondition& w, int& record) {
  const std::string where = in.sourceName() + ": " + wall + " wall: ";
  const std::string kindName = wall + " kind";
  const std::string valueName = wall + " value";
  const std::string xStartName = wall + " xStart";
  const std::string xEndName = wall + " xEnd";
  const std::string stationsName = wall + " nStations";
  int kind = 0;
  int stations = 0;
  readFreeFormat(in,
                 {target(kind, kindName.c_str()), target(w.value, valueName.c_str()),
                  target(w.xStart, xStartName.c_str()), target(w.xEnd, xEndName.c_str()),
                  target(stations, stationsName.c_str())},
                 ++record);
  if (kind < 0 || kind > 3) {
    throw Refusal(where + "unknown kind " + std::to_string(kind) +
                  " (0 as without the file, 1 temperature, 2 heat flux, 3 adiabatic)");
  }
  w.kind = static_cast<WallKind>(kind);
  if (w.xStart > w.xEnd) {
    throw Refusal(where + "the heated range starts at x = " + shownValue(w.xStart) +
                  " beyond its end x = " + shownValue(w.xEnd));
  }
  if (stations < 0 || stations > kMaxWallStations) {
    throw Refusal(where + "the number of stations must lie between 0 and " +
                  std::to_string(kMaxWallStations) + " (got " + std::to_string(stations) + ")");
  }
  // A temperature or heat flux is multiplied by the equation's coefficients
  // and summed over the cells; refused here, a value too large for that is
  // named with its line rather than ending in an overflow.
  const bool valued = w.kind == WallKind::Temperature || w.kind == WallKind::HeatFlux;
  const char* quantity = w.kind == WallKind::Temperature ? "temperature" : "heat flux";
  auto refuseTooLarge = [&](const std::string& what, float v) {
    if (valued && !(std::fabs(v) <= kLargestInputValue)) {
      throw Refusal(in.sourceName() + ": " + wall + " wall (line " +
                    std::to_string(in.recordsRead()) + "): " + what + " must not exceed " +
                    shownValue(kLargestInputValue) + " in size (got " + shownValue(v) + ")");
    }
  };
  if (stations == 0) refuseTooLarge(std::string("the ") + quantity, w.value);
  w.stationX.assign(at(stations), 0.0f);
  w.stationValue.assign(at(stations), 0.0f);
  const std::string stationXName = wall + " station x";
  const std::string stationValueName = wall + " station value";
  for (std::size_t k = 0; k < w.stationX.size(); ++k) {
    const int station = static_cast<int>(k) + 1;
    readFreeFormat(in,
                   {target(w.stationX[k], stationXName.c_str(), station),
                    target(w.stationValue[k], stationValueName.c_str(), station)},
                   ++record);
    refuseTooLarge("the " + std::string(quantity) + " of station " + std::to_string(station),
                   w.stationValue[k]);
    if (k > 0 && !(w.stationX[k] > w.stationX[k - 1])) {
      throw Refusal(where + "station x must increase (station " + std::to_string(k + 1) +
                    " at x = " + shownValue(w.stationX[k]) +
                    " after x = " + shownValue(w.stationX[k - 1]) + ")");
    }
  }
}

// The wall value at x: the constant value, or the stations' values
// interpolated linearly and held constant beyond the first and the last.
float wallValueAt(const WallCondition& w, float x) {
  const std::vector<float>& sx = w.stationX;
  const std::vector<float>& sv = w.stationValue;
  if (sx.empty()) return w.value;
  if (x <= sx.front()) return sv.front();
  if (x >= sx.back()) return sv.back();
  std::size_t k = 1;
  while (sx[k] < x) ++k;
  const float weight = (x - sx[k - 1]) / (sx[k] - sx[k - 1]);
  return sv[k - 1] + (sv[k] - sv[k - 1]) * weight;
}

// A temperature or a heat flux acts on the cells whose centre lies in the
// range; every other cell of such a wall is adiabatic. Kind 0 is the wall's
// condition without the file: `withoutFile` (the south wall's isothermal
// boundary nodes, the north wall adiabatic) along the whole wall. A range
// that holds no cell centre would leave the wall adiabatic without a word.
void resolveCells(const SolverState& s, const std::string& where, WallCondition& w,
                  WallKind withoutFile) {
  w.cellKind.assign(at(s.ni) + 1, WallKind::Adiabatic);
  w.cellValue.assign(at(s.ni) + 1, 0.0f);
  bool acts = false;
  for (int i = 2; i <= s.iEnd; ++i) {
    const float xc = s.xNode[at(i)];
    if (w.kind == WallKind::AsWithoutFile) {
      w.cellKind[at(i)] = withoutFile;
    } else if (w.kind == WallKind::Adiabatic) {
      continue;
    } else if (xc >= w.xStart && xc <= w.xEnd) {
      w.cellKind[at(i)] = w.kind;
      w.cellValue[at(i)] = wallValueAt(w, xc);
      acts = true;
    }
  }
  if ((w.kind == WallKind::Temperature || w.kind == WallKind::HeatFlux) && !acts) {
    throw Refusal(
        where + "the range from x = " + shownValue(w.xStart) + " to " + shownValue(w.xEnd) +
        " holds no cell centre (the duct runs from x = " + shownValue(s.x[1]) + " to " +
        shownValue(s.x[at(s.iEnd)]) + ", its cell centres from x = " + shownValue(s.xNode[2]) +
        " to " + shownValue(s.xNode[at(s.iEnd)]) + ")");
  }
}

}  // namespace

bool wallFilePresent() {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(kWallsFile.name), ec);
}

void readWalls(RecordSource& file, SolverState& s) {
  CountingRecordSource in(file);
  int record = 0;
  readWallRecord(in, "south", s.southWall, record);
  readWallRecord(in, "north", s.northWall, record);
  // On the axis the south boundary is a symmetry line with no area.
  const bool onAxis = s.axisymmetric && s.r[1] == 0.0f;
  const WallKind south = s.southWall.kind;
  if (onAxis && (south == WallKind::Temperature || south == WallKind::HeatFlux)) {
    throw Refusal(in.sourceName() + ": south wall: the south boundary is the axis (r = 0) and " +
                  "takes kind 0 or 3 only (got " + std::to_string(static_cast<int>(south)) + ")");
  }
  resolveCells(s, in.sourceName() + ": south wall: ", s.southWall, WallKind::AsWithoutFile);
  resolveCells(s, in.sourceName() + ": north wall: ", s.northWall, WallKind::Adiabatic);
  s.hasWallFile = true;
}

}  // namespace ductflow
