#!/usr/bin/env bash
# skipped-tests.sh: lists the tests CTest skipped, each with the reason the
# test printed, from CTest's JUnit report.
#   tools/skipped-tests.sh REPORT.xml
#   tools/skipped-tests.sh --help | --version
# When no test was skipped it says so ("Skipped tests: none").
set -euo pipefail
. "$(dirname "$0")/script-options.sh" "$@"
[ -f "${1:-}" ] || exit 0
if ! command -v python3 >/dev/null 2>&1; then
  list=$(grep -o '<testcase name="[^"]*"[^>]*status="notrun"' "$1" |
    sed 's/<testcase name="\([^"]*\)".*/Skipped: \1/') || true
  echo "${list:-Skipped tests: none}"
  exit 0
fi
python3 - "$1" <<'PY'
import sys
import xml.etree.ElementTree as ET

skipped = [c for c in ET.parse(sys.argv[1]).getroot().iter("testcase")
           if c.get("status") == "notrun"]
if skipped:
    print(f"Skipped tests ({len(skipped)}) and why:")
else:
    print("Skipped tests: none")
for c in skipped:
    out = [line.strip() for line in (c.findtext("system-out") or "").splitlines()]
    out = [line for line in out if line]
    # GoogleTest prints "file:line: Skipped" and the reason on the next line.
    marks = [k for k, line in enumerate(out) if line.endswith(": Skipped")]
    if marks and marks[0] + 1 < len(out):
        why = out[marks[0] + 1]
    else:
        said = [line for line in out if "skip" in line.lower()]
        why = said[-1] if said else (out[-1] if out else "no reason printed")
    print(f"  {c.get('name')}: {why}")
PY
