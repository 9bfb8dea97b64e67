#include "driver/run_driver.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <new>
#include <string>

#include "driver/block_input.h"
#include "driver/control_input.h"
#include "driver/grid.h"
#include "driver/relaxation_safeguard.h"
#include "driver/run_options.h"
#include "driver/verdict.h"
#include "equations/energy.h"
#include "equations/momentum.h"
#include "equations/outlet_correction.h"
#include "equations/pressure_correction.h"
#include "equations/pseudo_time_step.h"
#include "equations/residual_scales.h"
#include "output/field_printout.h"
#include "output/post_process.h"
#include "output/result_files.h"
#include "parallel/grid_threads.h"
#include "records/free_format_input.h"
#include "records/interrupts.h"
#include "records/progress.h"
#include "records/run_channels.h"
#include "records/run_error.h"
#include "records/run_summary.h"
#include "records/termination.h"
#include "records/text_output.h"
#include "solver/solver_work.h"

namespace ductflow {

namespace {

constexpr const char* kIterationHeader =
    "(1X,'ITER.',3X,'I---------ABSOLUTE RESIDUAL SOURCE SUMS--------I',3X,'I----FIELD VALUES "
    "AT MONITORING LOCATION (',I3,',',I3,')----I',/,2X,'NO.',9X,'U',11X,'V',9X,'MASS',10X,'T',"
    "16X,'U',11X,'V',11X,'P',11X,'T',/)";
constexpr const char* kResidualLine = "(1X,I4,2X,1P,4E12.4,5X,1P,4E12.4)";

// The control and grid files must be there: a run started in the wrong
// folder would otherwise create them empty, with the listing and the
// restart record beside them, before it found nothing to read.
void refuseMissingInputs() {
  for (const RunFile& f : {kControlFile, kGridFile}) {
    const std::string name(f.name);
    std::error_code ec;
    if (std::filesystem::exists(name, ec) || ec) continue;
    refuseDanglingLink(name);
    throw Refusal(name + ": no such file in this folder (run ductflow in a case folder; " +
                  "ductflow --help)");
  }
}

void openFiles() {
  refuseMissingInputs();
  for (const RunFile& f : {kControlFile, kListingFile, kGridFile, kRestartFile}) openChannel(f);
  for (const RunFile& f : {kRestartFile, kControlFile, kListingFile, kGridFile}) rewindChannel(f);
}

void printSolvedFields(RecordSink& listing, const SolverState& s) {
  if (s.solve[U]) printField(listing, s, s.u, "U VEL.");
  if (s.solve[V]) printField(listing, s, s.v, "V VEL.");
  if (s.solve[P]) printField(listing, s, s.p, "PRESS.");
  if (s.solve[T]) printField(listing, s, s.t, "TEMPER");
}

constexpr int kDivergedStatus = 2;

// The unsteady results file must not be one of the files the run reads or
// writes on its other channels: it would overwrite it with binary records.
// Nor may it lie outside the case folder, links followed, where the run
// would create or overwrite a file it was not given. This holds for a name
// from the control file, the command line and the console alike.
void refuseRunFileAsResults(std::string_view name, NameSource source) {
  const auto refuse = [&](const std::string& what) {
    const std::string given(trimmedName(name));
    if (source == NameSource::Given)
      throw Refusal(std::string(kControlFile.name) + ": the unsteady results file " + given + " " +
                    what);
    throw Refusal(given + ": the unsteady results file named on the " +
                  (source == NameSource::Console ? "console" : "command line") + " " + what);
  };
  if (fileOutsideWorkingFolder(name)) refuse("lies outside the case folder");
  for (const RunFile& f :
       {kControlFile, kListingFile, kGridFile, kRestartFile, kPlotFile, kWallsFile, kBlocksFile}) {
    if (namesSameFile(name, f.name)) refuse("is the run's own file " + std::string(f.name));
  }
}

// The fields at the start of an unsteady time step that the step changes
// and the time shift does not keep: with them an interrupted run writes the
// state of its last completed step, and a run continued from it repeats the
// interrupted step exactly. The time levels are kept by the shift itself
// (the old levels hold the fields of the last step, the older ones its old
// levels).
struct StepStart {
  Field p, massFluxE, massFluxN;
  float time = 0.0f;

  void allocate(int nodeCount) {
    for (Field* f : {&p, &massFluxE, &massFluxN})
      f->assign(static_cast<std::size_t>(nodeCount) + 1, 0.0f);
  }
  void keep(const SolverState& s) {
    std::copy(s.p.begin(), s.p.end(), p.begin());
    std::copy(s.massFluxE.begin(), s.massFluxE.end(), massFluxE.begin());
    std::copy(s.massFluxN.begin(), s.massFluxN.end(), massFluxN.begin());
  }
  void restore(SolverState& s) const {
    std::copy(p.begin(), p.end(), s.p.begin());
    std::copy(massFluxE.begin(), massFluxE.end(), s.massFluxE.begin());
    std::copy(massFluxN.begin(), massFluxN.end(), s.massFluxN.begin());
    std::copy(s.uOld.begin(), s.uOld.end(), s.u.begin());
    std::copy(s.vOld.begin(), s.vOld.end(), s.v.begin());
    std::copy(s.tOld.begin(), s.tOld.end(), s.t.begin());
    std::copy(s.uOlder.begin(), s.uOlder.end(), s.uOld.begin());
    std::copy(s.vOlder.begin(), s.vOlder.end(), s.vOld.begin());
    std::copy(s.tOlder.begin(), s.tOlder.end(), s.tOld.begin());
  }
};

// The listing reaches its file at the end of every time step and, within a
// long step, at least once a second, so that it can be followed during the
// run.
class ListingClock {
 public:
  void writeOutWhenDue(Channel& listing) {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::seconds(1)) return;
    listing.writeOut();
    last_ = now;
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Stops after a stop signal with a restart record from which the run can
// be continued: `s` holds the state to store, `s.timeStep` the step that
// was interrupted (or would have come next). The record stores the number
// of the last completed step, one less than a run that ends normally
// stores, so that the continued run takes up the interrupted step under its
// own number and its output steps fall where the uninterrupted run's do.
// A continued run starts its results file anew; when this one holds
// records, the line says how to keep them.
[[noreturn]] void stopInterrupted(SolverState& s, const std::string& where, bool resultsWritten) {
  const int sig = stopSignal();
  --s.timeStep;
  saveRestart(channel(kRestartFile), s);
  channel(kRestartFile).complete();
  noteRestartWritten();
  std::string line = std::string("ductflow: interrupted by ") + signalName(sig) + " " + where +
                     "; restart record written";
  if (resultsWritten) {
    line += "; to keep the records in " + channel(kUnsteadyFile).name() +
            ", give the continued run another results file name (the control file's last line)";
  }
  stopRun({128 + sig, line, false, RunOutcome::Interrupted, sig});
}

}  // namespace

void runOuterIteration(SolverState& s, SolverWork& work) {
  if (s.solve[U]) {
    solveMomentum(s, work);
    correctOutletFlux(s);
  }
  if (s.solve[P]) solvePressureCorrection(s, work);
  if (s.solve[T]) solveEnergy(s, work);
}

float largestResidual(const SolverState& s) {
  return std::max(std::max(s.residual[U], s.residual[V]), std::max(s.residual[P], s.residual[T]));
}

void shiftTimeLevels(SolverState& s) {
  for (std::size_t ij = 1; ij <= static_cast<std::size_t>(s.nodeCount); ++ij) {
    s.tOlder[ij] = s.tOld[ij];
    s.uOlder[ij] = s.uOld[ij];
    s.vOlder[ij] = s.vOld[ij];
    s.tOld[ij] = s.t[ij];
    s.uOld[ij] = s.u[ij];
    s.vOld[ij] = s.v[ij];
  }
}

// The safeguard's judgement of an outer iteration of a run with the automatic
// pseudo time step, from its scaled residuals; a change it makes is set in
// the state, follows the iteration's residual line in the listing and is
// noted in the run summary. True when it made one. `tolerance` is the
// scaled rule's; under the specified rule, the residual's own floor is not
// known, so the safeguard judges from the residuals alone.
bool stepDownRelaxation(SolverState& s, RelaxationSafeguard& safeguard,
                        const std::array<double, 5>& scaled, double tolerance, int outerIter,
                        Channel& listing) {
  RelaxationSafeguard::Relaxation relaxation{s.relaxFactor[P], s.relaxFactor[T]};
  const SafeguardChange change =
      safeguard.add({scaled[U], scaled[V], scaled[P], scaled[T]}, tolerance, relaxation);
  if (change == SafeguardChange::None) return false;
  s.relaxFactor[P] = relaxation.pressure;
  s.relaxFactor[T] = relaxation.temperature;
  const bool pressure = change == SafeguardChange::Pressure;
  const char* name = pressure ? "pressure" : "temperature";
  const float value = pressure ? relaxation.pressure : relaxation.temperature;
  char number[16];
  std::snprintf(number, sizeof number, "%.3g", static_cast<double>(value));
  // One record of the listing's width (80), whatever the iteration.
  writeFreeFormat(listing, {"  NOT CONVERGING AT ITERATION " + std::to_string(outerIter) + ": " +
                            (pressure ? "P" : "T") + " RELAXED BY " + number});
  noteSummarySafeguard(s.timeStep, outerIter, name, value);
  return true;
}

void startRun(SolverState& s, const RunOptions& options, SolverWork& work) {
  openFiles();
  checkNamesOf(kUnsteadyFile.unit, refuseRunFileAsResults);

  s.timeStep = 0;
  s.time = 0.0f;
  s.developedInlet = options.developedInlet.value;
  setUpRun(s);
  sizeSipWork(work.sip, s, channel(kGridFile).name());
  writeSettingsLines(channel(kListingFile), options);
  refuseVanishingRelaxation(options, s);
  setGridThreads(options.threadCount(), s.ni, s.nj);
  noteSummaryThreads(gridThreads(s.ni, s.nj), options.cpusGiven);
  s.pressureMultigrid = options.multigrid.value;
  if (s.pressureMultigrid) work.multigrid = MultigridWork(s.ni, s.nj);
  s.setSimplecCoupling(options.simplec.value);
  const float step = options.pseudoTimeStep.value;
  const bool automatic = step == kAutoPseudoStep;
  s.setPseudoTimeStep(automatic ? flowThroughPseudoStep(s) : step,
                      automatic ? kPseudoCourant : 0.0f);
  if (automatic) noteSummarySafeguardInUse();

  if (s.unsteady) {
    writeFreeFormat(console(), {" ENTER NAME OF UNSTEADY RESULTS FILE:  "});
    std::string unsteadyFileName;
    readEditedText(channel(kControlFile), 20, unsteadyFileName, 12, "unsteadyFileName");
    openChannel(kUnsteadyFile.unit, unsteadyFileName, kUnsteadyFile.kind, kUnsteadyFile.use);
    rewindChannel(kUnsteadyFile);
  }

  if (s.readRestart) {
    loadRestart(channel(kRestartFile), s);
    rewindChannel(kRestartFile);
    // A record of a run without these blocks (or with others) brings flow
    // into the solid cells: they start at rest again. A record of the same
    // blocks holds exactly these values there, so a continued run is the
    // uninterrupted one.
    if (s.hasBlocks) setBlockInitialFields(s);
    // A continued run that appends its records after those of the run it
    // continues; otherwise the results file starts anew, as always.
    if (s.unsteady && s.writeUnsteady && options.appendResults.value) {
      skipUnsteadyRecords(channel(kUnsteadyFile), s.timeStep + 1);
    }
  }
}

void runSolver(SolverState& s) {
  // The options are formed before any file of the run is touched, so that
  // a refused setting leaves the folder as it was.
  const RunOptions options = formRunOptions();
  noteSummarySettings(settingsJson(options));
  // The linear solvers' work storage, sized at set-up for the run.
  SolverWork work;
  startRun(s, options, work);
  Channel& listing = channel(kListingFile);

  const int firstStep = s.timeStep + 1;
  const long long lastStepPlusOne = static_cast<long long>(firstStep) + std::max(s.numTimeSteps, 0);
  // The step counter runs to one past the last step and is stored as a
  // 4-byte integer in the restart record.
  if (lastStepPlusOne > std::numeric_limits<std::int32_t>::max()) {
    throw Refusal(channel(kControlFile).name() + ": " + std::to_string(s.numTimeSteps) +
                  " time steps from step " + std::to_string(firstStep) +
                  " go past the largest step number " +
                  std::to_string(std::numeric_limits<std::int32_t>::max()));
  }

  StepStart start;
  if (s.unsteady) {
    try {
      start.allocate(s.nodeCount);
    } catch (const std::bad_alloc&) {
      char need[32];
      std::snprintf(need, sizeof need, "%.0f MB", 12.0 * s.nodeCount / 1.0e6);
      throw Refusal(channel(kGridFile).name() + ": not enough memory for the unsteady run on the " +
                    std::to_string(s.ni) + " x " + std::to_string(s.nj) + " grid: it needs " +
                    need + " more");
    }
  }
  ListingClock clock;
  const StoppingRule rule = options.stoppingRule();
  const bool scaledRule = rule.rule == StopRule::Scaled;
  // A derived tolerance is formed anew as the round-off levels are; the
  // limit then holds the last formed, for the verdict.
  double limit = scaledRule ? rule.tolerance : static_cast<double>(s.convergenceLimit);
  const ResidualReferences reference = residualReferences(s);
  SummaryVerdict summaryVerdict{scaledRule,
                                rule.derived,
                                static_cast<float>(limit),
                                static_cast<float>(reference[U]),
                                static_cast<float>(reference[P]),
                                static_cast<float>(reference[T])};
  noteSummaryVerdict(summaryVerdict);
  const bool derived = scaledRule && rule.derived;
  // The monitor values' scales: the inflow's mean velocity (its momentum
  // flux over its mass flow), the pressure that velocity carries, the
  // case's temperature range.
  const double velocity = reference[U] / reference[P];
  StallDetector stall({static_cast<float>(velocity), static_cast<float>(velocity),
                       static_cast<float>(s.density * velocity * velocity),
                       static_cast<float>(caseTemperatureRange(s))});
  ToleranceRun belowTolerance;
  // Only a run with the automatic pseudo time step is safeguarded: any
  // other keeps the relaxation its user chose.
  const bool safeguarded = s.pseudoCourant > 0.0f;
  RelaxationSafeguard safeguard;
  StepTally tally;
  bool resultsWritten = false;
  noteSummaryFirstStep(firstStep, lastStepPlusOne - firstStep);
  startProgressLine(firstStep, lastStepPlusOne - firstStep, s.maxOuter, s.convergenceLimit);

  for (s.timeStep = firstStep; s.timeStep < lastStepPlusOne; ++s.timeStep) {
    noteRunPosition(s.timeStep, 0);
    stopHereForTest(s.timeStep, 0);
    if (stopSignal() != 0)
      stopInterrupted(s, "before time step " + std::to_string(s.timeStep), resultsWritten);

    start.time = s.time;
    s.time = s.time + s.dt;
    if (s.unsteady) {
      shiftTimeLevels(s);
      start.keep(s);
    }

    writeFreeFormat(listing, {"     TIME = ", s.time});
    writeFreeFormat(listing, {"     *****************************"});
    writeFreeFormat(listing, {"  "});
    if (s.printInitial && s.timeStep == firstStep) printSolvedFields(listing, s);

    s.monIJ = s.node(s.monI, s.monJ);
    writeEdited(listing, kIterationHeader, {s.monI, s.monJ});
    if (s.unsteady) setInletValues(s);

    bool converged = false;
    float maxResidual = 0.0f;
    double level = 0.0;  // the largest residual as the rule judges it
    int iterations = 0, stalledAt = 0;
    stall.restart();
    belowTolerance.restart();
    safeguard.restart();
    for (int outerIter = 1; outerIter <= s.maxOuter; ++outerIter) {
      iterations = outerIter;
      noteRunPosition(s.timeStep, outerIter);
      stopHereForTest(s.timeStep, outerIter);
      const bool multigridBefore = s.pressureMultigrid;
      // The levels change little from one iteration to the next once the
      // first few have shaped the flow, so they are formed only every few.
      // The stall detector needs them too, to tell the precision floor
      // from a run that has stopped falling far above it.
      s.measureRoundOff = (derived || rule.onStall != StallAction::Ignore) &&
                          (outerIter - 1) % kRoundOffInterval == 0;
      beginOuterIteration();
      runOuterIteration(s, work);
      endOuterIteration();
      noteSummaryResiduals(s.residual[U], s.residual[V], s.residual[P], s.residual[T]);

      const auto m = static_cast<std::size_t>(s.monIJ);
      const OutItem line[] = {outerIter, s.residual[U], s.residual[V], s.residual[P], s.residual[T],
                              s.u[m],    s.v[m],        s.p[m],        s.t[m]};
      writeEdited(listing, kResidualLine, line);
      writeEdited(console(), kResidualLine, line);
      if (multigridBefore && !s.pressureMultigrid) {
        // One record of the listing's width (80), whatever the iteration.
        writeFreeFormat(listing, {"  MULTIGRID SOLVE FELL SHORT AT ITERATION " +
                                  std::to_string(outerIter) + ": SIP FOR THE REST OF THE RUN"});
        noteSummaryFallback(s.timeStep, outerIter);
      }
      clock.writeOutWhenDue(listing);

      maxResidual = largestResidual(s);
      noteProgress(s.timeStep, outerIter, maxResidual);
      if (maxResidual > s.divergenceLimit) {
        writeFreeFormat(console(), {"  *** TERMINATED - OUTER ITERATIONS DIVERGING ***"});
        stopRun({kDivergedStatus,
                 "ductflow: diverged at time step " + std::to_string(s.timeStep) +
                     ", outer iteration " + std::to_string(outerIter) + ": largest residual " +
                     scientific(maxResidual) + " above the limit " + scientific(s.divergenceLimit),
                 true, RunOutcome::Diverged});
      }
      const std::array<double, 5> scaled = scaledResiduals(s, reference);
      noteSummaryScaledResiduals(static_cast<float>(scaled[U]), static_cast<float>(scaled[V]),
                                 static_cast<float>(scaled[P]), static_cast<float>(scaled[T]));
      level = scaledRule ? std::max({scaled[U], scaled[V], scaled[P], scaled[T]})
                         : static_cast<double>(maxResidual);
      if (s.measureRoundOff) {
        std::array<double, 5> scaledRoundOff{};
        double floor = 0.0;  // in the measure of `level`
        for (const int var : {U, V, P, T}) {
          const auto k = static_cast<std::size_t>(var);
          scaledRoundOff[k] = s.roundOff[k] / reference[k];
          floor = std::max(floor, scaledRule ? scaledRoundOff[k] : s.roundOff[k]);
        }
        stall.setFloorLevel(floor);
        if (derived) {
          limit = derivedTolerance(rule.tolerance, scaledRoundOff);
          summaryVerdict.limit = static_cast<float>(limit);
          noteSummaryVerdict(summaryVerdict);
        }
      }
      converged = scaledRule ? belowTolerance.add(level, limit) : maxResidual < s.convergenceLimit;
      if (converged) break;
      if (safeguarded &&
          stepDownRelaxation(s, safeguard, scaled, scaledRule ? limit : 0.0, outerIter, listing)) {
        // The iterations are another sequence from here on: a stall is
        // judged on it alone.
        stall.restart();
      }
      if (rule.onStall != StallAction::Ignore &&
          stall.add(level, {s.u[m], s.v[m], s.p[m], s.t[m]})) {
        if (stalledAt == 0) stalledAt = outerIter;
        if (rule.onStall == StallAction::Stop) break;
      }
      // An iteration that ends its time step lets the step finish: its
      // outputs follow at once and the stop comes at the next step.
      if (stopSignal() != 0 && outerIter < s.maxOuter) {
        if (s.unsteady) start.restore(s);
        s.time = start.time;
        stopInterrupted(s,
                        "at time step " + std::to_string(s.timeStep) + ", outer iteration " +
                            std::to_string(outerIter),
                        resultsWritten);
      }
    }
    StepTally::Step end{StepEnd::Converged, level};
    if (!converged && stall.stalled()) {
      end = {StepEnd::Stalled,   level,          stall.windowLow(),
             stall.windowHigh(), stall.window(), stalledAt};
      noteSummaryStall({s.timeStep, stalledAt, stall.window(),
                        static_cast<float>(stall.windowLow()),
                        static_cast<float>(stall.windowHigh())});
    } else if (!converged && s.maxOuter > 0) {
      end.end = StepEnd::AtLimit;
    }
    tally.endOfStep(end);
    noteSummaryStep(iterations);
    noteRunPosition(s.timeStep, 0);

    writePlotBlock(s);

    const bool outputStep = !s.unsteady || s.timeStep % s.outputEvery == 0;
    if (outputStep) {
      if (s.printFinal) printSolvedFields(listing, s);
      postProcess(listing, s);
      if (s.hasBlocks && s.solve[T]) writeBlockHeatFlows(listing, s);
      if (s.writeUnsteady) {
        appendUnsteadyRecord(channel(kUnsteadyFile), s);
        resultsWritten = true;
      }
    }
    listing.writeOut();
  }

  if (stopSignal() != 0) stopInterrupted(s, "after the last time step", resultsWritten);
  saveRestart(channel(kRestartFile), s);
  channel(kRestartFile).complete();
  const StepEnd verdict = tally.verdict(s.unsteady);
  const RunOutcome outcome = verdict == StepEnd::Converged ? RunOutcome::Converged
                             : verdict == StepEnd::Stalled ? RunOutcome::Stalled
                                                           : RunOutcome::NotConverged;
  stopRun({0, tally.note(rule, s.unsteady, s.maxOuter, limit), true, outcome});
}

}  // namespace ductflow
