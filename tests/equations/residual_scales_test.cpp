#include "equations/residual_scales.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "support/channel_fixture.h"

namespace ductflow {
namespace {

using testing::at;

// Both walls given by a wall file: every cell of the south wall `south`,
// of the north wall `north`, each at its value.
void setWalls(SolverState& s, WallKind south, float southValue, WallKind north, float northValue) {
  s.hasWallFile = true;
  for (auto* w : {&s.southWall, &s.northWall}) {
    const bool isSouth = w == &s.southWall;
    w->cellKind.assign(static_cast<std::size_t>(s.ni) + 1, isSouth ? south : north);
    w->cellValue.assign(static_cast<std::size_t>(s.ni) + 1, isSouth ? southValue : northValue);
  }
}

void setSouthBoundaryTemperature(SolverState& s, float t) {
  for (int i = 2; i <= s.iEnd; ++i) s.t[at(s, i, 1)] = t;
}

struct ScalesCase {
  std::string name;
  std::function<void(SolverState&)> setUp;
  // The references worked out by hand from the case's values.
  double momentum, mass, heat;
};

class ResidualReferencesOf : public ::testing::TestWithParam<ScalesCase> {};

TEST_P(ResidualReferencesOf, HandWorkedCases) {
  const ScalesCase& c = GetParam();
  SolverState s;
  c.setUp(s);
  const ResidualReferences ref = residualReferences(s);
  const double tolerance = 1e-6;
  EXPECT_NEAR(ref[U], c.momentum, tolerance * c.momentum);
  EXPECT_EQ(ref[V], ref[U]);
  EXPECT_NEAR(ref[P], c.mass, tolerance * c.mass);
  EXPECT_NEAR(ref[T], c.heat, tolerance * c.heat);
}

// A planar channel 4 long and 1.5 high, density 1.2, inflow at 0.8.
void channel(SolverState& s, float tInlet) {
  testing::makeGrid(s, 6, 7, 4.0f, 1.5f);
  testing::setControls(s, 1.2f);
  s.solve[T] = true;
  testing::setInletAndInitial(s, 0.8f, tInlet, 0.8f, 0.0f, 0.0f, tInlet);
}

// A pipe of radius 0.5 and length 3 (per radian: the inlet's section is
// R^2 / 2), viscosity 0.02 and Prandtl number 0.5, inflow at 2.
void pipe(SolverState& s) {
  testing::makeGrid(s, 8, 6, 3.0f, 0.5f, true);
  testing::setControls(s, 1.0f, 0.02f);
  s.prandtl = 0.5f;
  s.invPrandtl = 2.0f;
  s.solve[T] = true;
  testing::setInletAndInitial(s, 2.0f, 1.0f, 2.0f, 0.0f, 0.0f, 1.0f);
}

// A closed planar duct 2 long and 0.5 high, nothing flowing in.
void closedDuct(SolverState& s, float density) {
  testing::makeGrid(s, 7, 6, 2.0f, 0.5f);
  testing::setControls(s, density, 0.01f);
  s.solve[T] = true;
  testing::setInletAndInitial(s, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResidualReferencesOf,
    ::testing::Values(
        // mass 1.2 * 0.8 * 1.5, momentum that * 0.8; the range from the
        // inlet's 2 to the south wall's 0.5.
        ScalesCase{"ChannelWithIsothermalSouthWall",
                   [](SolverState& s) {
                     channel(s, 2.0f);
                     setSouthBoundaryTemperature(s, 0.5f);
                   },
                   1.152, 1.44, 1.44 * 1.5},
        // Without the temperature solved there is no range; the energy
        // reference falls back to 1.
        ScalesCase{"IsothermalChannel",
                   [](SolverState& s) {
                     channel(s, 2.0f);
                     s.solve[T] = false;
                     setSouthBoundaryTemperature(s, 0.5f);
                   },
                   1.152, 1.44, 1.0},
        // The north wall held at 5 by the wall file, the south one at 3 by
        // its boundary nodes: the range is 5 - 2.
        ScalesCase{"WallFileTemperatures",
                   [](SolverState& s) {
                     channel(s, 2.0f);
                     setWalls(s, WallKind::AsWithoutFile, 0.0f, WallKind::Temperature, 5.0f);
                     setSouthBoundaryTemperature(s, 3.0f);
                   },
                   1.152, 1.44, 1.44 * 3.0},
        // Mass 0.25 / 2 * 2, momentum that * 2. The axis holds no
        // temperature, so the range is 0, and the heat is the wall flux 4
        // over the north wall, 3 long at radius 0.5.
        ScalesCase{"PipeHeatedByFlux",
                   [](SolverState& s) {
                     pipe(s);
                     setSouthBoundaryTemperature(s, -7.0f);
                     setWalls(s, WallKind::Adiabatic, 0.0f, WallKind::HeatFlux, -4.0f);
                   },
                   0.5, 0.25, 4.0 * 3.0 * 0.5},
        // Heating and cooling on the two walls of an annulus between radii
        // 1 and 1.5: magnitudes, 2 * 4 * 1 + 1 * 4 * 1.5; the range is 0.
        ScalesCase{"AnnulusHeatedAndCooled",
                   [](SolverState& s) {
                     testing::makeGrid(s, 6, 6, 4.0f, 0.5f, true, 1.0f);
                     testing::setControls(s);
                     s.solve[T] = true;
                     testing::setInletAndInitial(s, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f);
                     setWalls(s, WallKind::HeatFlux, 2.0f, WallKind::HeatFlux, -1.0f);
                   },
                   0.625, 0.625, 14.0},
        // Buoyancy gives the velocity sqrt(|g| beta range H) =
        // sqrt(5 * 0.1 * 4 * 0.5) = 1 through the section 0.5 at density 2,
        // and the heat that flow carries over the range 4, more than
        // conduction's 0.01 * 4 * 2 / 0.5.
        ScalesCase{"ClosedBuoyantDuct",
                   [](SolverState& s) {
                     closedDuct(s, 2.0f);
                     s.gravityX = 3.0f;
                     s.gravityY = -4.0f;
                     s.expansionCoef = 0.1f;
                     setSouthBoundaryTemperature(s, 4.0f);
                   },
                   1.0, 1.0, 4.0},
        // Neither inflow nor buoyancy: the viscous velocity 0.01 / (2 * 0.5)
        // gives the mass 2 * 0.01 * 0.5 and the momentum that * 0.01; the
        // heat is conduction's 0.16, more than that flow's 0.04.
        ScalesCase{"ClosedDuctAtRest",
                   [](SolverState& s) {
                     closedDuct(s, 2.0f);
                     setSouthBoundaryTemperature(s, 4.0f);
                   },
                   1e-4, 0.01, 0.16},
        // At density 0 no velocity can be formed: each reference is 1, the
        // residuals taken unscaled.
        ScalesCase{"NothingToScaleBy", [](SolverState& s) { closedDuct(s, 0.0f); }, 1.0, 1.0, 1.0}),
    [](const ::testing::TestParamInfo<ScalesCase>& p) { return p.param.name; });

TEST(ScaledResiduals, EachResidualOverItsReference) {
  SolverState s;
  channel(s, 2.0f);
  setSouthBoundaryTemperature(s, 0.5f);
  s.residual = {0.0f, 0.1152f, 0.2304f, 0.0144f, 2.16f};
  const ResidualReferences ref = residualReferences(s);
  const std::array<double, 5> scaled = scaledResiduals(s, ref);
  EXPECT_NEAR(scaled[U], 0.1, 1e-6);
  EXPECT_NEAR(scaled[V], 0.2, 1e-6);
  EXPECT_NEAR(scaled[P], 0.01, 1e-6);
  EXPECT_NEAR(scaled[T], 1.0, 1e-6);
  EXPECT_EQ(largestScaledResidual(s, ref), scaled[T]);
}

// The references are those of the case, not of its grid: the same channel
// on a grid four times finer in each direction has the same ones.
TEST(ScaledResiduals, ReferencesDoNotGrowWithTheGrid) {
  SolverState coarse, fine;
  testing::makeGrid(coarse, 12, 7, 4.0f, 1.5f);
  testing::makeGrid(fine, 42, 22, 4.0f, 1.5f);
  for (SolverState* s : {&coarse, &fine}) {
    testing::setControls(*s);
    s->solve[T] = true;
    testing::setInletAndInitial(*s, 1.5f, 1.0f, 1.5f, 0.0f, 0.0f, 1.0f);
  }
  const ResidualReferences a = residualReferences(coarse), b = residualReferences(fine);
  for (const int var : {U, P, T}) EXPECT_NEAR(a[var], b[var], 1e-6 * a[var]) << var;
}

}  // namespace
}  // namespace ductflow
