// The references by which the residual sums of the equations are scaled,
// so that a tolerance on them means the same on every grid: each equation's
// sum of absolute residuals is a sum of imbalances of one kind of flow (of
// momentum, of mass, of enthalpy), and its reference is the whole flow of
// that kind the case carries, a quantity of the case and not of its grid.
//
//  - u and v: the inflow's momentum flux, the sum over the inlet faces of
//    mass flux times |u|;
//  - mass: the inflow's mass flow;
//  - t: the larger of the inflow's mass flow times the case's temperature
//    range (the spread of the inlet and wall temperatures) and the heat the
//    walls' heat fluxes bring in; in a duct without inflow also the heat
//    that conduction carries across it over that range.
//
// A duct without inflow takes its velocity from buoyancy,
// sqrt(|g| expansion range height), or failing that the viscous velocity
// viscosity / (density height), and its flows from that velocity through
// the inlet's cross-section. A reference that still cannot be formed (zero
// or not finite) is 1: that residual is then taken unscaled.
//
// The references are summed in double precision from the state after the
// set-up (inlet fluxes and velocities, wall conditions, boundary
// temperatures): they are formed once per run.
#pragma once

#include <array>

#include "state/solver_state.h"

namespace ductflow {

// Per VarId (slot 0 unused): the references of u, v, mass and t.
using ResidualReferences = std::array<double, 5>;

ResidualReferences residualReferences(const SolverState& s);

// The temperature range the energy reference uses: the largest less the
// smallest of the inlet temperatures and of the temperatures the walls
// hold their cells to, 0 when they are all equal.
double caseTemperatureRange(const SolverState& s);

// The residuals of the last outer iteration over their references.
std::array<double, 5> scaledResiduals(const SolverState& s, const ResidualReferences& ref);

// The largest of the four scaled residuals (an equation not solved keeps
// the residual of its last solve, 0 if none, as the largest residual does).
double largestScaledResidual(const SolverState& s, const ResidualReferences& ref);

}  // namespace ductflow
