#!/usr/bin/env bash
# Installs what is missing, builds dovi with its tests and runs the whole
# suite twice: once as configured, then once more built with AddressSanitizer
# and UndefinedBehaviorSanitizer (-DDOVI_SANITIZE=ON) in a second build
# directory, BUILD_DIR-sanitize next to the first.
#
#   scripts/test.sh [BUILD_DIR [CMAKE_OPTION...]]
#
# BUILD_DIR defaults to build/. Further arguments go to CMake as they are, in
# both builds, for example: scripts/test.sh build -DCMAKE_CXX_COMPILER=clang++
# When they turn the sanitizers on already, the first pass is the sanitizer
# run and there is no second one.
#
# Environment:
#   DOVI_SANITIZE_BUILD_DIR  the second build directory (default BUILD_DIR-sanitize)
#   DOVI_SKIP_SANITIZE=1     leaves out the second pass; ignored when CI=true,
#                            since CI always runs it
# Exits non-zero when a build or any test of either pass fails. CI=true is
# passed on as it is, so that the end-to-end tests run instead of skipping.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

build_dir=${1:-build}
shift || true

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

# Configures, builds and tests one build directory; non-zero when any of
# the three fails. (Called in an || list, where set -e does not act.)
run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DBUILD_TESTING=ON "$@" &&
    cmake --build "$dir" -j "$jobs" &&
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs"
}

# The last -DDOVI_SANITIZE given wins, as in CMake.
sanitized_already=0
for arg in "$@"; do
  case "$arg" in
    -DDOVI_SANITIZE=* | -DDOVI_SANITIZE:BOOL=*)
      case "$(printf '%s' "${arg#*=}" | tr '[:lower:]' '[:upper:]')" in
        ON | 1 | TRUE | YES | Y) sanitized_already=1 ;;
        *) sanitized_already=0 ;;
      esac
      ;;
  esac
done

status=0
run_suite "$build_dir" "$@" || status=$?

if [ "$sanitized_already" -eq 1 ]; then
  exit "$status"
fi
if [ "${DOVI_SKIP_SANITIZE-}" = 1 ]; then
  if [ "${CI-}" = true ]; then
    echo "test.sh: CI=true: DOVI_SKIP_SANITIZE ignored, the sanitizer pass runs"
  else
    echo "test.sh: DOVI_SKIP_SANITIZE=1: sanitizer pass left out"
    exit "$status"
  fi
fi

sanitize_dir=${DOVI_SANITIZE_BUILD_DIR:-${build_dir%/}-sanitize}
echo "test.sh: the suite again with -DDOVI_SANITIZE=ON in $sanitize_dir"
sanitize_status=0
run_suite "$sanitize_dir" "$@" -DDOVI_SANITIZE=ON || sanitize_status=$?

if [ "$status" -ne 0 ]; then
  echo "test.sh: the tests of $build_dir failed" >&2
fi
if [ "$sanitize_status" -ne 0 ]; then
  echo "test.sh: the tests of the sanitizer build $sanitize_dir failed" >&2
fi
[ "$status" -eq 0 ] && [ "$sanitize_status" -eq 0 ]
