#include "driver/pressure_solver_choice.h"

#include <cstdlib>
#include <string>

#include "records/run_error.h"

namespace ductflow {

namespace {

// Whether the variable `name` holds `chosen`: false when it is unset, empty
// or `usual`, true for `chosen`, and any other value refused.
bool chosen(const char* name, const char* usual, const char* chosen, const char* what) {
  const char* text = std::getenv(name);
  if (text == nullptr) return false;
  const std::string value = text;
  if (value.empty() || value == usual) return false;
  if (value == chosen) return true;
  throw Refusal(std::string(name) + ": unknown " + what + " \"" + value + "\" (" + usual + " or " +
                chosen + ")");
}

}  // namespace

bool multigridChosenForPressure() {
  return chosen("DUCTFLOW_PRESSURE_SOLVER", "sip", "multigrid", "solver");
}

bool simplecChosenForPressure() {
  return chosen("DUCTFLOW_PRESSURE_COUPLING", "simple", "simplec", "coupling");
}

}  // namespace ductflow
