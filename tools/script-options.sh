# Sourced by the shell scripts of tools/: answers --help with the script's
# header comment and --version with the project's version, when either is
# the script's first argument, and exits.
#   . "$(dirname "$0")/script-options.sh" "$@"
case ${1:-} in
-h | --help)
  sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
  exit 0
  ;;
--version)
  echo "$(basename "$0") (ductflow) $("$(dirname "${BASH_SOURCE[0]}")/version.sh")"
  exit 0
  ;;
esac
