#!/usr/bin/env bash
# version.sh: prints the project's version, the one every program and tool
# reports: from a clone, what git says of the checked-out commit (the nearest tag
# v<version> and the commits since, or the version of the top CMakeLists.txt
# and the commit's short hash; "-dirty" for uncommitted changes); outside a
# clone, the version of the top CMakeLists.txt alone.
#   tools/version.sh [--help | --version]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
base=$(sed -n 's/^project(ductflow VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
version=$base
if top=$(git -C "$root" rev-parse --show-toplevel 2>/dev/null) && [ "$top" = "$root" ]; then
  if d=$(git -C "$root" describe --tags --match 'v[0-9]*' --dirty 2>/dev/null); then
    version=${d#v}
  elif h=$(git -C "$root" rev-parse --short=10 HEAD 2>/dev/null); then
    version="$base-g$h"
    git -C "$root" diff --quiet HEAD -- 2>/dev/null || version+="-dirty"
  fi
fi
case ${1:-} in
-h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" ;;
--version) echo "version.sh (ductflow) $version" ;;
*) echo "$version" ;;
esac
