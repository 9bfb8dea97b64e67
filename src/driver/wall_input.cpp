#include "driver/wall_input.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "driver/control_input.h"
#include "driver/input_values.h"
#include "records/free_format_input.h"
#include "records/run_channels.h"
#include "records/run_error.h"

namespace ductflow {

namespace {

std::size_t at(int index) { return static_cast<std::size_t>(index); }

// The kind code of a wall record whose stretches follow it.
constexpr int kStretchesKind = 4;

// Where a refusal points: "south wall" or "south wall, stretch 2", and
// whether it names the line. A wall of one record names the line only for
// a value too large, as it always has; a stretch always names it, since a
// wall may hold many.
struct Place {
  std::string label;
  bool alwaysLine = false;

  std::string at(const RecordSource& in, long line, bool withLine) const {
    std::string where = in.sourceName() + ": " + label;
    if (withLine || alwaysLine) where += " (line " + std::to_string(line) + ")";
    return where + ": ";
  }
};

// One stretch as read, with the line of its record for the refusals that
// only the cells and the neighbouring stretches decide.
struct StretchRead {
  WallStretch stretch;
  long line = 0;
  bool opensSequence = false;  // a record of kind 4: `count` stretches follow
};

// One record "kind value xStart xEnd n" and, unless it opens a sequence of
// stretches (kind 4, n the number of stretches), its n stations "x value"
// one to a record. The file's records are numbered as they stand (the
// south wall record is record 1, what it holds follows), so that a read
// error names the record it stopped in. `names` prefixes the names of the
// values ("south", "south stretch 2").
StretchRead readStretch(RecordSource& in, const std::string& names, const Place& place,
                        bool wallRecord, int& count, int& record) {
  const std::string kindName = names + " kind";
  const std::string valueName = names + " value";
  const std::string xStartName = names + " xStart";
  const std::string xEndName = names + " xEnd";
  const std::string stationsName = names + " nStations";
  StretchRead read;
  WallStretch& w = read.stretch;
  int kind = 0;
  readFreeFormat(in,
                 {target(kind, kindName.c_str()), target(w.value, valueName.c_str()),
                  target(w.xStart, xStartName.c_str()), target(w.xEnd, xEndName.c_str()),
                  target(count, stationsName.c_str())},
                 ++record);
  read.line = in.recordsRead();
  const std::string where = place.at(in, read.line, false);
  if (kind == kStretchesKind && wallRecord) {
    if (count < 1 || count > kMaxWallStretches) {
      throw Refusal(where + "the number of stretches must lie between 1 and " +
                    std::to_string(kMaxWallStretches) + " (got " + std::to_string(count) + ")");
    }
    read.opensSequence = true;
    return read;
  }
  if (kind < 0 || kind > 3) {
    throw Refusal(where + "unknown kind " + std::to_string(kind) +
                  (wallRecord ? "" : " for a stretch") +
                  " (0 as without the file, 1 temperature, 2 heat flux, 3 adiabatic" +
                  (wallRecord ? ", 4 stretches)" : ")"));
  }
  w.kind = static_cast<WallKind>(kind);
  if (w.xStart > w.xEnd) {
    throw Refusal(where + "the heated range starts at x = " + shownValue(w.xStart) +
                  " beyond its end x = " + shownValue(w.xEnd));
  }
  if (count < 0 || count > kMaxWallStations) {
    throw Refusal(where + "the number of stations must lie between 0 and " +
                  std::to_string(kMaxWallStations) + " (got " + std::to_string(count) + ")");
  }
  // A temperature or heat flux is multiplied by the equation's coefficients
  // and summed over the cells; refused here, a value too large for that is
  // named with its line rather than ending in an overflow.
  const bool valued = w.kind == WallKind::Temperature || w.kind == WallKind::HeatFlux;
  const char* quantity = w.kind == WallKind::Temperature ? "temperature" : "heat flux";
  auto refuseTooLarge = [&](const std::string& what, float v) {
    if (valued && !(std::fabs(v) <= kLargestInputValue)) {
      throw Refusal(place.at(in, in.recordsRead(), true) + what + " must not exceed " +
                    shownValue(kLargestInputValue) + " in size (got " + shownValue(v) + ")");
    }
  };
  if (count == 0) refuseTooLarge(std::string("the ") + quantity, w.value);
  w.stationX.assign(at(count), 0.0f);
  w.stationValue.assign(at(count), 0.0f);
  const std::string stationXName = names + " station x";
  const std::string stationValueName = names + " station value";
  for (std::size_t k = 0; k < w.stationX.size(); ++k) {
    const int station = static_cast<int>(k) + 1;
    readFreeFormat(in,
                   {target(w.stationX[k], stationXName.c_str(), station),
                    target(w.stationValue[k], stationValueName.c_str(), station)},
                   ++record);
    refuseTooLarge("the " + std::string(quantity) + " of station " + std::to_string(station),
                   w.stationValue[k]);
    if (k > 0 && !(w.stationX[k] > w.stationX[k - 1])) {
      throw Refusal(place.at(in, in.recordsRead(), false) + "station x must increase (station " +
                    std::to_string(k + 1) + " at x = " + shownValue(w.stationX[k]) +
                    " after x = " + shownValue(w.stationX[k - 1]) + ")");
    }
  }
  return read;
}

std::string rangeText(const WallStretch& w) {
  return "x = " + shownValue(w.xStart) + " to " + shownValue(w.xEnd);
}

// One wall: its record, and the stretches that follow a record of kind 4.
// Stretches follow one another along x and may meet at an end but not
// overlap.
std::vector<StretchRead> readWall(RecordSource& in, const std::string& wall, WallCondition& w,
                                  int& record) {
  int count = 0;
  std::vector<StretchRead> read = {
      readStretch(in, wall, Place{wall + " wall"}, true, count, record)};
  w.inStretches = read.front().opensSequence;
  if (w.inStretches) {
    read.clear();
    for (int k = 1; k <= count; ++k) {
      const std::string number = std::to_string(k);
      const Place place{wall + " wall, stretch " + number, true};
      int stations = 0;
      read.push_back(readStretch(in, wall + " stretch " + number, place, false, stations, record));
      if (k == 1) continue;
      const StretchRead& before = read[read.size() - 2];
      const WallStretch& a = before.stretch;
      const WallStretch& b = read.back().stretch;
      if (b.xStart < a.xEnd) {
        const bool overlaps = b.xEnd > a.xStart;
        throw Refusal(place.at(in, read.back().line, true) + "stretch " + number + " from " +
                      rangeText(b) + (overlaps ? " overlaps" : " lies before") + " stretch " +
                      std::to_string(k - 1) + " from " + rangeText(a) + " (line " +
                      std::to_string(before.line) + ")" +
                      (overlaps ? "" : "; the stretches follow one another along x"));
      }
    }
  }
  w.stretches.clear();
  for (const StretchRead& r : read) w.stretches.push_back(r.stretch);
  return read;
}

// The value at x: the constant value, or the stations' values interpolated
// linearly and held constant beyond the first and the last.
float valueAt(const WallStretch& w, float x) {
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

std::string noCellText(const SolverState& s, const WallStretch& w) {
  return "the range from x = " + shownValue(w.xStart) + " to " + shownValue(w.xEnd) +
         " holds no cell centre (the duct runs from x = " + shownValue(s.x[1]) + " to " +
         shownValue(s.x[at(s.iEnd)]) + ", its cell centres from x = " + shownValue(s.xNode[2]) +
         " to " + shownValue(s.xNode[at(s.iEnd)]) + ")";
}

// A wall of one record: a temperature or a heat flux acts on the cells
// whose centre lies in the range, and every other cell of such a wall is
// adiabatic; kinds 0 and 3 hold along the whole wall. Kind 0 is the wall's
// condition without the file, `withoutFile` (the south wall's isothermal
// boundary nodes, the north wall adiabatic). A range that holds no cell
// centre would leave the wall adiabatic without a word.
void resolveRecord(const SolverState& s, const std::string& where, WallCondition& w,
                   WallKind withoutFile) {
  const WallStretch& r = w.stretches.front();
  bool acts = false;
  for (int i = 2; i <= s.iEnd; ++i) {
    const float xc = s.xNode[at(i)];
    if (r.kind == WallKind::AsWithoutFile) {
      w.cellKind[at(i)] = withoutFile;
    } else if (r.kind == WallKind::Adiabatic) {
      continue;
    } else if (xc >= r.xStart && xc <= r.xEnd) {
      w.cellKind[at(i)] = r.kind;
      w.cellValue[at(i)] = valueAt(r, xc);
      acts = true;
    }
  }
  if ((r.kind == WallKind::Temperature || r.kind == WallKind::HeatFlux) && !acts) {
    throw Refusal(where + noCellText(s, r));
  }
}

// A wall of stretches: each acts on the cells whose centre lies in its
// range, kind 0 as the wall without the file; cells outside every stretch
// are adiabatic. Every stretch must hold a cell centre, and a centre on the
// end where two stretches meet would belong to both.
void resolveStretches(const SolverState& s, const std::string& source, const std::string& wall,
                      WallCondition& w, const std::vector<StretchRead>& read,
                      WallKind withoutFile) {
  std::vector<int> owner(at(s.ni) + 1, 0);
  for (std::size_t k = 0; k < read.size(); ++k) {
    const WallStretch& r = read[k].stretch;
    const int number = static_cast<int>(k) + 1;
    const std::string where = source + ": " + wall + " wall, stretch " + std::to_string(number) +
                              " (line " + std::to_string(read[k].line) + "): ";
    bool holds = false;
    for (int i = 2; i <= s.iEnd; ++i) {
      const float xc = s.xNode[at(i)];
      if (!(xc >= r.xStart && xc <= r.xEnd)) continue;
      if (owner[at(i)] != 0) {
        throw Refusal(where + "the cell centre at x = " + shownValue(xc) + " lies in stretch " +
                      std::to_string(owner[at(i)]) + " as well, where the two meet");
      }
      owner[at(i)] = number;
      holds = true;
      w.cellKind[at(i)] = r.kind == WallKind::AsWithoutFile ? withoutFile : r.kind;
      if (r.kind == WallKind::Temperature || r.kind == WallKind::HeatFlux)
        w.cellValue[at(i)] = valueAt(r, xc);
    }
    if (!holds) throw Refusal(where + noCellText(s, r));
  }
}

void resolveCells(const SolverState& s, const std::string& source, const std::string& wall,
                  WallCondition& w, const std::vector<StretchRead>& read, WallKind withoutFile) {
  w.cellKind.assign(at(s.ni) + 1, WallKind::Adiabatic);
  w.cellValue.assign(at(s.ni) + 1, 0.0f);
  if (w.inStretches) {
    resolveStretches(s, source, wall, w, read, withoutFile);
  } else {
    resolveRecord(s, source + ": " + wall + " wall: ", w, withoutFile);
  }
}

// On the axis the south boundary is a symmetry line with no area: neither
// a temperature nor a heat flux can act on it.
void refuseHeatOnTheAxis(const RecordSource& in, const WallCondition& w,
                         const std::vector<StretchRead>& read) {
  for (std::size_t k = 0; k < read.size(); ++k) {
    const WallKind kind = read[k].stretch.kind;
    if (kind != WallKind::Temperature && kind != WallKind::HeatFlux) continue;
    const std::string where = w.inStretches ? "south wall, stretch " + std::to_string(k + 1) +
                                                  " (line " + std::to_string(read[k].line) + ")"
                                            : std::string("south wall");
    throw Refusal(in.sourceName() + ": " + where +
                  ": the south boundary is the axis (r = 0) and takes kind 0 or 3 only (got " +
                  std::to_string(static_cast<int>(kind)) + ")");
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
  const std::vector<StretchRead> south = readWall(in, "south", s.southWall, record);
  const std::vector<StretchRead> north = readWall(in, "north", s.northWall, record);
  if (s.axisymmetric && s.r[1] == 0.0f) refuseHeatOnTheAxis(in, s.southWall, south);
  resolveCells(s, in.sourceName(), "south", s.southWall, south, WallKind::AsWithoutFile);
  resolveCells(s, in.sourceName(), "north", s.northWall, north, WallKind::Adiabatic);
  s.hasWallFile = true;
}

}  // namespace ductflow
