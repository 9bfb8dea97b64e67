/*
 * Prepares the process, from its descriptors to its floating-point traps, before calling the body,
 * and ends the run according to what the body throws.
 */
#include "driver/guarded_run.h"

#include <new>

#include "records/channels.h"
#include "records/interrupts.h"
#include "records/run_error.h"
#include "records/run_summary.h"
#include "records/termination.h"
#include "version/project_version.h"

namespace ductflow {

void runGuarded(int argc, char** argv, const std::function<void()>& body) {
  openClosedStandardDescriptors();
  startRunSummary(projectVersion());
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
    // Catches the allocation failures that nearer code has not already turned into a Refusal.
    endWithRefusal(Refusal("not enough memory for the run"));
  }
  stopRun();
}

}  // namespace ductflow
