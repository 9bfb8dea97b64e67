#pragma once
// The project's version, as --version reports it: from git when built from a
// clone, else the CMake project version. It never enters a run's files.
#include <string_view>

namespace ductflow {

std::string_view projectVersion();

}  // namespace ductflow
