// Purpose: the momentum and energy steps and the velocity boundary terms on
// a grid of 2 x 2 interior cells, each of size 1 x 1, where the coefficients
// and the solution of the four-node system are worked out by hand:
//
//   nodes (2,3) (3,3)      east and north links between the cells: the
//         (2,2) (3,2)      diffusion conductance (area 1 / distance 1) plus
//                          the upwind part of the face mass flux; the inlet
//   and the walls sit half a cell away (conductance twice that of a link); the
//   outlet has no link. Exact fractions are given in the comments.
#include <gtest/gtest.h>

#include <array>

#include "equations/energy.h"
#include "equations/momentum.h"
#include "equations/velocity_boundaries.h"
#include "support/channel_fixture.h"
#include "support/fp_traps.h"

namespace ductflow {
namespace {

using testing::at;

constexpr float kTol = 1e-6f;

// Interior nodes in the order (2,2), (2,3), (3,2), (3,3).
constexpr std::array<std::array<int, 2>, 4> kInterior = {{{2, 2}, {2, 3}, {3, 2}, {3, 3}}};

// A 4 x 4 node grid over [0,2] x [0,2] (planar) with every equation solved
// to round-off, relaxation 1 and upwind convection, so the step yields the
// solution of the system it assembled.
void smallChannel(SolverState& s, float viscosity) {
  testing::makeGrid(s, 4, 4, 2.0f, 2.0f);
  testing::setControls(s, 1.0f, viscosity);
  s.relaxFactor = {0.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  s.blend = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  s.innerTol = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  s.innerSweeps = {0, 100, 100, 100, 100};
}

// Face mass flux `flux` through every east face of every row, inlet and
// outlet included, so each cell is balanced.
void uniformEastFlux(SolverState& s, float flux) {
  for (int i = 1; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) s.massFluxE[at(s, i, j)] = flux;
  }
}

struct MomentumCase {
  const char* name;
  float uInlet;
  float flux;                                        // east-face mass flux everywhere
  float pressureGradient;                            // dp/dx, p linear in x
  std::array<float, 4> u;                            // solution at kInterior
  float centralU2, centralU3, centralV2, centralV3;  // reciprocal central coefficients, i = 2, 3
};

// Viscosity 1. Diffusion only: (2,j) links east, north/south and conducts
// 2 to the inlet and 2 to its wall, aP = 6; (3,j) has no outlet link, aP = 4;
// v has no wall shear: aP = 4 and 2. With u(2) = a, u(3) = b the rows read
// 5a - b = 2 uInlet - dp/dx and 3b - a = -dp/dx.
// Inflow 2: the west link of (3,j) is -(2 + 1), the inlet conducts 2 + 2,
// aP(u) = 8 and 6, aP(v) = 6 and 4.
const MomentumCase kMomentumCases[] = {
    {"inlet_drives_diffusion",
     1.0f,
     0.0f,
     0.0f,
     {3.0f / 7, 3.0f / 7, 1.0f / 7, 1.0f / 7},
     1.0f / 6,
     1.0f / 4,
     1.0f / 4,
     1.0f / 2},
    {"pressure_drop_drives_flow",
     0.0f,
     0.0f,
     -1.0f,
     {2.0f / 7, 2.0f / 7, 3.0f / 7, 3.0f / 7},
     1.0f / 6,
     1.0f / 4,
     1.0f / 4,
     1.0f / 2},
    {"inflow_convects_downstream",
     1.0f,
     2.0f,
     0.0f,
     {5.0f / 8, 5.0f / 8, 3.0f / 8, 3.0f / 8},
     1.0f / 8,
     1.0f / 6,
     1.0f / 6,
     1.0f / 4},
};

class MomentumStep : public ::testing::TestWithParam<MomentumCase> {};

TEST_P(MomentumStep, SolvesTheHandAssembledSystem) {
  const MomentumCase& c = GetParam();
  SolverState s;
  smallChannel(s, 1.0f);
  uniformEastFlux(s, c.flux);
  for (int i = 1; i <= s.ni; ++i) {
    for (int j = 1; j <= s.nj; ++j) {
      s.p[at(s, i, j)] = c.pressureGradient * s.xNode[static_cast<std::size_t>(i)];
    }
  }
  for (int j = 2; j <= s.jEnd; ++j) s.u[at(s, 1, j)] = c.uInlet;

  solveMomentum(s, testing::workFor(s));

  for (std::size_t n = 0; n < kInterior.size(); ++n) {
    const auto [i, j] = kInterior[n];
    SCOPED_TRACE(::testing::Message() << "node (" << i << "," << j << ")");
    EXPECT_NEAR(s.u[at(s, i, j)], c.u[n], kTol);
    EXPECT_NEAR(s.v[at(s, i, j)], 0.0f, kTol);
    EXPECT_FLOAT_EQ(s.dpdx[at(s, i, j)], c.pressureGradient);
    EXPECT_FLOAT_EQ(s.invCentralU[at(s, i, j)], i == 2 ? c.centralU2 : c.centralU3);
    EXPECT_FLOAT_EQ(s.invCentralV[at(s, i, j)], i == 2 ? c.centralV2 : c.centralV3);
  }
  // Links between the cells: conductance 1 plus the upwind flux; none to
  // the outlet.
  for (int j = 2; j <= s.jEnd; ++j) {
    EXPECT_FLOAT_EQ(s.aE[at(s, 2, j)], -1.0f);
    EXPECT_FLOAT_EQ(s.aW[at(s, 3, j)], -1.0f - c.flux);
    EXPECT_FLOAT_EQ(s.aE[at(s, 3, j)], 0.0f);
  }
  for (int i = 2; i <= s.iEnd; ++i) {
    EXPECT_FLOAT_EQ(s.aN[at(s, i, 2)], -1.0f);
    EXPECT_FLOAT_EQ(s.aS[at(s, i, 3)], -1.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MomentumStep, ::testing::ValuesIn(kMomentumCases),
                         [](const auto& p) { return std::string(p.param.name); });

struct BoundaryCase {
  const char* name;
  bool axisymmetric;
  float flux;  // inlet face mass flux
  // Conductances, viscosity 0.5: wall faces of width 1 at radius r(1) and
  // r(jEnd), inlet faces of rows 2 and 3 at their mean radius, each over
  // half a cell.
  float south, north, inlet2, inlet3;
};

// Planar r = 1: every conductance is 0.5 * 1 / 0.5. Axisymmetric from
// y = 1: r = 1, 2, 3 on the grid lines, so the north wall has 3 times the
// south wall's and the inlet rows their mean radii 1.5 and 2.5.
const BoundaryCase kBoundaryCases[] = {
    {"planar", false, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f},
    {"planar_inflow", false, 0.75f, 1.0f, 1.0f, 1.0f, 1.0f},
    {"axisymmetric_inflow", true, 0.75f, 1.0f, 3.0f, 1.5f, 2.5f},
};

class VelocityBoundaries : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(VelocityBoundaries, AddWallInletAndOutletTermsToTheAdjacentCells) {
  const BoundaryCase& c = GetParam();
  SolverState s;
  testing::makeGrid(s, 4, 4, 2.0f, 2.0f, c.axisymmetric, c.axisymmetric ? 1.0f : 0.0f);
  s.viscosity = 0.5f;
  const float uSouth = 0.25f, uNorth = -0.5f, uInlet = 2.0f, vInlet = 0.5f;
  for (int i = 1; i <= s.ni; ++i) {
    s.u[at(s, i, 1)] = uSouth;
    s.u[at(s, i, s.nj)] = uNorth;
  }
  for (int j = 2; j <= s.jEnd; ++j) {
    s.u[at(s, 1, j)] = uInlet;
    s.v[at(s, 1, j)] = vInlet;
    s.massFluxE[at(s, 1, j)] = c.flux;
    s.aE[at(s, s.iEnd, j)] = 7.0f;  // a stale outlet link
  }

  applyVelocityBoundaries(s);

  for (const auto& [i, j] : kInterior) {
    SCOPED_TRACE(::testing::Message() << "node (" << i << "," << j << ")");
    const float wall = j == 2 ? c.south : c.north;
    const float wallU = j == 2 ? uSouth : uNorth;
    const float inlet = i == 2 ? (j == 2 ? c.inlet2 : c.inlet3) + c.flux : 0.0f;
    EXPECT_FLOAT_EQ(s.invCentralU[at(s, i, j)], wall + inlet);
    EXPECT_FLOAT_EQ(s.invCentralV[at(s, i, j)], inlet);
    EXPECT_FLOAT_EQ(s.rhs[at(s, i, j)], wall * wallU + inlet * uInlet);
    EXPECT_FLOAT_EQ(s.rhsV[at(s, i, j)], inlet * vInlet);
    EXPECT_EQ(s.aE[at(s, i, j)], 0.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VelocityBoundaries, ::testing::ValuesIn(kBoundaryCases),
                         [](const auto& p) { return std::string(p.param.name); });

struct EnergyCase {
  const char* name;
  bool unsteady;
  std::array<float, 4> t;  // solution at kInterior
};

// Viscosity 1, Prandtl 1, no flow; inlet t = 1, south wall t = 0, north wall
// adiabatic. (2,2) conducts 2 to the inlet and 2 to the wall: aP = 6; (2,3)
// only to the inlet: 4; (3,2) only to the wall: 4; (3,3): 2. Unsteady with
// dt = 1 and implicit Euler from tOld = 1 adds 1 to every aP and source.
const EnergyCase kEnergyCases[] = {
    {"steady", false, {1.0f / 2, 3.0f / 4, 1.0f / 4, 1.0f / 2}},
    {"implicit_euler_step", true, {53.0f / 85, 15.0f / 17, 41.0f / 85, 67.0f / 85}},
};

class EnergyStep : public ::testing::TestWithParam<EnergyCase> {};

TEST_P(EnergyStep, SolvesTheHandAssembledSystem) {
  const EnergyCase& c = GetParam();
  SolverState s;
  smallChannel(s, 1.0f);
  s.solve[T] = true;
  for (int j = 2; j <= s.jEnd; ++j) s.t[at(s, 1, j)] = 1.0f;
  if (c.unsteady) {
    s.unsteady = true;
    s.invDt = 1.0f;
    s.timeBlend = 0.0f;
    for (const auto& [i, j] : kInterior) s.tOld[at(s, i, j)] = 1.0f;
  }

  solveEnergy(s, testing::workFor(s));

  for (std::size_t n = 0; n < kInterior.size(); ++n) {
    const auto [i, j] = kInterior[n];
    SCOPED_TRACE(::testing::Message() << "node (" << i << "," << j << ")");
    EXPECT_NEAR(s.t[at(s, i, j)], c.t[n], kTol);
  }
  for (int j = 2; j <= s.jEnd; ++j) {
    EXPECT_FLOAT_EQ(s.aE[at(s, 2, j)], -1.0f);
    EXPECT_FLOAT_EQ(s.aW[at(s, 3, j)], -1.0f);
  }
  for (int i = 2; i <= s.iEnd; ++i) {
    EXPECT_FLOAT_EQ(s.aN[at(s, i, 2)], -1.0f);
    EXPECT_FLOAT_EQ(s.aS[at(s, i, 3)], -1.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EnergyStep, ::testing::ValuesIn(kEnergyCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace ductflow
