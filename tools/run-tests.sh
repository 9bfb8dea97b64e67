#!/usr/bin/env bash
# run-tests.sh: builds ductflow with every test and runs them.
#   tools/run-tests.sh                  Release build in build/
#   BUILD_DIR=dir tools/run-tests.sh -DDUCTFLOW_SANITIZE=ON
#   tools/run-tests.sh --help | --version
# Arguments go to CMake. It installs what building and the tests need
# (tools/install-deps.sh build tools test), never removing a package; a test
# whose needs are absent is skipped, and the reasons are listed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$(dirname "$0")/script-options.sh" "$@"
"$root/tools/install-deps.sh" build tools test
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUCTFLOW_WERROR=ON "$@"
cmake --build "$build"
junit="$build/Testing/ctest-junit.xml"
rm -f "$junit"
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 900 \
  --output-junit "$junit" || status=$?
"$root/tools/skipped-tests.sh" "$junit"
exit $status
