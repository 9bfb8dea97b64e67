// The two ends of a run and the floating-point environment.
#pragma once

#include <cfenv>
#include <string>

#include "records/run_error.h"
#include "records/run_summary.h"

namespace ductflow {

// How a run that did not fail ends.
struct RunEnd {
  int status = 0;                              // exit status
  std::string note;                            // one line for standard error, without newline
  bool stopMessage = true;                     // "Stop - Program terminated." on the console
  RunOutcome outcome = RunOutcome::Converged;  // for the run summary
  int signal = 0;                              // the stop signal of an interrupted run
};

// Normal stop: every channel closed, then "Stop - Program terminated." on
// the console, the note on standard error and the exit status (0 unless
// `end` says otherwise). A channel that cannot be closed ends the run with
// its error report instead, without the stop message.
[[noreturn]] void stopRun(const RunEnd& end = {});

// Descriptors 0, 1 and 2 that are closed when the program starts are opened
// on the null device, so that no file of the run takes their place.
void openClosedStandardDescriptors() noexcept;

// The run-time error report on standard error, every channel closed, exit
// status 1.
[[noreturn]] void endWithRunTimeError(const RunTimeError& e);

// One line "ductflow: <what>" on standard error, every channel closed, exit
// status 1.
[[noreturn]] void endWithRefusal(const Refusal& r);

// Traps overflow, division by zero and invalid operations for the rest of
// the process; a trap ends the run with M6104, M6103 or M6101.
void enableFloatingPointTraps();

// Bytes of the report for `e` (tests).
std::string runTimeErrorReport(const RunTimeError& e);

// Holds the traps off for the lifetime of the guard (conversions in the
// input reader that must report range errors instead of trapping).
class FpTrapsHeld {
 public:
  FpTrapsHeld();
  ~FpTrapsHeld();
  FpTrapsHeld(const FpTrapsHeld&) = delete;
  FpTrapsHeld& operator=(const FpTrapsHeld&) = delete;

 private:
  std::fenv_t env_;
};

}  // namespace ductflow
