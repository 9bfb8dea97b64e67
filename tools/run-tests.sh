#!/usr/bin/env bash
# run-tests.sh: builds ductflow with every test and runs them.
#   tools/run-tests.sh                  Release build in build/
#   BUILD_DIR=dir tools/run-tests.sh -DDUCTFLOW_SANITIZE=ON
#   tools/run-tests.sh --help | --version
# Arguments go to CMake. It installs what building and the tests need
# (tools/install-deps.sh build tools test), never removing a package; a test
# whose needs are absent is skipped, and the reasons are listed at the end.
# The tests run side by side on CTEST_PARALLEL_LEVEL processes when it is
# set, else on as many as the processors this script may use (its CPU
# affinity, and the CPU quota of its control group where one is set).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$(dirname "$0")/script-options.sh" "$@"
"$root/tools/install-deps.sh" build tools test
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUCTFLOW_WERROR=ON "$@"
cmake --build "$build"
junit="$build/Testing/ctest-junit.xml"
rm -f "$junit"
# The processors given to this process: nproc counts those of its CPU
# affinity; a control group's quota (cpu.max, "quota period") may allow fewer.
processors() {
  local n quota period
  n=$(nproc)
  if read -r quota period 2>/dev/null </sys/fs/cgroup/cpu.max && [ "$quota" != max ] &&
    [ "${period:-0}" -gt 0 ]; then
    quota=$(((quota + period - 1) / period))
    [ "$quota" -lt "$n" ] && n=$quota
  fi
  echo "$n"
}
jobs=${CTEST_PARALLEL_LEVEL:-$(processors)}
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 \
  --output-junit "$junit" || status=$?
"$root/tools/skipped-tests.sh" "$junit"
exit $status
