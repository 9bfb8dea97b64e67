#!/usr/bin/env bash
# tools/skipped-tests.sh on two small JUnit reports, with and without
# python3: a skipped test is listed with the reason it printed, and a run
# that skipped none says "none" rather than nothing.
#   skipped_tests_test.sh tools/skipped-tests.sh
set -uo pipefail
script=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
expect() { # what, output, wanted
  if [[ $2 != *"$3"* ]]; then
    echo "FAIL: $1: wanted '$3' in:"
    echo "$2"
    failures=$((failures + 1))
  fi
}
cat >"$dir/some.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="Linux" tests="2" failures="0" skipped="1">
  <testcase name="cpp_ok" status="run"><system-out>fine</system-out></testcase>
  <testcase name="python_plots" status="notrun"><system-out>matplotlib is missing: skipped</system-out></testcase>
</testsuite>
XML
cat >"$dir/none.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="Linux" tests="1" failures="0" skipped="0">
  <testcase name="cpp_ok" status="run"><system-out>fine</system-out></testcase>
</testsuite>
XML
# A PATH without python3 takes the script's other way; the tools it needs
# (grep, sed) are linked into a folder of their own.
mkdir "$dir/bin"
for tool in bash grep sed dirname basename cat; do
  ln -s "$(command -v "$tool")" "$dir/bin/$tool"
done
if command -v python3 >/dev/null; then
  expect "with python3, one skipped" "$("$script" "$dir/some.xml")" \
    "python_plots: matplotlib is missing: skipped"
  expect "with python3, none skipped" "$("$script" "$dir/none.xml")" "Skipped tests: none"
fi
expect "without python3, one skipped" "$(PATH=$dir/bin "$script" "$dir/some.xml")" \
  "Skipped: python_plots"
expect "without python3, none skipped" "$(PATH=$dir/bin "$script" "$dir/none.xml")" \
  "Skipped tests: none"
if [ $failures -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "skipped tests listed, and none said as none"
