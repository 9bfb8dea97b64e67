# Writes OUTPUT, a C++ source defining ductflow::projectVersion(), with the
# version tools/version.sh prints (git's word from a clone, the project's
# CMake version otherwise). Run at every build; the file is rewritten only
# when the version changed, so that an unchanged tree rebuilds nothing.
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -DFALLBACK=... -P project_version.cmake
execute_process(COMMAND bash "${SOURCE_DIR}/tools/version.sh"
                OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0 OR version STREQUAL "")
  set(version "${FALLBACK}")
endif()
file(CONFIGURE OUTPUT "${OUTPUT}" @ONLY CONTENT [[
// Made by cmake/project_version.cmake at build time.
#include "version/project_version.h"

namespace ductflow {

std::string_view projectVersion() { return "@version@"; }

}  // namespace ductflow
]])
