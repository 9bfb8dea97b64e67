/*
 * Checks the restart record, the unsteady record and the plot block down to their words, bytes and
 * printed lines, and checks that loading refuses what does not fit. States are filled with
 * different values in each array, so a comparison after a save or load shows which arrays were
 * touched. Saving tests go through a channel in a fresh folder, close it with finishFiles() and
 * then read the raw file; loading tests start from hand-built words or bytes and end in
 * loadRestart(). The plot block is captured in memory and parsed back, then compared with the file
 * byte for byte.
 */
#include "output/result_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "records/run_error.h"
#include "support/binary_file.h"
#include "support/working_dir.h"

namespace ductflow {
namespace {

namespace fs = std::filesystem;
using testing::fileWithRecord;
using testing::intWord;
using testing::realWord;
using testing::recordsOf;

std::size_t at(int index) { return static_cast<std::size_t>(index); }

struct LinesSink final : RecordSink {
  std::vector<std::string> lines;
  void writeRecord(std::string_view rec) override { lines.emplace_back(rec); }
};

// Every real array of the state, so that a test can fill all of them and
// see which ones an operation touched.
using FloatArray = std::vector<float> SolverState::*;
// These thirteen arrays are the ones a restart record carries, which gives its size of 7 + 13 *
// nodeCount words. An array that joins or leaves the record has to move between this table and the
// next, because the round-trip test expects the first set replaced and the second untouched.
const FloatArray kRestartArrays[] = {
    &SolverState::x,         &SolverState::y,         &SolverState::xNode, &SolverState::yNode,
    &SolverState::massFluxE, &SolverState::massFluxN, &SolverState::u,     &SolverState::v,
    &SolverState::p,         &SolverState::t,         &SolverState::uOld,  &SolverState::vOld,
    &SolverState::tOld,
};
const FloatArray kOtherArrays[] = {
    &SolverState::fracX,  &SolverState::fracY,       &SolverState::r,
    &SolverState::pCorr,  &SolverState::dpdx,        &SolverState::dpdy,
    &SolverState::uOlder, &SolverState::vOlder,      &SolverState::tOlder,
    &SolverState::aE,     &SolverState::aW,          &SolverState::aN,
    &SolverState::aS,     &SolverState::aP,          &SolverState::rhs,
    &SolverState::rhsV,   &SolverState::invCentralU, &SolverState::invCentralV,
};

// Element k of the a-th array holds base + 1000*a + k: exact in single
// precision and different in every array and every state.
SolverState filledState(int ni, int nj, float base) {
  // With base 50000 the largest value is 50000 + 30 * 1000 + k, far below 2^24, so float stores it
  // exactly and EXPECT_EQ can be used. Slot 0 keeps what allocate() gave it, since the arrays are
  // indexed from 1.
  SolverState s;
  s.allocate(ni, nj);
  int a = 0;
  auto fill = [&s, &a, base](FloatArray m) {
    std::vector<float>& f = s.*m;
    for (std::size_t k = 1; k < f.size(); ++k)
      f[k] = base + static_cast<float>(1000 * a) + static_cast<float>(k);
    ++a;
  };
  for (FloatArray m : kRestartArrays) fill(m);
  for (FloatArray m : kOtherArrays) fill(m);
  s.timeStep = static_cast<int>(base) + 7;
  s.time = base + 0.5f;
  s.inletMassFlux = base + 0.25f;
  return s;
}

void expectSameArrays(const SolverState& a, const SolverState& b, const FloatArray* first,
                      const FloatArray* last, const char* what) {
  for (auto m = first; m != last; ++m)
    EXPECT_EQ(a.*(*m), b.*(*m)) << what << " array #" << (m - first);
}

void expectStateUnchanged(const SolverState& now, const SolverState& before) {
  EXPECT_EQ(now.timeStep, before.timeStep);
  EXPECT_EQ(now.time, before.time);
  EXPECT_EQ(now.ni, before.ni);
  EXPECT_EQ(now.nj, before.nj);
  EXPECT_EQ(now.iEnd, before.iEnd);
  EXPECT_EQ(now.jEnd, before.jEnd);
  EXPECT_EQ(now.nodeCount, before.nodeCount);
  EXPECT_EQ(now.rowStart, before.rowStart);
  expectSameArrays(now, before, std::begin(kRestartArrays), std::end(kRestartArrays), "restart");
  expectSameArrays(now, before, std::begin(kOtherArrays), std::end(kOtherArrays), "other");
}

std::string readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void writeFile(const std::string& name, const std::string& bytes) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a channel opens it.
  std::ofstream(name, std::ios::binary) << bytes;
}

// Each test runs in a fresh working directory with no channel open.
class ResultFiles : public testing::InWorkingDir {
 protected:
  // Closes every channel so that the files are complete on disk.
  void finishFiles() {
    closeAllChannels();
    resetChannelsForTest();
  }
  // Serves both saving and loading: a newly opened existing file starts at its first record, and a
  // repeated call under the same name keeps the current position.
  static Channel& restartChannel() {
    openChannel(3, "OUTRESC.TXT", RecordKind::Binary);
    return channel(3, RecordKind::Binary);
  }
};

TEST_F(ResultFiles, RestartAndUnsteadyPayloadSizes) {
  SolverState s = filledState(3, 3, 0);
  saveRestart(restartChannel(), s);
  openChannel(4, "UNSTEADY.BIN", RecordKind::Binary);
  appendUnsteadyRecord(channel(4, RecordKind::Binary), s);
  s.timeStep = 12;
  appendUnsteadyRecord(channel(4, RecordKind::Binary), s);
  finishFiles();

  const auto restart = recordsOf(readFile("OUTRESC.TXT"));
  ASSERT_EQ(restart.size(), 1u);
  // Nine nodes give 7 + 13 * 9 = 124 words of 4 bytes.
  EXPECT_EQ(restart[0].size() * 4, 496u);
  // Around the payload come the file mark, the end mark and two length bytes for each segment; 496
  // bytes need (496 - 1) / 128 + 1 = 4 segments, so the file has 506 bytes.
  EXPECT_EQ(readFile("OUTRESC.TXT").size(), 1u + 496u + 2u * 4u + 1u);

  const auto unsteady = recordsOf(readFile("UNSTEADY.BIN"));
  ASSERT_EQ(unsteady.size(), 2u);
  // 388 bytes are 97 words, 27 fewer than in the restart record, which is the room of three
  // nine-node arrays.
  for (const auto& rec : unsteady) EXPECT_EQ(rec.size() * 4, 388u);
  EXPECT_EQ(unsteady[0][0], intWord(7));
  EXPECT_EQ(unsteady[1][0], intWord(12));
}

TEST_F(ResultFiles, RecordItemsInTheirOrderWithRepeatedGridItems) {
  SolverState s = filledState(2, 3, 0);
  s.x[1] = 0, s.x[2] = 1;
  s.y[1] = 0, s.y[2] = 5, s.y[3] = 9;
  s.xNode[1] = 0.5f, s.xNode[2] = 1.5f;
  s.yNode[1] = 2, s.yNode[2] = 6, s.yNode[3] = 8;
  s.timeStep = 4;
  s.time = 0.75f;
  saveRestart(restartChannel(), s);
  finishFiles();

  const auto records = recordsOf(readFile("OUTRESC.TXT"));
  ASSERT_EQ(records.size(), 1u);
  const std::vector<std::uint32_t>& w = records[0];
  ASSERT_EQ(w.size(), 7u + 13u * 6u);

  // The sizes that follow from the 2 x 3 grid are stored as well: iEnd = 2 - 1, jEnd = 3 - 1 and
  // nodeCount = 2 * 3.
  const std::vector<std::uint32_t> leading = {intWord(4), realWord(0.75f), intWord(2), intWord(3),
                                              intWord(1), intWord(2),      intWord(6)};
  EXPECT_EQ(std::vector<std::uint32_t>(w.begin(), w.begin() + 7), leading);

  auto reals = [&w](std::size_t first) {
    std::vector<float> r(6);
    for (std::size_t k = 0; k < 6; ++k) std::memcpy(&r[k], &w[first + k], 4);
    return r;
  };
  // Each x(i) is written nj times in a row and the list y(1..nj) is written ni times, since j runs
  // fastest. Both ways fill nodeCount words, so the items start 6 words apart from word 7 on.
  EXPECT_EQ(reals(7), (std::vector<float>{0, 0, 0, 1, 1, 1}));                     // x
  EXPECT_EQ(reals(13), (std::vector<float>{0, 5, 9, 0, 5, 9}));                    // y
  EXPECT_EQ(reals(19), (std::vector<float>{0.5f, 0.5f, 0.5f, 1.5f, 1.5f, 1.5f}));  // xNode
  EXPECT_EQ(reals(25), (std::vector<float>{2, 6, 8, 2, 6, 8}));                    // yNode
  // Items 12 to 20: node arrays ij = 1..nodeCount.
  const FloatArray nodeItems[] = {
      &SolverState::massFluxE, &SolverState::massFluxN, &SolverState::u,
      &SolverState::v,         &SolverState::p,         &SolverState::t,
      &SolverState::uOld,      &SolverState::vOld,      &SolverState::tOld};
  for (std::size_t item = 0; item < std::size(nodeItems); ++item) {
    const std::vector<float>& f = s.*nodeItems[item];
    EXPECT_EQ(reals(31 + 6 * item), std::vector<float>(f.begin() + 1, f.end()))
        << "item " << item + 12;
  }
}

TEST_F(ResultFiles, SaveAndLoadRestoreTheRecordedArraysAndNothingElse) {
  const SolverState saved = filledState(3, 4, 0);
  Channel& ch = restartChannel();
  saveRestart(ch, saved);
  // Writing leaves the position behind the record, so the load needs a rewind to meet it.
  rewindChannel(3);

  const SolverState before = filledState(3, 4, 50000);
  SolverState loaded = before;
  loadRestart(ch, loaded);

  EXPECT_EQ(loaded.timeStep, saved.timeStep);
  EXPECT_EQ(loaded.time, saved.time);
  EXPECT_EQ(loaded.nodeCount, 12);
  expectSameArrays(loaded, saved, std::begin(kRestartArrays), std::end(kRestartArrays), "restart");
  expectSameArrays(loaded, before, std::begin(kOtherArrays), std::end(kOtherArrays), "other");
  EXPECT_EQ(loaded.rowStart, before.rowStart);
  EXPECT_EQ(loaded.inletMassFlux, before.inletMassFlux);
}

// Words of a restart record with the given leading items, the repeated grid
// items holding 100*i + j and node item n holding 1000*n + ij.
std::vector<std::uint32_t> restartWords(int ni, int nj, int iEnd, int jEnd, int nodeCount) {
  std::vector<std::uint32_t> w = {intWord(9),    realWord(2.5f), intWord(ni),       intWord(nj),
                                  intWord(iEnd), intWord(jEnd),  intWord(nodeCount)};
  // The item number 0 to 3 is added too, so that x, y, xNode and yNode differ at the same i and j:
  // at i = 2, j = 3 they hold 203, 204, 205 and 206.
  for (int item = 0; item < 4; ++item)
    for (int i = 1; i <= ni; ++i)
      for (int j = 1; j <= nj; ++j) w.push_back(realWord(static_cast<float>(100 * i + j + item)));
  for (int n = 1; n <= 9; ++n)
    for (int ij = 1; ij <= nodeCount; ++ij)
      w.push_back(realWord(static_cast<float>(1000 * n + ij)));
  return w;
}

// The copies of one grid value differ here on purpose, which shows the one that is kept: x(2)
// comes as 201, 202, 203 and ends as 203, while y(2) comes as 103, 203, 303 and ends as 303.
TEST_F(ResultFiles, LoadKeepsTheLastCopyOfEachRepeatedGridValue) {
  writeFile("OUTRESC.TXT", fileWithRecord(restartWords(3, 3, 2, 2, 9)));
  SolverState s = filledState(3, 3, 50000);
  loadRestart(restartChannel(), s);

  EXPECT_EQ(s.timeStep, 9);
  EXPECT_EQ(s.time, 2.5f);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(s.x[at(i)], static_cast<float>(100 * i + 3)) << "x(" << i << ")";  // j = nj
    EXPECT_EQ(s.xNode[at(i)], static_cast<float>(100 * i + 3 + 2)) << "xNode(" << i << ")";
  }
  for (int j = 1; j <= 3; ++j) {
    EXPECT_EQ(s.y[at(j)], static_cast<float>(300 + j + 1)) << "y(" << j << ")";  // i = ni
    EXPECT_EQ(s.yNode[at(j)], static_cast<float>(300 + j + 3)) << "yNode(" << j << ")";
  }
  EXPECT_EQ(s.u[1], 3001.0f);
  EXPECT_EQ(s.tOld[9], 9009.0f);
}

TEST_F(ResultFiles, RecordForAnotherGridIsRefusedBeforeAnythingIsStored) {
  struct Case {
    int ni, nj, iEnd, jEnd, nodeCount;
    const char* message;
  };
  // The first two records agree with themselves but not with the 3 x 3 state. The last two have
  // the right ni and nj, but a nodeCount or iEnd that does not follow from them as 3 * 3 = 9 and 3
  // - 1 = 2.
  const Case cases[] = {
      {4, 3, 3, 2, 12,
       "OUTRESC.TXT: restart record is for a 4 x 3 grid, the grid file has 3 x 3 nodes"},
      {3, 2, 2, 1, 6,
       "OUTRESC.TXT: restart record is for a 3 x 2 grid, the grid file has 3 x 3 nodes"},
      {3, 3, 2, 2, 8,
       "OUTRESC.TXT: restart record for a 3 x 3 grid gives iEnd = 2, jEnd = 2, nodeCount = 8"},
      {3, 3, 3, 2, 9,
       "OUTRESC.TXT: restart record for a 3 x 3 grid gives iEnd = 3, jEnd = 2, nodeCount = 9"},
  };
  for (const Case& c : cases) {
    writeFile("OUTRESC.TXT", fileWithRecord(restartWords(c.ni, c.nj, c.iEnd, c.jEnd, c.nodeCount)));
    const SolverState before = filledState(3, 3, 50000);
    SolverState s = before;
    try {
      loadRestart(restartChannel(), s);
      ADD_FAILURE() << "not refused: " << c.message;
    } catch (const Refusal& r) {
      EXPECT_STREQ(r.what(), c.message);
    }
    // The header has to be judged in full before the first store: timeStep and time come ahead of
    // the sizes in the record, yet they too must keep their old values.
    expectStateUnchanged(s, before);
    // Without this the next pass would find unit 3 still open under the same name, and a second
    // opening keeps the old position instead of starting on the rewritten file.
    finishFiles();
  }
}

TEST_F(ResultFiles, ShortEmptyAndDamagedRestartFilesEndWithTheirErrors) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* number;
  };
  const std::vector<std::uint32_t> full = restartWords(3, 3, 2, 2, 9);
  // F6508 answers a record that ends before the items asked for, F6501 a file without a record,
  // and F6419 bytes that break the layout. In the second case the header fits the grid, so loading
  // gets past the size check and runs out at the first grid value.
  const Case cases[] = {
      {"short", fileWithRecord(std::vector<std::uint32_t>(full.begin(), full.end() - 1)), "F6508"},
      {"header only", fileWithRecord(std::vector<std::uint32_t>(full.begin(), full.begin() + 7)),
       "F6508"},
      {"empty", "", "F6501"},
      {"marks only", std::string{static_cast<char>(kFileMark), static_cast<char>(kEndMark)},
       "F6501"},
      {"no file mark", fileWithRecord(full).substr(1), "F6419"},
  };
  for (const Case& c : cases) {
    writeFile("OUTRESC.TXT", c.bytes);
    SolverState s = filledState(3, 3, 0);
    try {
      loadRestart(restartChannel(), s);
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const RunTimeError& e) {
      EXPECT_EQ(e.number, c.number) << c.name;
      EXPECT_EQ(e.fileName, "OUTRESC.TXT") << c.name;
    }
    finishFiles();
  }
}

// Node values that print exactly in free format, so that a read-back
// compares equal.
SolverState plotState(float shift) {
  SolverState s;
  s.allocate(3, 3);
  const float xNode[] = {0, 0, 0.25f, 0.5f};
  const float yNode[] = {0, 0, 1.5f, 3};
  // The values are multiples of 1/8, so six decimals print them without rounding. The shift moves
  // only u, which is enough to tell two blocks apart.
  for (int k = 1; k <= 3; ++k) s.xNode[at(k)] = xNode[k], s.yNode[at(k)] = yNode[k];
  for (int ij = 1; ij <= 9; ++ij) {
    s.u[at(ij)] = shift + static_cast<float>(ij);
    s.v[at(ij)] = -0.5f * static_cast<float>(ij);
    s.p[at(ij)] = 101325.0f + static_cast<float>(ij);
    s.t[at(ij)] = 0.125f * static_cast<float>(ij);
  }
  return s;
}

// Reads a block back under the rules of the ASCII point format: a VARIABLES
// list, a ZONE with I, J and F=POINT, then I*J points of all variables with
// I running fastest; blanks and line ends only separate numbers.
TEST(PlotBlock, ReadsBackAsAPointFormatZone) {
  const SolverState s = plotState(0);
  LinesSink out;
  writePlotBlock(out, s);

  // Six values take two lines per point, four on the first and two on the second, so with the two
  // header lines there are 2 + 2 * 9 = 20.
  ASSERT_EQ(out.lines.size(), 2u + 2u * 9u);
  EXPECT_EQ(out.lines[0], " VARIABLES=X,Y,U,V,P,T");
  EXPECT_EQ(out.lines[1], " ZONE I=          3J=          3F=POINT");
  EXPECT_EQ(out.lines[2], "    0.000000E+00    0.000000E+00        1.000000   -5.000000E-01");
  EXPECT_EQ(out.lines[3], "   101326.000000    1.250000E-01");

  std::string vars = out.lines[0].substr(out.lines[0].find('=') + 1);
  EXPECT_EQ(vars, "X,Y,U,V,P,T");
  const std::string& zone = out.lines[1];
  const int zoneI = std::atoi(zone.c_str() + zone.find("I=") + 2);
  const int zoneJ = std::atoi(zone.c_str() + zone.find("J=") + 2);
  EXPECT_EQ(zoneI, s.ni);
  EXPECT_EQ(zoneJ, s.nj);
  EXPECT_NE(zone.find("F=POINT"), std::string::npos);

  std::stringstream data;
  for (std::size_t k = 2; k < out.lines.size(); ++k) data << out.lines[k] << '\n';
  std::vector<float> values;
  for (std::string tok; data >> tok;) values.push_back(std::strtof(tok.c_str(), nullptr));
  ASSERT_EQ(values.size(), 6u * 9u);
  for (int j = 1; j <= zoneJ; ++j) {
    for (int i = 1; i <= zoneI; ++i) {
      // The place in the output runs with i fastest and counts from zero, while ij is the state's
      // own node index. For i = 2, j = 3 the point is (3 - 1) * 3 + 1 = 7, and its values start at
      // 6 * 7 = 42.
      const std::size_t point = at((j - 1) * zoneI + (i - 1));
      const std::size_t ij = at(s.node(i, j));
      const float expected[] = {s.xNode[at(i)], s.yNode[at(j)], s.u[ij], s.v[ij], s.p[ij], s.t[ij]};
      for (std::size_t k = 0; k < 6; ++k)
        EXPECT_EQ(values[6 * point + k], expected[k]) << "i = " << i << ", j = " << j << ", " << k;
    }
  }
}

TEST_F(ResultFiles, PlotFileHoldsOnlyTheLatestBlock) {
  writePlotBlock(plotState(0));
  writePlotBlock(plotState(1000));
  finishFiles();

  LinesSink latest;
  // The expected text is the in-memory form of the second state, whose u is shifted by 1000; a
  // first block left in the file would change its length or contents. On disk each line ends in CR
  // LF.
  writePlotBlock(latest, plotState(1000));
  std::string expected;
  for (const std::string& line : latest.lines) expected += line + "\r\n";
  EXPECT_EQ(readFile("OUTPUTC.PLT"), expected);
}

}  // namespace
}  // namespace ductflow
