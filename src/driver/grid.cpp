/*
 * Reads the grid file into the solver state, refuses grids the solver cannot use, and derives the
 * geometry from the grid lines. readGrid takes the node counts first, since they size the arrays
 * that the x and y records then fill, and checks the lines before computeGeometry divides by the
 * distances between nodes. Running out of memory becomes a Refusal naming the grid file, here and
 * in sizeSipWork, which needs the state's ni and nj and so runs after readGrid.
 */
#include "driver/grid.h"

#include <cstddef>
#include <cstdio>
#include <new>
#include <string>

#include "records/binary_format.h"
#include "records/free_format_input.h"
#include "records/run_error.h"
#include "solver/sip_solver.h"

namespace ductflow {

namespace {

// Seven digits suit ordinary values; nine are enough to tell any two different floats apart, which
// the message about coinciding nodes needs.
std::string show(float v, int digits = 7) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
  return buf;
}

void refuseNonIncreasing(const std::string& file, char axis, const std::vector<float>& c,
                         int last) {
  for (int k = 2; k <= last; ++k) {
    // Written as a negated test so that a NaN is refused as well as an equal or smaller line.
    if (!(c[static_cast<std::size_t>(k)] > c[static_cast<std::size_t>(k - 1)])) {
      throw Refusal(file + ": grid lines in " + axis + " must increase (" + axis + "(" +
                    std::to_string(k) + ") = " + show(c[static_cast<std::size_t>(k)]) + " after " +
                    axis + "(" + std::to_string(k - 1) +
                    ") = " + show(c[static_cast<std::size_t>(k - 1)]) + ")");
    }
  }
}

// Grid lines one or two floats apart can give node coordinates that
// coincide once the cell centres are rounded to single precision; every
// node distance must stay positive for the interpolation factors.
void refuseCoincidentNodes(const std::string& file, char axis, const std::vector<float>& c,
                           int last) {
  auto at = [&](int k) { return c[static_cast<std::size_t>(k)]; };
  float previous = at(1);
  for (int k = 2; k <= last + 1; ++k) {
    const float node = k <= last ? (at(k - 1) + at(k)) * 0.5f : at(last);
    if (!(node > previous)) {
      const int line = k <= last ? k : last;
      throw Refusal(file + ": grid lines in " + axis + " too close for single precision (" + axis +
                    "(" + std::to_string(line - 1) + ") = " + show(at(line - 1), 9) + ", " + axis +
                    "(" + std::to_string(line) + ") = " + show(at(line), 9) +
                    "): node coordinates coincide");
    }
    previous = node;
  }
}

}  // namespace

void allocateGrid(SolverState& s, int ni, int nj) { s.allocate(ni, nj); }

namespace {

// The bytes a grid's arrays take: the state's node arrays and the strongly
// implicit solver's work storage.
double gridBytes(int ni, int nj) {
  const double nodes = static_cast<double>(ni) * nj + 1;
  return 4.0 * (SolverState::kNodeArrays * nodes + static_cast<double>(SipWork::floats(ni, nj)));
}

[[noreturn]] void refuseWithoutMemory(const std::string& fileName, int ni, int nj) {
  char need[32];
  std::snprintf(need, sizeof need, "%.0f MB", gridBytes(ni, nj) / 1.0e6);
  throw Refusal(fileName + ": not enough memory for the " + std::to_string(ni) + " x " +
                std::to_string(nj) + " grid: its arrays need " + need);
}

}  // namespace

void sizeSipWork(SipWork& work, const SolverState& s, const std::string& gridFile) {
  try {
    work = SipWork(s.ni, s.nj);
  } catch (const std::bad_alloc&) {
    refuseWithoutMemory(gridFile, s.ni, s.nj);
  }
}

void readGrid(RecordSource& file, SolverState& s) {
  // Counted, so that an error names the line of the file.
  CountingRecordSource in(file);
  const std::string& fileName = in.sourceName();
  int unused1 = 0, unused2 = 0, unused5 = 0, ni = 0, nj = 0;
  readFreeFormat(in, {target(unused1, "unused integer")}, 1);
  readFreeFormat(in, {target(unused2, "unused integer")}, 2);
  readFreeFormat(in, {target(ni, "ni")}, 3);
  readFreeFormat(in, {target(nj, "nj")}, 4);
  readFreeFormat(in, {target(unused5, "unused integer")}, 5);

  // Comes before the size limit and the allocation: counts of -5 and -4 have the product 20, which
  // the limit alone would let through.
  if (ni < 3 || nj < 3) {
    throw Refusal(fileName + ": the grid needs at least 3 nodes in each direction (ni = " +
                  std::to_string(ni) + ", nj = " + std::to_string(nj) + ")");
  }
  // Widened before multiplying: 50000 x 50000 is 2.5e9, beyond a 32-bit int.
  if (static_cast<long long>(ni) * nj > kMaxGridNodes) {
    throw Refusal(fileName + ": the grid has " + std::to_string(static_cast<long long>(ni) * nj) +
                  " nodes, more than the " + std::to_string(kMaxGridNodes) + " allowed");
  }
  try {
    allocateGrid(s, ni, nj);
  } catch (const std::bad_alloc&) {
    refuseWithoutMemory(fileName, ni, nj);
  }

  std::vector<InTarget> targets;
  targets.reserve(static_cast<std::size_t>(ni > nj ? ni : nj));
  for (int i = 1; i <= ni; ++i) targets.push_back(target(s.x[static_cast<std::size_t>(i)], "x", i));
  readFreeFormat(in, targets, 6);
  // Without this the y record would start by filling x again; the reserved capacity, enough for
  // the larger count, is kept.
  targets.clear();
  for (int j = 1; j <= nj; ++j) targets.push_back(target(s.y[static_cast<std::size_t>(j)], "y", j));
  readFreeFormat(in, targets, 7);

  // Only x(1)..x(iEnd) and y(1)..y(jEnd) enter the geometry.
  refuseNonIncreasing(fileName, 'x', s.x, s.iEnd);
  refuseNonIncreasing(fileName, 'y', s.y, s.jEnd);
  // Runs after the increase test, so equal or reversed lines get the plainer message first.
  refuseCoincidentNodes(fileName, 'x', s.x, s.iEnd);
  refuseCoincidentNodes(fileName, 'y', s.y, s.jEnd);
  // In an axisymmetric run y is the radius: below the axis the faces and
  // volumes of the cells would be negative.
  if (s.axisymmetric && s.y[1] < 0.0f) {
    throw Refusal(fileName + ": y(1) = " + show(s.y[1]) +
                  " lies below the axis: in an axisymmetric run y is the radius, 0 or above");
  }
  computeGeometry(s);
}

void computeGeometry(SolverState& s) {
  auto& x = s.x;
  auto& y = s.y;
  auto& xNode = s.xNode;
  auto& yNode = s.yNode;
  const auto ni = static_cast<std::size_t>(s.ni), nj = static_cast<std::size_t>(s.nj);
  const auto iEnd = static_cast<std::size_t>(s.iEnd), jEnd = static_cast<std::size_t>(s.jEnd);

  for (std::size_t i = 2; i <= iEnd; ++i) xNode[i] = (x[i - 1] + x[i]) * 0.5f;
  xNode[1] = x[1];
  xNode[ni] = x[iEnd];
  for (std::size_t j = 2; j <= jEnd; ++j) yNode[j] = (y[j - 1] + y[j]) * 0.5f;
  yNode[1] = y[1];
  yNode[nj] = y[jEnd];

  for (std::size_t i = 1; i <= iEnd; ++i)
    s.fracX[i] = (x[i] - xNode[i]) / (xNode[i + 1] - xNode[i]);
  for (std::size_t j = 1; j <= jEnd; ++j)
    s.fracY[j] = (y[j] - yNode[j]) / (yNode[j + 1] - yNode[j]);

  // Taken at the grid lines, not at the nodes; a planar run has 1 throughout.
  for (std::size_t j = 1; j <= nj; ++j) s.r[j] = s.axisymmetric ? y[j] : 1.0f;
}

}  // namespace ductflow
