// The two ends of a run and the floating-point environment.
#pragma once

#include <cfenv>
#include <string>

#include "records/run_error.h"

namespace ductflow {

// Normal stop: "Stop - Program terminated." on the console, every channel
// closed, exit status 0.
[[noreturn]] void stopRun();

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
