// Validation of the real program against analytical and published results on
// coarse grids, so that the subset stays quick (docs/performance.md has its
// times). Every figure is
// computed from the program's output files: the restart record (grid lines,
// face mass fluxes, fields) and the unsteady results file. The full study on
// finer grids is validation/run_validation.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/binary_file.h"
#include "support/cases.h"
#include "support/run_program.h"

namespace {

using ductflow::testing::ControlCase;
using ductflow::testing::formatValues;
using ductflow::testing::runProgram;
using ductflow::testing::TempDir;

// Fields of a restart or unsteady results record, 1-based as in the solver.
struct Fields {
  int ni = 0, nj = 0;
  float time = 0;
  std::vector<double> x, y, xNode, yNode, fluxE, fluxN, u, p, t;
  int ij(int i, int j) const { return (i - 1) * nj + j; }
};

Fields parseRecord(const std::vector<std::uint32_t>& rec) {
  Fields f;
  auto intAt = [&rec](std::size_t k) { return static_cast<std::int32_t>(rec.at(k)); };
  auto realAt = [&rec](std::size_t k) {
    return static_cast<double>(ductflow::testing::wordReal(rec.at(k)));
  };
  f.time = ductflow::testing::wordReal(rec.at(1));
  f.ni = intAt(2);
  f.nj = intAt(3);
  const std::size_t n = static_cast<std::size_t>(f.ni) * static_cast<std::size_t>(f.nj);
  const std::size_t count = static_cast<std::size_t>(intAt(6));
  std::size_t k = 7;
  auto lines = [&](std::vector<double>& out, bool alongI) {
    out.assign(static_cast<std::size_t>(alongI ? f.ni : f.nj) + 1, 0.0);
    for (int i = 1; i <= f.ni; ++i)
      for (int j = 1; j <= f.nj; ++j, ++k)
        out[static_cast<std::size_t>(alongI ? i : j)] = realAt(k);
  };
  auto field = [&](std::vector<double>& out) {
    out.assign(count + 1, 0.0);
    for (std::size_t m = 1; m <= count; ++m, ++k) out[m] = realAt(k);
  };
  lines(f.x, true);
  lines(f.y, false);
  lines(f.xNode, true);
  lines(f.yNode, false);
  (void)n;
  std::vector<double> v;
  field(f.fluxE);
  field(f.fluxN);
  field(f.u);
  field(v);
  field(f.p);
  field(f.t);
  return f;
}

// A run of the real program on a case; figures follow the definitions of
// the figures of the ductflow Python package.
struct CaseRun {
  Fields f;
  bool axisym = false;
  double viscosity = 0, prandtl = 1;

  double radius(int j) const { return axisym ? f.y[static_cast<std::size_t>(j)] : 1.0; }
  double faceArea(int j) const {
    return (f.y[static_cast<std::size_t>(j)] - f.y[static_cast<std::size_t>(j - 1)]) *
           (radius(j - 1) + radius(j)) * 0.5;
  }
  template <class G>
  double sectionMean(const std::vector<double>& fld, int i, G weight) const {
    double num = 0, den = 0;
    for (int j = 2; j <= f.nj - 1; ++j) {
      const double w = weight(j);
      num += w * fld[static_cast<std::size_t>(f.ij(i, j))];
      den += w;
    }
    return num / den;
  }
  double meanU(int i) const {
    return sectionMean(f.u, i, [this](int j) { return faceArea(j); });
  }
  double meanP(int i) const {
    return sectionMean(f.p, i, [this](int j) { return faceArea(j); });
  }
  double bulkT(int i) const {
    return sectionMean(f.t, i, [this, i](int j) {
      return f.u[static_cast<std::size_t>(f.ij(i, j))] * faceArea(j);
    });
  }
  int columnAt(double x) const {
    int best = 2;
    for (int i = 2; i <= f.ni - 1; ++i)
      if (std::abs(f.xNode[static_cast<std::size_t>(i)] - x) <
          std::abs(f.xNode[static_cast<std::size_t>(best)] - x))
        best = i;
    return best;
  }
  double u(int i, int j) const { return f.u[static_cast<std::size_t>(f.ij(i, j))]; }
  double yn(int j) const { return f.yNode[static_cast<std::size_t>(j)]; }
  // Largest u of a column: parabola through the largest node and its
  // neighbours, or u = a + b r^2 through the two nodes next to the axis.
  double peakU(int i) const {
    int jm = 2;
    for (int j = 2; j <= f.nj - 1; ++j)
      if (u(i, j) > u(i, jm)) jm = j;
    if (jm == 2 && axisym && f.y[1] == 0.0)
      return u(i, 2) - (u(i, 3) - u(i, 2)) / (yn(3) * yn(3) - yn(2) * yn(2)) * yn(2) * yn(2);
    const double y0 = yn(jm - 1), y1 = yn(jm), y2 = yn(jm + 1);
    const double d01 = (u(i, jm) - u(i, jm - 1)) / (y1 - y0);
    const double d12 = (u(i, jm + 1) - u(i, jm)) / (y2 - y1);
    const double a = (d12 - d01) / (y2 - y0), b = d01 - a * (y0 + y1);
    const double yv = -b / (2 * a);
    return u(i, jm - 1) + a * (yv * yv - y0 * y0) + b * (yv - y0);
  }
  // Darcy f Re on the length scale L from the section-mean pressure gradient.
  double fRe(int i, double length) const {
    const double dpdx = (meanP(i + 1) - meanP(i - 1)) / (f.xNode[static_cast<std::size_t>(i + 1)] -
                                                         f.xNode[static_cast<std::size_t>(i - 1)]);
    return 2.0 * -dpdx * length * length / (viscosity * meanU(i));
  }
  // Local Nusselt number on the south wall (or the north wall) from the
  // wall node's temperature and the adjacent cell's: the conductance of a
  // temperature wall, the temperature a heat flux implies.
  double nusselt(int i, double length, bool north = false) const {
    const int jw = north ? f.nj : 1, jc = north ? f.nj - 1 : 2;
    const double tw = f.t[static_cast<std::size_t>(f.ij(i, jw))];
    const double tc = f.t[static_cast<std::size_t>(f.ij(i, jc))];
    const double grad = (tw - tc) / std::abs(yn(jw) - yn(jc));
    return grad * length / (tw - bulkT(i));
  }
  double centreU(int i) const {  // mid-height of a planar channel with an odd cell count
    return u(i, (f.nj + 1) / 2);
  }
  double inflow() const {
    double s = 0;
    for (int j = 2; j <= f.nj - 1; ++j) s += f.fluxE[static_cast<std::size_t>(f.ij(1, j))];
    return s;
  }
  double outflow() const {
    double s = 0;
    for (int j = 2; j <= f.nj - 1; ++j) s += f.fluxE[static_cast<std::size_t>(f.ij(f.ni - 1, j))];
    return s;
  }
};

std::vector<double> uniformLines(double a, double b, int cells) {
  std::vector<double> v;
  for (int k = 0; k <= cells; ++k) v.push_back(a + (b - a) * k / cells);
  return v;
}

std::string gridText(std::vector<double> xs, std::vector<double> ys) {
  xs.push_back(xs.back());
  ys.push_back(ys.back());
  return "1\n1\n" + std::to_string(xs.size()) + "\n" + std::to_string(ys.size()) + "\n1\n" +
         formatValues(xs) + formatValues(ys);
}

ControlCase steadyCase(double viscosity, bool axisym, bool heat, int ni, int nj) {
  ControlCase c;
  c.axisymmetric = axisym;
  c.viscosity = std::to_string(viscosity);
  c.maxOuter = 2000;
  c.monI = ni / 2;
  c.monJ = nj / 2;
  c.convergenceLimit = "1.0E-4";
  if (heat) {
    c.solve = "T T T T";
    c.tInit = "1.0";
  }
  return c;
}

CaseRun runCase(const ControlCase& c, const std::string& grid, TempDir& dir,
                const std::string& walls = "") {
  dir.write("DCPIPEC", c.text());
  dir.write("GRID.INP", grid);
  if (!walls.empty()) dir.write("WALLS.INP", walls);
  const auto res = runProgram(dir.path(), {}, c.unsteady ? c.unsteadyFileName + "\n" : "");
  EXPECT_EQ(res.exitStatus, 0) << res.err;
  const auto recs = ductflow::testing::recordsOf(dir.read("OUTRESC.TXT"));
  CaseRun r;
  if (recs.empty()) {
    ADD_FAILURE() << "no restart record";
    return r;
  }
  r.f = parseRecord(recs[0]);
  r.axisym = c.axisymmetric;
  r.viscosity = std::stod(c.viscosity);
  r.prandtl = std::stod(c.prandtl);
  return r;
}

// Fully developed flow: u_max/u_mean and Darcy f Re against the exact values.
struct DevelopedCase {
  const char* name;
  bool axisym;
  double y0, station, length;  // inner radius (or 0), station x, Dh
  double ratio, fRe;           // exact values; ratio 0: not checked
};

class DevelopedFlow : public ::testing::TestWithParam<DevelopedCase> {};

TEST_P(DevelopedFlow, MatchesTheExactSolution) {
  const DevelopedCase& k = GetParam();
  TempDir dir;
  // Re = 100 on Dh: viscosity = U Dh / 100
  const int cells = 16;
  const double len = k.station * 1.25;
  const auto c = steadyCase(k.length / 100.0, k.axisym, false, 62, cells + 2);
  const CaseRun r =
      runCase(c, gridText(uniformLines(0, len, 60), uniformLines(k.y0, 1.0, cells)), dir);
  const int i = r.columnAt(k.station);
  if (k.ratio > 0) {
    EXPECT_NEAR(r.peakU(i) / r.meanU(i), k.ratio, 0.01 * k.ratio);
  }
  EXPECT_NEAR(r.fRe(i, k.length), k.fRe, 0.015 * k.fRe);
}

INSTANTIATE_TEST_SUITE_P(
    Ducts, DevelopedFlow,
    ::testing::Values(DevelopedCase{"PlaneChannel", false, 0.0, 16.0, 2.0, 1.5, 96.0},
                      DevelopedCase{"Pipe", true, 0.0, 26.0, 2.0, 2.0, 64.0},
                      DevelopedCase{"AnnulusHalf", true, 0.5, 13.0, 1.0, 0.0, 95.25}),
    [](const ::testing::TestParamInfo<DevelopedCase>& p) { return std::string(p.param.name); });

TEST(DevelopingFlow, ChannelEntranceLengthWithinTenPercentOfTheCorrelation) {
  TempDir dir;
  const double re = 100.0;
  const auto c = steadyCase(2.0 / re, false, false, 82, 19);
  const CaseRun r = runCase(c, gridText(uniformLines(0, 12, 80), uniformLines(0, 1, 17)), dir);
  const double developed = r.centreU(r.f.ni - 1);
  double le = 0;
  for (int i = 2; i <= r.f.ni - 1; ++i) {
    if (r.centreU(i) >= 0.99 * developed) {
      const double x0 = r.f.xNode[static_cast<std::size_t>(i - 1)],
                   x1 = r.f.xNode[static_cast<std::size_t>(i)];
      const double u0 = r.centreU(i - 1), u1 = r.centreU(i);
      le = x0 + (0.99 * developed - u0) * (x1 - x0) / (u1 - u0);
      break;
    }
  }
  const double ref = 0.315 / (1 + 0.0175 * re) + 0.011 * re;
  EXPECT_NEAR(le / 2.0, ref, 0.10 * ref);
}

// Thermally developed Nusselt numbers (Dh = 2H for the plates, D for the
// pipe) at Re = 100 on Dh, Pr = 1, inlet t = 1, on grids of 16 cells across:
// the south wall at its stored temperature 0 without a wall file; a heat
// flux through the south wall with the north wall insulated; a pipe wall at
// t = 0 with the axis a symmetry line. Each case is developed by its
// stations (x* = x/(Dh Re Pr) of 0.05 or more).
struct DevelopedHeatCase {
  const char* name;
  bool axisym;
  double length;
  const char* walls;  // the wall file, none when empty
  bool northWall;     // the Nusselt number of the north wall, else the south wall's
  double nusselt, tolerance;
};

class DevelopedHeat : public ::testing::TestWithParam<DevelopedHeatCase> {};

TEST_P(DevelopedHeat, ReachesTheDevelopedNusseltNumber) {
  const DevelopedHeatCase& k = GetParam();
  TempDir dir;
  const auto c = steadyCase(0.02, k.axisym, true, 62, 18);
  const CaseRun r =
      runCase(c, gridText(uniformLines(0, k.length, 60), uniformLines(0, 1, 16)), dir, k.walls);
  for (double x : {k.length * 2 / 3, k.length * 5 / 6}) {
    EXPECT_NEAR(r.nusselt(r.columnAt(x), 2.0, k.northWall), k.nusselt, k.tolerance * k.nusselt)
        << x;
  }
}

INSTANTIATE_TEST_SUITE_P(
    HeatTransfer, DevelopedHeat,
    ::testing::Values(DevelopedHeatCase{"PlatesOneIsothermalWall", false, 60.0, "", false, 4.861,
                                        0.015},
                      DevelopedHeatCase{"PlatesOneFluxWallOneInsulated", false, 60.0,
                                        "2 0.5 0 60 0\n3 0 0 0 0\n", false, 5.385, 0.01},
                      DevelopedHeatCase{"PipeIsothermalWall", true, 30.0, "3 0 0 0 0\n1 0 0 30 0\n",
                                        true, 3.657, 0.01}),
    [](const ::testing::TestParamInfo<DevelopedHeatCase>& p) { return std::string(p.param.name); });

// Grid lines from points[0] to points.back() through each point, the cells
// `first` long beside every inner point and growing by about `ratio` a cell
// away from it, up to `cap`, as validation/wall_stretches.py makes them.
std::vector<double> gradedAbout(const std::vector<double>& points, double first, double ratio,
                                double cap) {
  std::vector<double> out{points.front()};
  auto size = [&](double x) {
    double d = 1e30;
    for (std::size_t k = 1; k + 1 < points.size(); ++k) d = std::min(d, std::abs(x - points[k]));
    return std::min(cap, first + (ratio - 1.0) * d);
  };
  for (std::size_t k = 1; k < points.size(); ++k) {
    const double a = points[k - 1], b = points[k];
    std::vector<double> lines{a};
    for (double pos = a; pos < b;) {
      pos += size(pos + 0.5 * size(pos));
      lines.push_back(pos);
    }
    const std::size_t n = lines.size();
    if (n > 2 && lines[n - 1] - b > 0.5 * (lines[n - 1] - lines[n - 2])) lines.pop_back();
    const double scale = (b - a) / (lines.back() - a);
    for (std::size_t m = 1; m < lines.size(); ++m) out.push_back(a + (lines[m] - a) * scale);
  }
  return out;
}

// A wall of three stretches (the wall file's kind 4): plates with developed
// flow from the inlet, Re = 100 on Dh = 2, Pr = 10, the south wall insulated,
// the north wall insulated to x = 5, at the heat flux 0.01 to x = 45 and at
// the inlet temperature 1 beyond. The references are the superposed Graetz
// series of validation/wall_stretches.py (where docs/validation.md shows the
// case on a fine grid within 0.3 %); on this coarse grid (cells 0.05 long
// beside each change of kind, 16 across) the program lies within 2 % of them
// away from the changes. The figures are interpolated linearly between the
// cell centres around each station.
TEST(WallStretches, FollowTheSuperposedGraetzSeries) {
  TempDir dir;
  auto c = steadyCase(0.02, false, true, 10, 10);
  c.prandtl = "10.0";
  const auto xs = gradedAbout({0.0, 5.0, 45.0, 125.0}, 0.05, 1.2, 2.0);
  c.monI = static_cast<int>(xs.size()) / 2;
  dir.write("BLOCKS.INP", "0 1\n");
  const CaseRun r = runCase(c, gridText(xs, uniformLines(0, 1, 16)), dir,
                            "3 0 0 0 0\n4 0 0 0 3\n3 0 0 5 0\n2 0.01 5 45 0\n1 1 45 1e6 0\n");
  const int nj = r.f.nj;
  auto at = [&](double x, auto value) {
    int i = 2;
    while (r.f.xNode[static_cast<std::size_t>(i + 1)] <= x) ++i;
    const double x0 = r.f.xNode[static_cast<std::size_t>(i)];
    const double w = (x - x0) / (r.f.xNode[static_cast<std::size_t>(i + 1)] - x0);
    return (1 - w) * value(i) + w * value(i + 1);
  };
  const struct {
    double x, nusselt, wallRise;  // wallRise: t_wall - t_in of the flux stretch
  } stations[] = {{10, 11.1926, 0.9435}, {20, 8.0920, 1.3858}, {40, 6.5405, 1.8789},
                  {50, 25.9022, 0},      {60, 14.0252, 0},     {80, 8.2533, 0},
                  {120, 5.4906, 0}};
  for (const auto& st : stations) {
    EXPECT_NEAR(at(st.x, [&](int i) { return r.nusselt(i, 2.0, true); }), st.nusselt,
                0.02 * st.nusselt)
        << "x = " << st.x;
    if (st.wallRise > 0) {
      const double rise =
          at(st.x, [&](int i) { return r.f.t[static_cast<std::size_t>(r.f.ij(i, nj))] - 1.0; });
      EXPECT_NEAR(rise, st.wallRise, 0.02 * st.wallRise) << "x = " << st.x;
    } else {
      EXPECT_EQ(r.f.t[static_cast<std::size_t>(r.f.ij(r.columnAt(st.x), nj))], 1.0);
    }
  }
}

TEST(Conservation, MassAndEnergyBalanceOnAStretchedGrid) {
  TempDir dir;
  std::vector<double> xs{0}, ys;
  for (double d = 0.1; xs.back() < 20.0; d *= 1.08) xs.push_back(std::min(20.0, xs.back() + d));
  for (int k = 0; k <= 16; ++k)
    ys.push_back(0.5 * (1 - std::cos(M_PI * k / 16)));  // clustered at both walls
  const auto c = steadyCase(0.02, false, true, 10, 10);
  const CaseRun r = runCase(c, gridText(xs, ys), dir);
  EXPECT_NEAR(r.outflow(), r.inflow(), 1e-5 * r.inflow());
  // enthalpy in (inlet convection and conduction) + wall heat = enthalpy out
  const double k = r.viscosity / r.prandtl;
  const Fields& f = r.f;
  double in = 0, out = 0, wall = 0;
  for (int j = 2; j <= f.nj - 1; ++j) {
    const auto b = static_cast<std::size_t>(f.ij(1, j)), p = static_cast<std::size_t>(f.ij(2, j));
    in += f.fluxE[b] * f.t[b] + k * r.faceArea(j) * (f.t[b] - f.t[p]) / (f.xNode[2] - f.xNode[1]);
    const auto e = static_cast<std::size_t>(f.ij(f.ni - 1, j));
    out += f.fluxE[e] * f.t[e];
  }
  for (int i = 2; i <= f.ni - 1; ++i) {
    const auto w = static_cast<std::size_t>(f.ij(i, 1));
    wall += k * (f.x[static_cast<std::size_t>(i)] - f.x[static_cast<std::size_t>(i - 1)]) *
            (f.t[w] - f.t[w + 1]) / (f.yNode[2] - f.yNode[1]);
  }
  ASSERT_LT(wall, -0.1);  // the cold wall takes a good part of the inflowing enthalpy
  EXPECT_NEAR(in + wall, out, 1e-3 * std::abs(wall));
}

// A start-up from rest marches to the steady solution with both time
// schemes. The end states differ from the steady run by the dt-dependence of
// the momentum interpolation, well below 0.2 % of u_max at dt = 1.
TEST(Unsteady, StartUpReachesTheSteadySolution) {
  const auto grid = gridText(uniformLines(0, 4, 20), uniformLines(0, 1, 11));
  TempDir steadyDir;
  auto sc = steadyCase(0.05, false, false, 11, 7);
  sc.convergenceLimit = "1.0E-5";
  const CaseRun steady = runCase(sc, grid, steadyDir);
  double umax = 0;
  for (double v : steady.f.u) umax = std::max(umax, v);
  for (const char* blend : {"1.0", "0.0"}) {
    TempDir dir;
    auto c = sc;
    c.unsteady = true;
    c.writeUnsteady = true;
    c.uInit = "0.0";
    c.numTimeSteps = 40;
    c.dt = "1.0";
    c.timeBlend = blend;
    c.maxOuter = 100;
    const CaseRun r = runCase(c, grid, dir);
    const auto recs = ductflow::testing::recordsOf(dir.read(c.unsteadyFileName));
    ASSERT_EQ(recs.size(), 40u);
    // the centre line speeds up from the uniform inflow towards the developed value
    const Fields first = parseRecord(recs.front());
    const int i = steady.columnAt(3.0), jc = (steady.f.nj + 1) / 2;
    EXPECT_LT(first.u[static_cast<std::size_t>(first.ij(i, jc))], steady.centreU(i) - 0.05);
    double diff = 0;
    for (std::size_t m = 1; m < steady.f.u.size(); ++m)
      diff = std::max(diff, std::abs(r.f.u[m] - steady.f.u[m]));
    EXPECT_LT(diff, 2e-3 * umax) << "timeBlend " << blend;
  }
}

}  // namespace
