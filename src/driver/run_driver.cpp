#include "driver/run_driver.h"

#include <algorithm>
#include <string>

#include "driver/control_input.h"
#include "equations/energy.h"
#include "equations/momentum.h"
#include "equations/outlet_correction.h"
#include "equations/pressure_correction.h"
#include "output/field_printout.h"
#include "output/post_process.h"
#include "output/result_files.h"
#include "records/free_format_input.h"
#include "records/run_channels.h"
#include "records/termination.h"
#include "records/text_output.h"

namespace ductflow {

namespace {

constexpr const char* kIterationHeader =
    "(1X,'ITER.',3X,'I---------ABSOLUTE RESIDUAL SOURCE SUMS--------I',3X,'I----FIELD VALUES "
    "AT MONITORING LOCATION (',I3,',',I3,')----I',/,2X,'NO.',9X,'U',11X,'V',9X,'MASS',10X,'T',"
    "16X,'U',11X,'V',11X,'P',11X,'T',/)";
constexpr const char* kResidualLine = "(1X,I4,2X,1P,4E12.4,5X,1P,4E12.4)";

void openFiles() {
  for (const RunFile& f : {kControlFile, kListingFile, kGridFile, kRestartFile}) openChannel(f);
  for (const RunFile& f : {kRestartFile, kControlFile, kListingFile, kGridFile}) rewindChannel(f);
}

void printSolvedFields(RecordSink& listing, const SolverState& s) {
  if (s.solve[U]) printField(listing, s, s.u, "U VEL.");
  if (s.solve[V]) printField(listing, s, s.v, "V VEL.");
  if (s.solve[P]) printField(listing, s, s.p, "PRESS.");
  if (s.solve[T]) printField(listing, s, s.t, "TEMPER");
}

}  // namespace

void runOuterIteration(SolverState& s) {
  if (s.solve[U]) {
    solveMomentum(s);
    correctOutletFlux(s);
  }
  if (s.solve[P]) solvePressureCorrection(s);
  if (s.solve[T]) solveEnergy(s);
}

float largestResidual(const SolverState& s) {
  return std::max(std::max(s.residual[U], s.residual[V]), std::max(s.residual[P], s.residual[T]));
}

void shiftTimeLevels(SolverState& s) {
  for (int ij = 1; ij <= s.nodeCount; ++ij) {
    s.tOlder[ij] = s.tOld[ij];
    s.uOlder[ij] = s.uOld[ij];
    s.vOlder[ij] = s.vOld[ij];
    s.tOld[ij] = s.t[ij];
    s.uOld[ij] = s.u[ij];
    s.vOld[ij] = s.v[ij];
  }
}

void runSolver(SolverState& s) {
  openFiles();
  Channel& listing = channel(kListingFile);

  s.timeStep = 0;
  s.time = 0.0f;
  setUpRun(s);

  if (s.unsteady) {
    writeFreeFormat(console(), {" ENTER NAME OF UNSTEADY RESULTS FILE:  "});
    std::string unsteadyFileName;
    readEditedText(channel(kControlFile), 20, unsteadyFileName);
    openChannel(kUnsteadyFile.unit, unsteadyFileName, kUnsteadyFile.kind);
    rewindChannel(kUnsteadyFile);
  }

  if (s.readRestart) {
    loadRestart(channel(kRestartFile), s);
    rewindChannel(kRestartFile);
  }

  const int firstStep = s.timeStep + 1;
  const long long lastStepPlusOne = static_cast<long long>(firstStep) + std::max(s.numTimeSteps, 0);
  for (s.timeStep = firstStep; s.timeStep < lastStepPlusOne; ++s.timeStep) {
    s.time = s.time + s.dt;
    if (s.unsteady) shiftTimeLevels(s);

    writeFreeFormat(listing, {"     TIME = ", s.time});
    writeFreeFormat(listing, {"     *****************************"});
    writeFreeFormat(listing, {"  "});
    if (s.printInitial && s.timeStep == firstStep) printSolvedFields(listing, s);

    s.monIJ = s.rowStart[s.monI] + s.monJ;
    writeEdited(listing, kIterationHeader, {s.monI, s.monJ});
    if (s.unsteady) setInletValues(s);

    for (int outerIter = 1; outerIter <= s.maxOuter; ++outerIter) {
      runOuterIteration(s);

      const int m = s.monIJ;
      const OutItem line[] = {outerIter, s.residual[U], s.residual[V], s.residual[P], s.residual[T],
                              s.u[m],    s.v[m],        s.p[m],        s.t[m]};
      writeEdited(listing, kResidualLine, line);
      writeEdited(console(), kResidualLine, line);

      const float maxResidual = largestResidual(s);
      if (maxResidual > s.divergenceLimit) {
        writeFreeFormat(console(), {"  *** TERMINATED - OUTER ITERATIONS DIVERGING ***"});
        stopRun();
      }
      if (maxResidual < s.convergenceLimit) break;
    }

    writePlotBlock(s);

    const bool outputStep = !s.unsteady || s.timeStep % s.outputEvery == 0;
    if (!outputStep) continue;
    if (s.printFinal) printSolvedFields(listing, s);
    postProcess(listing, s);
    if (s.writeUnsteady) appendUnsteadyRecord(channel(kUnsteadyFile), s);
  }

  saveRestart(channel(kRestartFile), s);
  stopRun();
}

}  // namespace ductflow
