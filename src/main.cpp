// ductflow: laminar duct flow and heat transfer. Started without options in
// the working directory that holds DCPIPEC and GRID.INP.
#include "driver/guarded_run.h"
#include "driver/program_info.h"
#include "driver/run_driver.h"

int main(int argc, char** argv) {
  if (const auto status = ductflow::answerInformationRequest(argc, argv)) return *status;
  static ductflow::SolverState state;
  ductflow::runGuarded(argc, argv, [] { ductflow::runSolver(state); });
}
