#pragma once
// The project's version, as --version reports it: from git when built from a
// clone, else the CMake project version. It never enters a run's files.
// The program and its tools (the grid and export tools) all report it, so
// it has a room of its own that each may use (its library, ductflow_version,
// is made at build time by cmake/project_version.cmake).
#include <string_view>

namespace ductflow {

std::string_view projectVersion();

}  // namespace ductflow
