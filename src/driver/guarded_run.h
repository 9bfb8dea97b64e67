// The top of the program: what turns every failure into its end.
#pragma once

#include <functional>

namespace ductflow {

// Takes the command line as the names of channels used without having been
// opened, turns the floating-point traps on and runs `body`. A RunTimeError
// ends through its report, a Refusal through its one line; both exit with
// status 1. `body` is expected to end through stopRun; if it returns, the
// run stops normally.
[[noreturn]] void runGuarded(int argc, char** argv, const std::function<void()>& body);

}  // namespace ductflow
