#include "driver/pressure_solver_choice.h"

#include <cstdlib>
#include <string>

#include "records/run_error.h"

namespace ductflow {

bool multigridChosenForPressure() {
  const char* text = std::getenv("DUCTFLOW_PRESSURE_SOLVER");
  if (text == nullptr) return false;
  const std::string value = text;
  if (value.empty() || value == "sip") return false;
  if (value == "multigrid") return true;
  throw Refusal("DUCTFLOW_PRESSURE_SOLVER: unknown solver \"" + value + "\" (sip or multigrid)");
}

}  // namespace ductflow
