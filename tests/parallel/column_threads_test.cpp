// The column loops of the assembly on several threads: where a loop raises a
// floating-point exception, the run stops with the report of the exception
// that one thread meets first, wherever the threads meet theirs.
#include "parallel/column_threads.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "parallel/grid_threads.h"
#include "support/channel_fixture.h"
#include "support/fp_traps.h"

namespace ductflow {
namespace {

// 400 x 256 interior nodes: the solver's threads share them in blocks of 16
// columns, block b (columns 2 + 16 b to 17 + 16 b) going to thread b mod n.
constexpr int kNi = 402, kNj = 258;

enum class Fault { Overflow, DivideByZero, Invalid };

struct Planted {
  int i, j;
  Fault fault;
};

struct FaultCase {
  const char* name;
  std::vector<Planted> planted;
  const char* report;  // of the first fault in column order
};

const char* const kOverflow = "floating-point error: overflow";
const char* const kDivide = "floating-point error: divide by zero";
const char* const kInvalid = "floating-point error: invalid";

const FaultCase kFaultCases[] = {
    {"one fault in a later block", {{300, 10, Fault::Overflow}}, kOverflow},
    {"the first block's fault first",
     {{3, 200, Fault::Invalid}, {300, 2, Fault::Overflow}},
     kInvalid},
    {"the lower column's fault first, met in an earlier block than the other's",
     {{330, 2, Fault::Overflow}, {101, 250, Fault::DivideByZero}},
     kDivide},
    {"faults in a thread's first and second block (on 8 threads), the first first",
     {{150, 3, Fault::Overflow}, {20, 7, Fault::Invalid}},
     kInvalid},
    {"two faults in one column, the lower row first",
     {{60, 200, Fault::Overflow}, {60, 5, Fault::Invalid}},
     kInvalid},
    {"two faults in one block, the earlier column first",
     {{61, 3, Fault::Overflow}, {60, 250, Fault::DivideByZero}},
     kDivide},
};

// x = x * 2 / y at every interior node, by default 1 * 2 / 1; a planted
// node makes that product overflow (x huge), divide by zero (y zero) or
// invalid (both zero: 0 / 0).
struct Arrays {
  SolverState s;
  Field x, y, out;
  Arrays(const std::vector<Planted>& planted) {
    testing::makeGrid(s, kNi, kNj, 1.0f, 1.0f);
    x.assign(static_cast<std::size_t>(s.nodeCount) + 1, 1.0f);
    y = x;
    out = x;
    for (const Planted& p : planted) {
      const auto ij = testing::at(s, p.i, p.j);
      if (p.fault == Fault::Overflow) x[ij] = std::numeric_limits<float>::max();
      if (p.fault != Fault::Overflow) y[ij] = 0.0f;
      if (p.fault == Fault::Invalid) x[ij] = 0.0f;
    }
  }
  void column(int i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      const auto ij = testing::at(s, i, j);
      x[ij] = x[ij] * 2.0f / y[ij];
    }
  }
  void inPlace() {
    forEachColumn(s, 2, s.iEnd, {x.data()}, [&](int i) { column(i); });
  }
  void ranges() {
    forColumnRanges(s, [&](int iFirst, int iLast) {
      for (int i = iFirst; i <= iLast; ++i) {
        for (int j = 2; j <= s.jEnd; ++j) {
          const auto ij = testing::at(s, i, j);
          out[ij] = x[ij] * 2.0f / y[ij];
        }
      }
    });
  }
};

void runWith(int threads, const std::vector<Planted>& planted, bool inPlace) {
  Arrays a(planted);
  setGridThreads(threads, kNi, kNj);
  if (columnThreads(a.s) != threads) std::_Exit(3);
  if (inPlace) {
    a.inPlace();
  } else {
    a.ranges();
  }
  std::_Exit(0);
}

TEST(ColumnThreads, StopWithTheReportOfTheFirstFaultInColumnOrder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const FaultCase& c : kFaultCases) {
    for (const bool inPlace : {true, false}) {
      for (const int threads : {1, 3, 8}) {
        SCOPED_TRACE(std::string(c.name) + (inPlace ? ", in place" : ", ranges") + ", threads " +
                     std::to_string(threads));
        EXPECT_EXIT(runWith(threads, c.planted, inPlace), ::testing::ExitedWithCode(1), c.report);
      }
    }
  }
}

}  // namespace
}  // namespace ductflow
