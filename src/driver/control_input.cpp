#include "driver/control_input.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>

#include "driver/block_input.h"
#include "driver/grid.h"
#include "driver/wall_input.h"
#include "records/free_format_input.h"
#include "records/run_channels.h"
#include "records/run_error.h"
#include "records/text_output.h"

namespace ductflow {

namespace {

// A negative index would wrap to a huge one. The loops here start at 2, so even at(j - 1) gets at
// least 1.
std::size_t at(int index) { return static_cast<std::size_t>(index); }

// std::to_string has six fixed decimals and would show a step of -1e-7 as -0.000000; %g gives
// -1e-07, so the message shows the value that was refused.
std::string show(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

}  // namespace

// Values are matched to targets by position, so the order of the statements and of the targets
// within them is the layout of the control file. Moving one shifts what the others receive.
void readControlRecords(RecordSource& file, SolverState& s) {
  // Counted, so that an error names the line of the file; the names are
  // those of the input description.
  CountingRecordSource in(file);
  readEditedText(in, 80, s.title, 1, "title");
  readFreeFormat(in,
                 {target(s.readRestart, "readRestart"), target(s.writeUnsteady, "writeUnsteady"),
                  target(s.traceSolver, "traceSolver"), target(s.axisymmetric, "axisymmetric"),
                  target(s.printInitial, "printInitial"), target(s.printFinal, "printFinal"),
                  target(s.unsteady, "unsteady")},
                 2);
  readFreeFormat(in,
                 {target(s.maxOuter, "maxOuter"), target(s.monI, "monI"), target(s.monJ, "monJ"),
                  target(s.refI, "refI"), target(s.refJ, "refJ"),
                  target(s.convergenceLimit, "convergenceLimit"),
                  target(s.divergenceLimit, "divergenceLimit"), target(s.sipAlpha, "sipAlpha")},
                 3);
  readFreeFormat(
      in,
      {target(s.density, "density"), target(s.viscosity, "viscosity"), target(s.prandtl, "prandtl"),
       target(s.gravityX, "gravityX"), target(s.gravityY, "gravityY"),
       target(s.expansionCoef, "expansionCoef"), target(s.hotWallTemp, "hotWallTemp"),
       target(s.coldWallTemp, "coldWallTemp"), target(s.refTemperature, "refTemperature")},
      4);
  readFreeFormat(
      in,
      {target(s.uInit, "uInit"), target(s.vInit, "vInit"), target(s.pInit, "pInit"),
       target(s.tInit, "tInit"), target(s.lidVelocity, "lidVelocity"), target(s.period, "period")},
      5);
  readFreeFormat(in,
                 {target(s.numTimeSteps, "numTimeSteps"), target(s.outputEvery, "outputEvery"),
                  target(s.dt, "dt"), target(s.timeBlend, "timeBlend")},
                 6);
  // The per-variable values of records 7 to 11, in the order U, V, P, T.
  auto perVariable = [&in](auto& values, const std::string& name, int record) {
    // The labels become solve(U), solve(V) and so on. As locals they outlive the read, which gets
    // only their c_str() pointers. The array type is left open because solve holds flags,
    // innerSweeps integers and the rest reals.
    const std::string u = name + "(U)", v = name + "(V)", p = name + "(P)", t = name + "(T)";
    readFreeFormat(in,
                   {target(values[U], u.c_str()), target(values[V], v.c_str()),
                    target(values[P], p.c_str()), target(values[T], t.c_str())},
                   record);
  };
  perVariable(s.solve, "solve", 7);
  perVariable(s.relaxFactor, "relaxFactor", 8);
  perVariable(s.innerTol, "innerTol", 9);
  perVariable(s.innerSweeps, "innerSweeps", 10);
  perVariable(s.blend, "blend", 11);
}

namespace {

// Each variable and whether it is solved: the momentum step solves u and v
// together whenever U is solved.
struct SolvedVariable {
  bool solved;
  std::size_t var;  // a VarId
  const char* name;
};
std::array<SolvedVariable, 4> solvedVariables(const SolverState& s) {
  return {{{s.solve[U], U, "U"}, {s.solve[U], V, "V"}, {s.solve[P], P, "P"}, {s.solve[T], T, "T"}}};
}

// Values the equations cannot run with, or with which they would give an
// answer the control file does not describe, each refused with its record.
// Over-relaxation (a factor above 1), a negative solver parameter alpha and
// limits that cannot be met are left alone: the run goes on and says how it
// ended.
void refuseImpossibleValues(const std::string& file, const SolverState& s) {
  auto refuse = [&](const std::string& what, float got) {
    throw Refusal(file + ": " + what + " (got " + show(got) + ")");
  };
  // Every value that enters the equations; the wall temperatures, the lid
  // velocity and the period are only listed.
  const struct {
    const char* name;
    int record;
    float value;
  } sized[] = {{"density", 4, s.density},
               {"viscosity", 4, s.viscosity},
               {"prandtl", 4, s.prandtl},
               {"gravityX", 4, s.gravityX},
               {"gravityY", 4, s.gravityY},
               {"expansionCoef", 4, s.expansionCoef},
               {"refTemperature", 4, s.refTemperature},
               {"uInit", 5, s.uInit},
               {"vInit", 5, s.vInit},
               {"pInit", 5, s.pInit},
               {"tInit", 5, s.tInit},
               {"dt", 6, s.unsteady ? s.dt : 0.0f}};
  for (const auto& v : sized) {
    if (!(std::fabs(v.value) <= kLargestInputValue)) {
      refuse(std::string(v.name) + " (record " + std::to_string(v.record) + ") must not exceed " +
                 show(kLargestInputValue) + " in size",
             v.value);
    }
  }
  // A fluid without mass or with a negative one, or without viscosity,
  // gives equations without a solution or of another flow.
  if (!(s.density > 0.0f)) refuse("the density (record 4) must be above 0", s.density);
  if (!(s.viscosity > 0.0f)) refuse("the viscosity (record 4) must be above 0", s.viscosity);
  // A negative conductivity drives heat against the temperature gradient.
  if (s.solve[T] && s.prandtl < 0.0f) {
    refuse("the Prandtl number (record 4) must not be negative", s.prandtl);
  }
  for (const SolvedVariable& b : solvedVariables(s)) {
    // A weight outside [0, 1] is no mixture of upwind and central
    // differencing: it adds diffusion beyond upwind's or takes it away.
    // u's weight serves both velocity components; p's is not used.
    if (!b.solved || b.var == V || b.var == P) continue;
    const float w = s.blend[b.var];
    if (!(w >= 0.0f && w <= 1.0f)) {
      refuse(std::string("the central-differencing weight of ") + b.name +
                 " (record 11) must lie from 0 to 1 when it is solved",
             w);
    }
  }
  // Likewise between implicit Euler (0) and the three-level scheme (1).
  if (s.unsteady && !(s.timeBlend >= 0.0f && s.timeBlend <= 1.0f)) {
    refuse("the time blending (record 6) must lie from 0 to 1 in an unsteady run", s.timeBlend);
  }
  // The factorisation of the linear solver divides by 1 + alpha times an
  // entry of its upper factor; where an equation is only weakly dominant,
  // as the pressure correction is, those entries reach -1, so that at 1 and
  // above the divisor reaches 0 or turns negative.
  if ((s.solve[U] || s.solve[P] || s.solve[T]) && !(s.sipAlpha < 1.0f)) {
    refuse("the solver parameter alpha (record 3) must lie below 1", s.sipAlpha);
  }
}

}  // namespace

void refuseUnusableControl(const std::string& file, const SolverState& s) {
  auto grid = [&] { return std::to_string(s.ni) + " x " + std::to_string(s.nj) + " grid"; };
  auto inside = [&](int i, int j) { return i >= 1 && i <= s.ni && j >= 1 && j <= s.nj; };
  if (!inside(s.monI, s.monJ)) {
    throw Refusal(file + ": monitoring node (" + std::to_string(s.monI) + ", " +
                  std::to_string(s.monJ) + ") lies outside the " + grid());
  }
  if (!inside(s.refI, s.refJ)) {
    throw Refusal(file + ": pressure reference node (" + std::to_string(s.refI) + ", " +
                  std::to_string(s.refJ) + ") lies outside the " + grid());
  }
  if (s.unsteady && s.outputEvery < 1) {
    throw Refusal(file + ": an unsteady run needs an output interval of at least 1 (got " +
                  std::to_string(s.outputEvery) + ")");
  }
  if (s.unsteady && s.dt == 0.0f) {
    throw Refusal(file + ": an unsteady run needs a time step size other than 0");
  }
  // A negative step would march the run backwards in time.
  if (s.unsteady && s.dt < 0.0f) {
    throw Refusal(file + ": an unsteady run needs a positive time step size (got " + show(s.dt) +
                  ")");
  }
  if (s.solve[T] && s.prandtl == 0.0f) {
    throw Refusal(file + ": the temperature equation needs a Prandtl number other than 0");
  }
  if (s.solve[P] && !s.solve[U]) {
    throw Refusal(file +
                  ": the pressure correction needs the momentum equations (P is solved, U is not)");
  }
  for (const SolvedVariable& r : solvedVariables(s)) {
    if (!r.solved) continue;
    // u's, v's and t's factors divide their central coefficients; a factor
    // below 0 turns every correction of the outer iterations around, and
    // the pressure's factor of 0 freezes the pressure.
    const float f = s.relaxFactor[r.var];
    if (f == 0.0f && r.var != P) {
      throw Refusal(file + ": the under-relaxation factor of " + r.name +
                    " must not be 0 when it is solved");
    }
    if (!(f > 0.0f)) {
      throw Refusal(file + ": the under-relaxation factor of " + r.name +
                    " (record 8) must be above 0 when it is solved (got " + show(f) + ")");
    }
  }
  refuseImpossibleValues(file, s);
  // Without a sweep the solver never forms a residual: every residual reads
  // 0 and the run would report convergence of its initial field.
  for (const SolvedVariable& w : solvedVariables(s)) {
    if (w.solved && s.innerSweeps[w.var] <= 0) {
      throw Refusal(file + ": the solver needs at least one sweep for " + w.name +
                    " when it is solved (got " + std::to_string(s.innerSweeps[w.var]) + ")");
    }
  }
}

namespace {

// Inlet face mass flux of row j at the current inlet u.
float inletFaceFlux(const SolverState& s, int j, float uInlet) {
  // Height of the face times its mean radius, velocity and density; the 0.5 belongs to the sum of
  // the two radii. With y and r both going from 0.1 to 0.2, u = 2 and density 1, this is 0.1 * 0.3
  // * 2 * 0.5 = 0.03. Row j needs y and r at j - 1, so j must be at least 2.
  return (s.y[at(j)] - s.y[at(j - 1)]) * (s.r[at(j - 1)] + s.r[at(j)]) * uInlet * s.density * 0.5f;
}

}  // namespace

void setSteadyInletValues(SolverState& s) {
  s.inletMassFlux = 0.0f;
  for (int j = 2; j <= s.jEnd; ++j) {
    const std::size_t ij = at(s.node(1, j));
    s.u[ij] = s.uInit;
    s.t[ij] = s.tInit;
    s.massFluxE[ij] = inletFaceFlux(s, j, s.u[ij]);
    s.inletMassFlux = s.inletMassFlux + s.massFluxE[ij];
  }
  if (s.hasBlocks) shapeInletProfile(s);
}

void setInitialFields(SolverState& s) {
  for (int i = 2; i <= s.iEnd; ++i) {
    for (int j = 2; j <= s.jEnd; ++j) {
      const std::size_t ij = at(s.node(i, j));
      s.u[ij] = s.uInit;
      s.v[ij] = s.vInit;
      s.t[ij] = s.tInit;
      s.p[ij] = s.pInit;
      s.uOld[ij] = s.uInit;
      s.vOld[ij] = s.vInit;
      s.tOld[ij] = s.tInit;
    }
  }
  if (s.hasBlocks) setBlockInitialFields(s);
}

namespace {

// A temperature wall's nodes hold its temperature from the start, so that
// the first printout and plot show it.
void setWallTemperatures(SolverState& s) {
  // The kind is looked up column by column, since a wall condition can cover just part of the x
  // range. Columns of another kind keep the temperature they already have.
  for (int i = 2; i <= s.iEnd; ++i) {
    const auto column = static_cast<std::size_t>(i);
    if (s.southWall.cellKind[column] == WallKind::Temperature)
      s.t[static_cast<std::size_t>(s.node(i, 1))] = s.southWall.cellValue[column];
    if (s.northWall.cellKind[column] == WallKind::Temperature)
      s.t[static_cast<std::size_t>(s.node(i, s.nj))] = s.northWall.cellValue[column];
  }
}

// One record's or one stretch's condition after `head`. A wall of one
// record gives a range only to a temperature or a heat flux; a stretch
// gives every kind its range.
void writeWallStretch(RecordSink& out, const std::string& head, const WallStretch& w,
                      const char* asWithoutFile, bool stretch) {
  const auto range = [&] {
    writeFreeFormat(out, {"                             FOR X FROM", w.xStart, " TO", w.xEnd});
  };
  if (w.kind == WallKind::AsWithoutFile || w.kind == WallKind::Adiabatic) {
    const char* what = w.kind == WallKind::Adiabatic ? "ADIABATIC" : asWithoutFile;
    writeFreeFormat(out, {head + what});
    if (stretch) range();
    return;
  }
  // A free-format record longer than 80 characters would wrap: the range
  // and each station get lines of their own.
  const std::string what = w.kind == WallKind::Temperature ? "TEMPERATURE" : "HEAT FLUX";
  if (w.stationX.empty()) {
    writeFreeFormat(out, {head + what, w.value});
  } else {
    writeFreeFormat(out, {head + what + " AT STATIONS"});
  }
  range();
  for (std::size_t k = 0; k < w.stationX.size(); ++k) {
    writeFreeFormat(
        out, {"                             X =", w.stationX[k], " VALUE =", w.stationValue[k]});
  }
}

void writeWallCondition(RecordSink& out, const char* label, const WallCondition& w,
                        const char* asWithoutFile) {
  const std::string head = std::string("          ") + label + " WALL       :  ";
  if (!w.inStretches) {
    writeWallStretch(out, head, w.stretches.front(), asWithoutFile, false);
    return;
  }
  writeFreeFormat(out, {head + "IN STRETCHES", static_cast<int>(w.stretches.size())});
  for (std::size_t k = 0; k < w.stretches.size(); ++k) {
    std::string number = std::to_string(k + 1);
    number.resize(9, ' ');
    writeWallStretch(out, "          STRETCH " + number + ":  ", w.stretches[k], asWithoutFile,
                     true);
  }
}

void writeListingHeader(RecordSink& out, const SolverState& s) {
  writeEdited(out,
              "('1',/,/,10X,A80,/,10X,50('*'),/,10X,' FLUID DENSITY    :  ',1P,1E10.4,/,10X,' "
              "DYNAMIC VISCOSITY:  ',1P,1E10.4)",
              {s.title, s.density, s.viscosity});
  if (s.lidVelocity != 0.0f)
    writeFreeFormat(out, {"          MAX. LID VELOCITY:  ", s.lidVelocity});
  if (s.solve[T]) {
    writeFreeFormat(out, {"          GRAVITY IN X-DIR.:  ", s.gravityX});
    writeFreeFormat(out, {"          GRAVITY IN Y-DIR.:  ", s.gravityY});
    writeFreeFormat(out, {"          HOT  WALL TEMPER.:  ", s.hotWallTemp});
    writeFreeFormat(out, {"          COLD WALL TEMPER.:  ", s.coldWallTemp});
    writeFreeFormat(out, {"          PRANDTL NUMBER   :  ", s.prandtl});
  }
  if (s.hasWallFile) {
    writeWallCondition(out, "SOUTH", s.southWall, "ISOTHERMAL AT ITS BOUNDARY NODE TEMPERATURES");
    writeWallCondition(out, "NORTH", s.northWall, "ADIABATIC");
  }
  if (s.hasBlocks) writeBlockHeader(out, s);
  writeFreeFormat(out, {"  "});
  writeFreeFormat(out, {"          ALFA  PARAMETER  :  ", s.sipAlpha});
  writeFreeFormat(out, {"  "});
  writeFreeFormat(out, {"          UNDERRELAXATION  FACTORS"});
  writeFreeFormat(out, {"          ========================"});
  writeFreeFormat(out, {"          U-VELOCITY  :  ", s.relaxFactor[U]});
  writeFreeFormat(out, {"          V-VELOCITY  :  ", s.relaxFactor[V]});
  writeFreeFormat(out, {"          PRESSURE    :  ", s.relaxFactor[P]});
  writeFreeFormat(out, {"          TEMPERATURE :  ", s.relaxFactor[T]});
  writeFreeFormat(out, {"  "});
  writeFreeFormat(out, {"          SPATIAL BLENDING FACTORS (CDS-UDS)"});
  writeFreeFormat(out, {"          =================================="});
  writeFreeFormat(out, {"          U-VELOCITY  :  ", s.blend[U]});
  writeFreeFormat(out, {"          V-VELOCITY  :  ", s.blend[V]});
  writeFreeFormat(out, {"          TEMPERATURE :  ", s.blend[T]});
  writeFreeFormat(out, {"  "});
  if (s.unsteady) {
    writeFreeFormat(out, {"          UNSTEADY FLOW SIMULATION"});
    writeFreeFormat(out, {"          ================================="});
    writeFreeFormat(out, {"          TIME STEP SIZE       : ", s.dt});
    writeFreeFormat(out, {"          BLEND. FACTOR (3L-IE): ", s.timeBlend});
    writeFreeFormat(out, {"          OSCILLATION PERIOD   : ", s.period});
  }
  writeFreeFormat(out, {"  "});
  writeFreeFormat(out, {"  "});
}

}  // namespace

void setUpRun(SolverState& s) {
  Channel& control = channel(kControlFile);
  readControlRecords(control, s);

  readGrid(channel(kGridFile), s);
  refuseUnusableControl(control.name(), s);
  if (wallFilePresent()) {
    openChannel(kWallsFile);
    rewindChannel(kWallsFile);
    readWalls(channel(kWallsFile), s);
  }
  if (blockFilePresent()) {
    openChannel(kBlocksFile);
    rewindChannel(kBlocksFile);
    readBlocks(channel(kBlocksFile), s);
  } else if (s.developedInlet) {
    setUpWithoutBlocks(s);
  }

  // The reciprocals are formed only where they are used, so a steady run
  // needs no time step size and an isothermal run no Prandtl number.
  if (s.unsteady) s.invDt = 1.0f / s.dt;
  if (s.solve[T]) s.invPrandtl = 1.0f / s.prandtl;

  if (s.unsteady) {
    setInletValues(s);
  } else {
    setSteadyInletValues(s);
  }
  setInitialFields(s);
  if (s.hasWallFile) setWallTemperatures(s);
  writeListingHeader(channel(kListingFile), s);
}

void setInletValues(SolverState& s) {
  s.inletMassFlux = 0.0f;
  for (int j = 2; j <= s.jEnd; ++j) {
    const std::size_t ij = at(s.node(1, j));
    s.u[ij] = 1.0f;  // an unsteady run always starts its inflow at u = 1
    s.massFluxE[ij] = inletFaceFlux(s, j, s.u[ij]);
    s.inletMassFlux = s.inletMassFlux + s.massFluxE[ij];
  }
  if (s.hasBlocks) shapeInletProfile(s);
}

}  // namespace ductflow
