// Control and grid files for runs of the real program in tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace ductflow::testing {

// The control file's values, record by record, with the defaults of a small
// steady isothermal channel.
struct ControlCase {
  std::string title = "TEST CASE";
  // record 2
  bool readRestart = false, writeUnsteady = false, traceSolver = false, axisymmetric = false;
  bool printInitial = false, printFinal = false, unsteady = false;
  // record 3
  int maxOuter = 300, monI = 3, monJ = 3, refI = 2, refJ = 2;
  std::string convergenceLimit = "1.0E-5", divergenceLimit = "1.0E10", sipAlpha = "0.92";
  // record 4
  std::string density = "1.0", viscosity = "0.01", prandtl = "1.0", gravityX = "0.0",
              gravityY = "0.0", expansionCoef = "0.0", hotWallTemp = "0.0", coldWallTemp = "0.0",
              refTemperature = "0.0";
  // record 5
  std::string uInit = "1.0", vInit = "0.0", pInit = "0.0", tInit = "0.0", lidVelocity = "0.0",
              period = "0.0";
  // record 6
  int numTimeSteps = 1, outputEvery = 1;
  std::string dt = "1.0", timeBlend = "0.0";
  // records 7 to 11
  std::string solve = "T T T F", relax = "0.8 0.8 0.2 1.0", innerTol = "0.2 0.2 0.2 0.2",
              innerSweeps = "5 5 20 5", blend = "1.0 1.0 1.0 1.0";
  // record 12, written only for unsteady runs unless `withFileName` says so
  std::string unsteadyFileName = "UNSTEADY.BIN";

  std::string text() const {
    auto flag = [](bool b) { return b ? std::string("T") : std::string("F"); };
    std::string s = title + "\n";
    s += flag(readRestart) + " " + flag(writeUnsteady) + " " + flag(traceSolver) + " " +
         flag(axisymmetric) + " " + flag(printInitial) + " " + flag(printFinal) + " " +
         flag(unsteady) + "\n";
    s += std::to_string(maxOuter) + " " + std::to_string(monI) + " " + std::to_string(monJ) + " " +
         std::to_string(refI) + " " + std::to_string(refJ) + " " + convergenceLimit + " " +
         divergenceLimit + " " + sipAlpha + "\n";
    s += density + " " + viscosity + " " + prandtl + " " + gravityX + " " + gravityY + " " +
         expansionCoef + " " + hotWallTemp + " " + coldWallTemp + " " + refTemperature + "\n";
    s += uInit + " " + vInit + " " + pInit + " " + tInit + " " + lidVelocity + " " + period + "\n";
    s += std::to_string(numTimeSteps) + " " + std::to_string(outputEvery) + " " + dt + " " +
         timeBlend + "\n";
    s += solve + "\n" + relax + "\n" + innerTol + "\n" + innerSweeps + "\n" + blend + "\n";
    if (unsteady) s += unsteadyFileName + "\n";
    return s;
  }
};

// A case whose over-relaxed pressure makes the iterations blow up until
// the floating-point trap ends the run, on the grid uniformGrid(42, 22,
// 10.0, 1.0).
inline void overRelaxedPressure(ControlCase& c) {
  c.solve = "T T T F";
  c.maxOuter = 500;
  c.monI = 10;
  c.monJ = 5;
  c.viscosity = "1.0E-6";
  c.relax = "1.0 1.0 1.8 1.0";
  c.divergenceLimit = "3.0E38";
}

inline std::string formatValues(const std::vector<double>& v) {
  std::string s;
  for (std::size_t k = 0; k < v.size(); ++k) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", v[k]);
    s += buf;
    s += (k % 8 == 7 || k + 1 == v.size()) ? "\n" : " ";
  }
  return s;
}

// A grid file with uniform cells: ni nodes over x0..x1, nj nodes over
// y0..y1 (grid lines x(1..ni-1); x(ni) repeats the last line).
inline std::string uniformGrid(int ni, int nj, double x1, double y1, double x0 = 0.0,
                               double y0 = 0.0) {
  std::vector<double> x, y;
  for (int i = 1; i <= ni - 1; ++i) x.push_back(x0 + (x1 - x0) * (i - 1) / (ni - 2));
  x.push_back(x1);
  for (int j = 1; j <= nj - 1; ++j) y.push_back(y0 + (y1 - y0) * (j - 1) / (nj - 2));
  y.push_back(y1);
  return "1\n1\n" + std::to_string(ni) + "\n" + std::to_string(nj) + "\n1\n" + formatValues(x) +
         formatValues(y);
}

}  // namespace ductflow::testing
