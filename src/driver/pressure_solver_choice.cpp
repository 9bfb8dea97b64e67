#include "driver/pressure_solver_choice.h"

#include <cerrno>
#include <cfenv>
#include <cmath>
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

float pseudoTimeStepChosen() {
  const char* text = std::getenv("DUCTFLOW_PSEUDO_TIME_STEP");
  if (text == nullptr || *text == '\0') return 0.0f;
  // Read with the floating-point traps held, so that a value beyond float's
  // range is refused here rather than ending the run as an overflow.
  std::fenv_t traps;
  std::feholdexcept(&traps);
  char* end = nullptr;
  errno = 0;
  const float step = std::strtof(text, &end);
  const bool outOfRange = errno == ERANGE;
  std::fesetenv(&traps);
  // strtof would skip leading blanks and accept "inf" and "nan"; a step must
  // start with a digit or a point and end with the text.
  const bool numberFirst = (text[0] >= '0' && text[0] <= '9') || text[0] == '.';
  if (!numberFirst || outOfRange || *end != '\0' || !std::isfinite(step) || !(step > 0.0f)) {
    throw Refusal(std::string("DUCTFLOW_PSEUDO_TIME_STEP: must be a positive number (is \"") +
                  text + "\")");
  }
  return step;
}

}  // namespace ductflow
