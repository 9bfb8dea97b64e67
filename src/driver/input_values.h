// How the readers of the optional input files show a value in a refusal.
#pragma once

#include <cstdio>
#include <string>

namespace ductflow {

// A real as the user would write it, with every digit single precision
// keeps.
inline std::string shownValue(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(v));
  return buf;
}

}  // namespace ductflow
