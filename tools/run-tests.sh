#!/usr/bin/env bash
# Builds ductflow with every test and runs them.
#   tools/run-tests.sh                  Release build in build/
#   BUILD_DIR=dir tools/run-tests.sh -DDUCTFLOW_SANITIZE=ON
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUCTFLOW_WERROR=ON "$@"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 900
