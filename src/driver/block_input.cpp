/*
 * Reads the solid blocks and the inlet profile choice into the solver state, refusing input that
 * would leave the duct unusable, then applies them to the inlet, the start fields and the printed
 * output. readBlocks, or setUpWithoutBlocks when there is no file, has to run first, because both
 * resolve the map from cells to blocks that the other steps look up through blockOf and
 * solidCells. Block numbers count from 1 and 0 means fluid, so block k sits at s.blocks[k - 1].
 * The grid must already be in the state, since blocks are matched to cell centres.
 */
#include "driver/block_input.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "driver/input_values.h"
#include "equations/solid_blocks.h"
#include "records/free_format_input.h"
#include "records/run_channels.h"
#include "records/run_error.h"
#include "records/text_output.h"

namespace ductflow {

namespace {

std::size_t at(int index) { return static_cast<std::size_t>(index); }

std::string nodeName(int i, int j) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "(%d, %d)", i, j);
  return buf;
}

std::string blockWhere(const std::string& file, int k, const SolidBlock& b) {
  return file + ": block " + std::to_string(k) + " (line " + std::to_string(b.line) + "): ";
}

// One block record, "xStart xEnd yStart yEnd heat value".
SolidBlock readBlockRecord(RecordSource& in, int k, int record) {
  SolidBlock b;
  int heat = 0;
  readFreeFormat(
      in,
      {target(b.xStart, "xStart", k), target(b.xEnd, "xEnd", k), target(b.yStart, "yStart", k),
       target(b.yEnd, "yEnd", k), target(heat, "heat", k), target(b.value, "value", k)},
      record);
  // Taken from the source's own count of records consumed, not from `record`, so later messages
  // name the line the reader had reached.
  b.line = static_cast<int>(in.recordsRead());
  const std::string where = blockWhere(in.sourceName(), k, b);
  // Tested first, so that the comparisons below see finite numbers. The value must be finite even
  // for an insulated block, which has no other demand on it.
  for (const float v : {b.xStart, b.xEnd, b.yStart, b.yEnd, b.value}) {
    if (!std::isfinite(v)) throw Refusal(where + "every value must be a finite number");
  }
  if (!(b.xStart < b.xEnd) || !(b.yStart < b.yEnd)) {
    throw Refusal(where + "a block needs xStart < xEnd and yStart < yEnd (x from " +
                  shownValue(b.xStart) + " to " + shownValue(b.xEnd) + ", y from " +
                  shownValue(b.yStart) + " to " + shownValue(b.yEnd) + ")");
  }
  // The range is checked before the cast, so b.heat can only hold one of the three kinds that the
  // later switches and comparisons know.
  if (heat < 0 || heat > 2) {
    throw Refusal(where + "unknown heat kind " + std::to_string(heat) +
                  " (0 insulated, 1 temperature, 2 conducting)");
  }
  b.heat = static_cast<BlockHeat>(heat);
  if (b.heat == BlockHeat::Conducting && !(b.value > 0.0f)) {
    throw Refusal(where + "a conducting block needs a relative conductivity above 0 (got " +
                  shownValue(b.value) + ")");
  }
  return b;
}

// The cells whose centre lies in block b, counted on its own (later blocks
// may cover some of them).
int cellsOf(const SolverState& s, const SolidBlock& b) {
  // A block is a rectangle, so the columns and rows can be counted separately and multiplied: 3
  // columns and 2 rows give 6 cells. Centres exactly on an edge count as inside, and no match in
  // either direction gives 0.
  int columns = 0, rows = 0;
  for (int i = 2; i <= s.iEnd; ++i) {
    const float xc = s.xNode[at(i)];
    if (xc >= b.xStart && xc <= b.xEnd) ++columns;
  }
  for (int j = 2; j <= s.jEnd; ++j) {
    const float yc = s.yNode[at(j)];
    if (yc >= b.yStart && yc <= b.yEnd) ++rows;
  }
  return columns * rows;
}

// What the fluid cells reachable from the inlet leave out: 0 when every
// fluid cell is reached and the outlet with it, 1 when the inlet is closed,
// 2 when the outlet is not reached, 3 when fluid cells lie cut off (the
// first of them in `cutOff`).
int closure(const SolverState& s, std::vector<unsigned char>& seen, std::vector<int>& queue,
            int& cutOff) {
  // A breadth-first flood from the fluid cells of the first interior column, i = 2. Node numbers
  // start at 1, hence the one extra entry.
  seen.assign(at(s.nodeCount) + 1, 0);
  queue.clear();
  for (int j = 2; j <= s.jEnd; ++j) {
    const int ij = s.node(2, j);
    if (blockOf(s, ij) == 0) {
      seen[at(ij)] = 1;
      queue.push_back(ij);
    }
  }
  if (queue.empty()) return 1;
  for (std::size_t q = 0; q < queue.size(); ++q) {
    const int ij = queue[q];
    // Undoes the node numbering: with nj = 5, node 12 gives i = 11 / 5 + 1 = 3, and j is what
    // remains past rowStart[3].
    const int i = (ij - 1) / s.nj + 1, j = ij - s.rowStart[at(i)];
    auto visit = [&](bool interior, int nb) {
      // `interior` comes first so that a neighbour beyond the interior cells is never looked up.
      // Cells are marked when queued, not when taken, so none enters the queue twice.
      if (interior && blockOf(s, nb) == 0 && seen[at(nb)] == 0) {
        seen[at(nb)] = 1;
        queue.push_back(nb);
      }
    };
    visit(i > 2, ij - s.nj);
    visit(i < s.iEnd, ij + s.nj);
    visit(j > 2, ij - 1);
    visit(j < s.jEnd, ij + 1);
  }
  bool outlet = false;
  for (int j = 2; j <= s.jEnd; ++j) outlet = outlet || seen[at(s.node(s.iEnd, j))] != 0;
  // Decided before the search for cut-off cells, because a closed duct may leave unreached fluid
  // cells too and would otherwise be reported as kind 3.
  if (!outlet) return 2;
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      const int ij = s.node(i, j);
      if (blockOf(s, ij) == 0 && seen[at(ij)] == 0) {
        cutOff = ij;
        return 3;
      }
    }
  }
  return 0;
}

// Returns only if the full set of blocks leaves the flow open. Otherwise it adds the blocks again
// one at a time, resolving the cells each time, until the check fails, and throws; s is then left
// with just those blocks. There must be at least one block, which the caller checks.
void refuseClosure(const std::string& file, SolverState& s) {
  std::vector<unsigned char> seen;
  std::vector<int> queue;
  int cutOff = 0;
  if (closure(s, seen, queue, cutOff) == 0) return;
  // The first block with which the duct closes is the one named.
  const std::vector<SolidBlock> all = s.blocks;
  int kind = 0;
  std::size_t k = 0;
  for (; k < all.size(); ++k) {
    s.blocks.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k) + 1);
    resolveBlockCells(s);
    kind = closure(s, seen, queue, cutOff);
    if (kind != 0) break;
  }
  const std::string where = blockWhere(file, static_cast<int>(k) + 1, all[k]);
  // Only kind 3 uses i and j. If cutOff is still 0, the integer division gives i = 1 for nj above
  // 1, so the lookup in rowStart stays valid.
  const int i = (cutOff - 1) / s.nj + 1, j = cutOff - s.rowStart[at(i)];
  switch (kind) {
    case 1:
      throw Refusal(where + "the blocks close the whole inlet");
    case 2:
      throw Refusal(where + "the blocks close the duct: no path through the fluid leads from " +
                    "the inlet to the outlet");
    default:
      throw Refusal(where + "the blocks cut fluid cells off from the flow (cell " + nodeName(i, j) +
                    " and the cells joined to it)");
  }
}

}  // namespace

// The error_code form of exists reports a failed query as false instead of throwing. The name is
// relative to the folder the run works in.
bool blockFilePresent() {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(kBlocksFile.name), ec);
}

void readBlocks(RecordSource& file, SolverState& s) {
  CountingRecordSource in(file);
  const std::string name = in.sourceName();
  int count = 0;
  int inlet = 0;
  readFreeFormat(in, {target(count, "nBlocks"), target(inlet, "inletProfile")}, 1);
  if (count < 0 || count > kMaxBlocks) {
    throw Refusal(name + ": line 1: the number of blocks must lie between 0 and " +
                  std::to_string(kMaxBlocks) + " (got " + std::to_string(count) + ")");
  }
  if (inlet < 0 || inlet > 1) {
    throw Refusal(name + ": line 1: unknown inlet profile " + std::to_string(inlet) +
                  " (0 uniform, 1 developed)");
  }
  // The settings file may ask for the developed profile as well.
  s.developedInlet = s.developedInlet || inlet == 1;
  s.blocks.clear();
  const float xLow = s.x[1], xHigh = s.x[at(s.iEnd)];
  const float yLow = s.y[1], yHigh = s.y[at(s.jEnd)];
  for (int k = 1; k <= count; ++k) {
    const SolidBlock b = readBlockRecord(in, k, k + 1);
    const std::string where = blockWhere(name, k, b);
    // Only a block wholly beyond one side is refused here. One that overhangs is accepted: in a
    // duct from x = 0 to 10, a block from 9 to 12 takes the cells with centres from 9 on.
    if (b.xEnd < xLow || b.xStart > xHigh || b.yEnd < yLow || b.yStart > yHigh) {
      throw Refusal(where + "the block lies outside the duct (x from " + shownValue(xLow) + " to " +
                    shownValue(xHigh) + ", y from " + shownValue(yLow) + " to " +
                    shownValue(yHigh) + ")");
    }
    if (cellsOf(s, b) == 0) {
      throw Refusal(where + "the block holds no cell: no cell centre lies in it");
    }
    s.blocks.push_back(b);
  }
  // Set even when the file lists no blocks, as setUpWithoutBlocks does, so the flag does not mean
  // that s.blocks has entries.
  s.hasBlocks = true;
  resolveBlockCells(s);

  for (const auto& [i, j, what] : {std::tuple{s.monI, s.monJ, "monitoring"},
                                   std::tuple{s.refI, s.refJ, "pressure reference"}}) {
    const int ij = s.node(i, j);
    if (i < 2 || i > s.iEnd || j < 2 || j > s.jEnd || blockOf(s, ij) == 0) continue;
    const int k = blockOf(s, ij);
    throw Refusal(blockWhere(name, k, s.blocks[at(k - 1)]) + "the block covers the " + what +
                  " node " + nodeName(i, j) + " of the control file");
  }
  // Comes last because it rewrites s.blocks while looking for the block to name.
  if (!s.blocks.empty()) refuseClosure(name, s);
}

void setUpWithoutBlocks(SolverState& s) {
  s.blocks.clear();
  s.hasBlocks = true;
  resolveBlockCells(s);
}

// Expects the uniform inlet's velocities and mass fluxes at the nodes (1, j) already, since the
// developed profile is scaled to them. The flux of blocked rows is dropped, not spread over the
// open ones, so inletMassFlux is summed anew at the end.
void shapeInletProfile(SolverState& s) {
  float* u = s.u.data();
  float* v = s.v.data();
  float* massFluxE = s.massFluxE.data();
  // Face height times mean radius times velocity times density: height 0.1, both radii 1, velocity
  // 2 and density 1 give 0.1 * 2 * 2 * 0.5 = 0.2.
  auto faceFlux = [&](int j, float uInlet) {
    return (s.y[at(j)] - s.y[at(j - 1)]) * (s.r[at(j - 1)] + s.r[at(j)]) * uInlet * s.density *
           0.5f;
  };
  auto open = [&](int j) { return blockOf(s, s.node(2, j)) == 0; };
  for (int j = 2; j <= s.jEnd; ++j) {
    if (open(j)) continue;
    const int ijB = s.node(1, j);
    u[ijB] = 0.0f;
    v[ijB] = 0.0f;
    massFluxE[ijB] = 0.0f;
  }
  if (s.developedInlet) {
    // Each open stretch of rows jFirst..jLast between the faces at yA and yB.
    for (int jFirst = 2; jFirst <= s.jEnd; ++jFirst) {
      if (!open(jFirst)) continue;
      int jLast = jFirst;
      while (jLast < s.jEnd && open(jLast + 1)) ++jLast;
      const double yA = s.y[at(jFirst - 1)], yB = s.y[at(jLast)];
      // The developed profile's shape at radius or height y: the parabola
      // of a channel, Hagen-Poiseuille's of a pipe (the stretch starts at
      // the axis) or Lamb's of an annulus.
      auto shape = [&](double y) {
        if (!s.axisymmetric) return (y - yA) * (yB - y);
        // Also keeps yA = 0 out of the logarithms below, where yB / yA would divide by zero.
        if (yA <= 0.0) return yB * yB - y * y;
        // Zero at both walls: at y = yB the first logarithm is 0, and at y = yA the quotient is
        // -1, which cancels yB * yB - yA * yA.
        return yB * yB - y * y + (yB * yB - yA * yA) * std::log(y / yB) / std::log(yB / yA);
      };
      double uniform = 0.0, shaped = 0.0;
      for (int j = jFirst; j <= jLast; ++j) {
        uniform += massFluxE[at(s.node(1, j))];
        shaped += faceFlux(j, static_cast<float>(shape(s.yNode[at(j)])));
      }
      // Each stretch keeps its own uniform mass flux. For a channel with three equal rows between
      // 0 and 1 and uniform velocity 1, the shape is 0.139, 0.25, 0.139, the scale about 5.68, and
      // the velocities 0.79, 1.42, 0.79, whose mean is again 1.
      const double scale = shaped != 0.0 ? uniform / shaped : 0.0;
      for (int j = jFirst; j <= jLast; ++j) {
        const int ijB = s.node(1, j);
        u[ijB] = static_cast<float>(scale * shape(s.yNode[at(j)]));
        massFluxE[ijB] = faceFlux(j, u[ijB]);
      }
      // The loop's increment then moves to the row after the stretch, which is blocked or past the
      // end.
      jFirst = jLast;
    }
  }
  s.inletMassFlux = 0.0f;
  for (int j = 2; j <= s.jEnd; ++j) s.inletMassFlux = s.inletMassFlux + massFluxE[at(s.node(1, j))];
}

void setBlockInitialFields(SolverState& s) {
  for (const int ij : s.solidCells) {
    const std::size_t n = at(ij);
    const SolidBlock& b = s.blocks[at(blockOf(s, ij) - 1)];
    s.u[n] = s.v[n] = s.p[n] = 0.0f;
    s.uOld[n] = s.vOld[n] = 0.0f;
    // Blocks of the other two kinds keep the temperature their cells already had. Both time levels
    // are set, so an unsteady run starts without a jump inside the block.
    if (b.heat == BlockHeat::Temperature) s.t[n] = s.tOld[n] = b.value;
  }
}

void writeBlockHeader(RecordSink& out, const SolverState& s) {
  writeFreeFormat(out, {std::string("          INLET PROFILE    :  ") +
                        (s.developedInlet ? "DEVELOPED" : "UNIFORM")});
  for (std::size_t k = 0; k < s.blocks.size(); ++k) {
    const SolidBlock& b = s.blocks[k];
    writeFreeFormat(out, {"          SOLID BLOCK", static_cast<int>(k) + 1, " X FROM", b.xStart,
                          " TO", b.xEnd});
    writeFreeFormat(out, {"                             Y FROM", b.yStart, " TO", b.yEnd});
    switch (b.heat) {
      case BlockHeat::Insulated:
        writeFreeFormat(out, {"                             INSULATED"});
        break;
      case BlockHeat::Temperature:
        writeFreeFormat(out, {"                             TEMPERATURE", b.value});
        break;
      case BlockHeat::Conducting:
        writeFreeFormat(out, {"                             CONDUCTIVITY RATIO", b.value});
        break;
    }
  }
}

// blockHeatFlow takes the block's number counted from 1, the same number that writeBlockHeader
// prints, so the two listings can be matched.
void writeBlockHeatFlows(RecordSink& out, const SolverState& s) {
  for (std::size_t k = 0; k < s.blocks.size(); ++k) {
    const int block = static_cast<int>(k) + 1;
    writeFreeFormat(out,
                    {"  HEAT FLUX FROM BLOCK", block, " INTO FLUID:", blockHeatFlow(s, block)});
  }
}

}  // namespace ductflow
