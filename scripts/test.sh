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
# Each pass ends with a line of its own counts; the cases labelled memcheck
# (valgrind) are left out of a sanitizer pass, and named there. The last
# line is the count over both passes: "N passed, N failed", with
# ", N skipped" when any case skipped.
# Before the builds, two checks of the source: the include direction under
# src/ against docs/layers.txt (scripts/check-layers.sh), and the format of
# src/ and tests/ against .clang-format, when clang-format is installed.
# After the first pass, clang-tidy checks src/ with that build's
# compile_commands.json and the tree's .clang-tidy, when it is installed.
# Exits non-zero when a check of the source, a build, any test of either
# pass or clang-tidy fails, and under CI=true when any case skipped.
# CI=true is passed on as it is, so that the end-to-end tests run instead of
# skipping; with it, both builds treat warnings as errors, and clang-format
# and clang-tidy must be installed and run.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

build_dir=${1:-build}
shift || true
# Given last, so that CI's stricter build wins over any option passed.
ci_options=()
[ "${CI-}" != true ] || ci_options=(-DDOVI_WERROR=ON)

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

passed=0 failed=0 skipped=0

# Configures, builds and tests one build directory, then says how it went
# in one line and adds its counts to the totals. Further arguments after
# the label and the directory go to CMake; CTEST_EXCLUDE, when set, is a
# label whose cases this pass leaves out. Non-zero when any step fails.
run_suite() {
  local label=$1 dir=$2
  shift 2
  local junit=$dir/test-results.xml
  local exclude=()
  [ -z "${CTEST_EXCLUDE-}" ] || exclude=(-LE "$CTEST_EXCLUDE")
  rm -f "$junit"
  # The build type is set each time (an option passed may still change it):
  # a build/ that scripts/demo.sh configured for Release would otherwise
  # keep -O3, whose false -Wrestrict warnings fail a -Werror build.
  if ! cmake -S . -B "$dir" -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" ||
    ! cmake --build "$dir" -j "$jobs"; then
    echo "test.sh: $label: the build failed, no test ran"
    return 1
  fi
  if [ -n "${CTEST_EXCLUDE-}" ]; then
    local left_out
    left_out=$(ctest --test-dir "$dir" -N -L "$CTEST_EXCLUDE" | sed -n 's/^Total Tests: //p')
    echo "test.sh: $label: leaves out the ${left_out:-0} cases labelled $CTEST_EXCLUDE: $CTEST_EXCLUDE_WHY"
  fi
  local status=0
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" \
    "${exclude[@]}" --output-junit "$(realpath -m "$junit")" || status=$?
  if [ ! -f "$junit" ]; then
    echo "test.sh: $label: ctest wrote no results"
    return 1
  fi
  # The counts are attributes of the one <testsuite> element.
  local tests failures skips disabled
  count() { sed -n "s/^[[:space:]]*$1=\"\([0-9]*\)\".*/\1/p" "$junit" | head -n 1; }
  tests=$(count tests) failures=$(count failures) skips=$(count skipped) disabled=$(count disabled)
  local pass_passed=$((tests - failures - skips - disabled))
  local pass_skipped=$((skips + disabled))
  passed=$((passed + pass_passed))
  failed=$((failed + failures))
  skipped=$((skipped + pass_skipped))
  echo "test.sh: $label: $pass_passed passed, $failures failed, $pass_skipped skipped"
  # The suites fail a case that cannot run under CI=true; this catches any
  # case that skips all the same.
  if [ "${CI-}" = true ] && [ "$pass_skipped" -gt 0 ]; then
    echo "test.sh: $label: CI=true: $pass_skipped cases skipped, where every case must run"
    [ "$status" -ne 0 ] || status=1
  fi
  return "$status"
}

# clang-tidy over the sources under src/ of one configured build directory,
# with the checks of .clang-tidy; its findings go to DIR/clang-tidy.log and
# are shown when there are any. Non-zero on a finding, or when clang-tidy is
# missing under CI=true.
run_clang_tidy() {
  local dir=$1
  if ! command -v clang-tidy >/dev/null 2>&1; then
    if [ "${CI-}" = true ]; then
      echo "test.sh: CI=true: clang-tidy is not installed (scripts/install-deps.sh installs it)"
      return 1
    fi
    echo "test.sh: clang-tidy is not installed: the static checks are left out"
    return 0
  fi
  if [ ! -f "$dir/compile_commands.json" ]; then
    echo "test.sh: clang-tidy: no $dir/compile_commands.json"
    return 1
  fi
  local log=$dir/clang-tidy.log sources
  sources=$(find src -name '*.cpp' | sort)
  if printf '%s\n' "$sources" | xargs -P "$jobs" -n 4 clang-tidy -p "$dir" --quiet >"$log" 2>&1; then
    echo "test.sh: clang-tidy: $(printf '%s\n' "$sources" | wc -l) files under src/, no findings"
    return 0
  fi
  grep -v -e '^[0-9]* warnings\? generated\.$' -e '^Suppressed [0-9]* warnings' \
    -e '^Use -header-filter=' "$log" || true
  echo "test.sh: clang-tidy found the above (the whole output: $log)"
  return 1
}

# The include direction and the format, each named when it fails. The
# format is clang-format's own of the version installed, which is Debian's
# (scripts/install-deps.sh) for CI. Non-zero when either fails, or when
# clang-format is missing under CI=true.
run_source_checks() {
  local status=0 sources
  bash scripts/check-layers.sh || { echo "test.sh: includes that run against docs/layers.txt"; status=1; }
  if ! command -v clang-format >/dev/null 2>&1; then
    if [ "${CI-}" = true ]; then
      echo "test.sh: CI=true: clang-format is not installed (scripts/install-deps.sh installs it)"
      return 1
    fi
    echo "test.sh: clang-format is not installed: the format is not checked"
    return "$status"
  fi
  sources=$(find src tests \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | sort)
  if ! printf '%s\n' "$sources" | xargs clang-format --dry-run --Werror; then
    echo "test.sh: files unlike .clang-format above (clang-format -i FILE... formats them)"
    status=1
  fi
  [ "$status" -ne 0 ] ||
    echo "test.sh: source checks: includes follow docs/layers.txt, $(printf '%s\n' "$sources" | wc -l) files formatted"
  return "$status"
}

# The closing line, over every pass: always the last line of the output.
closing() {
  if [ "$skipped" -gt 0 ]; then
    echo "$passed passed, $failed failed, $skipped skipped"
  else
    echo "$passed passed, $failed failed"
  fi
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

# valgrind cannot run a sanitizer build; the cases that run it are left out
# of a sanitizer pass by their label.
export CTEST_EXCLUDE_WHY="valgrind cannot run a sanitizer build, whose own checks cover those runs"

source_status=0
run_source_checks || source_status=$?

status=0
if [ "$sanitized_already" -eq 1 ]; then
  CTEST_EXCLUDE=memcheck run_suite "sanitizer pass ($build_dir)" "$build_dir" "$@" \
    "${ci_options[@]}" || status=$?
  [ "$status" -ne 0 ] || run_clang_tidy "$build_dir" || status=$?
  [ "$source_status" -eq 0 ] || { echo "test.sh: the source checks failed"; status=1; }
  closing
  exit "$status"
fi
run_suite "plain pass ($build_dir)" "$build_dir" "$@" "${ci_options[@]}" || status=$?
tidy_status=0
run_clang_tidy "$build_dir" || tidy_status=$?

if [ "${DOVI_SKIP_SANITIZE-}" = 1 ]; then
  if [ "${CI-}" = true ]; then
    echo "test.sh: CI=true: DOVI_SKIP_SANITIZE ignored, the sanitizer pass runs"
  else
    echo "test.sh: DOVI_SKIP_SANITIZE=1: sanitizer pass left out"
    [ "$source_status" -eq 0 ] || echo "test.sh: the source checks failed"
    closing
    [ "$status" -eq 0 ] && [ "$tidy_status" -eq 0 ] && [ "$source_status" -eq 0 ]
    exit
  fi
fi

sanitize_dir=${DOVI_SANITIZE_BUILD_DIR:-${build_dir%/}-sanitize}
echo "test.sh: the suite again with -DDOVI_SANITIZE=ON in $sanitize_dir"
sanitize_status=0
CTEST_EXCLUDE=memcheck run_suite "sanitizer pass ($sanitize_dir)" "$sanitize_dir" "$@" \
  "${ci_options[@]}" -DDOVI_SANITIZE=ON || sanitize_status=$?

[ "$status" -eq 0 ] || echo "test.sh: the plain pass ($build_dir) failed"
[ "$sanitize_status" -eq 0 ] || echo "test.sh: the sanitizer pass ($sanitize_dir) failed"
[ "$tidy_status" -eq 0 ] || echo "test.sh: clang-tidy failed"
[ "$source_status" -eq 0 ] || echo "test.sh: the source checks failed"
closing
[ "$status" -eq 0 ] && [ "$sanitize_status" -eq 0 ] && [ "$tidy_status" -eq 0 ] &&
  [ "$source_status" -eq 0 ]
