/*
 * Prepares the process, runs the body and turns the exceptions listed here into an ending. The
 * set-up calls come first, so the body already runs with signal handlers and floating-point traps
 * in place.
 */
#include "driver/guarded_run.h"

#include <new>

#include "records/channels.h"
#include "records/interrupts.h"
#include "records/run_error.h"
#include "records/termination.h"

namespace ductflow {

void runGuarded(int argc, char** argv, const std::function<void()>& body) {
  openClosedStandardDescriptors();
  setCommandLine(argc, argv);
  installStopSignalHandlers();
  enableFloatingPointTraps();
  try {
    body();
  } catch (const RunTimeError& e) {
    endWithRunTimeError(e);
  } catch (const Refusal& r) {
    endWithRefusal(r);
  } catch (const std::bad_alloc&) {
    // Reached by allocations that no closer handler, such as the one in readGrid, has reported in
    // more detail.
    endWithRefusal(Refusal("not enough memory for the run"));
  }
  stopRun();
}

}  // namespace ductflow
