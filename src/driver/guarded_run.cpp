#include "driver/guarded_run.h"

#include "records/channels.h"
#include "records/run_error.h"
#include "records/termination.h"

namespace ductflow {

void runGuarded(int argc, char** argv, const std::function<void()>& body) {
  setCommandLine(argc, argv);
  enableFloatingPointTraps();
  try {
    body();
  } catch (const RunTimeError& e) {
    endWithRunTimeError(e);
  } catch (const Refusal& r) {
    endWithRefusal(r);
  }
  stopRun();
}

}  // namespace ductflow
