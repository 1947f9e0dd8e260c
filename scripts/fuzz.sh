#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each of them for a while.
#
#   scripts/fuzz.sh [SECONDS [FUZZER...]] [-- LIBFUZZER_OPTION...]
#
# SECONDS is the run time of each fuzzer (default 60); FUZZER names a subset
# of package_db, prt_get_conf, pkgfile and cache_json (default all four). The
# fuzzers run at the same time, one process each. Options after -- go to
# every fuzzer as they are, after the script's own, so they can override them
# (for example -jobs=2 -workers=2, or -max_len=65536).
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz) is the build directory;
# FUZZ_PARALLEL=0 runs the fuzzers one after another instead.
#
# New inputs go to a working corpus in $FUZZ_BUILD_DIR/corpus/<fuzzer>, read
# together with the seeds in tests/fuzz/corpus/<fuzzer>, which stay as they
# are; crashes, leaks and time-outs land in $FUZZ_BUILD_DIR/findings/<fuzzer>.
# To keep a finding, minimize it (the fuzzer with -minimize_crash=1) and copy
# it into tests/fuzz/corpus/<fuzzer>/ under a name that says what it is.
# Logs: $FUZZ_BUILD_DIR/logs/<fuzzer>.log (and, with -jobs, the workers' logs in
# $FUZZ_BUILD_DIR/work/<fuzzer>/). Exits 1 when any fuzzer found something.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

all_fuzzers=(package_db prt_get_conf pkgfile cache_json)
seconds=60
fuzzers=()
extra=()
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
  seconds=$1
  shift
fi
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then
    shift
    extra=("$@")
    break
  fi
  fuzzers+=("$1")
  shift
done
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=("${all_fuzzers[@]}")

case "$seconds" in
  ''|*[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number, not '$seconds'" >&2; exit 2 ;;
esac
for f in "${fuzzers[@]}"; do
  case " ${all_fuzzers[*]} " in
    *" $f "*) ;;
    *) echo "fuzz.sh: unknown fuzzer '$f' (known: ${all_fuzzers[*]})" >&2; exit 2 ;;
  esac
done

if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
  echo "fuzz.sh: clang and clang++ are needed (Debian: apt-get install clang libclang-rt-dev)" >&2
  exit 2
fi

build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 8 ] || jobs=8
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DBUILD_TESTING=ON -DDOVI_FUZZ=ON >/dev/null
cmake --build "$build_dir" -j "$jobs" --target fuzzers

build_dir=$(cd "$build_dir" && pwd)
run_one() {
  local name=$1
  local binary=$build_dir/tests/fuzz/${name}_fuzzer
  local corpus=$build_dir/corpus/$name
  local findings=$build_dir/findings/$name
  local work=$build_dir/work/$name
  local log=$build_dir/logs/$name.log
  # -max_len keeps mutations small; the few large seeds (long lines past the
  # reader's buffer) are cut to it here and run whole by the replay tests.
  local options=(-max_total_time="$seconds" -timeout=10 -max_len=4096 -print_final_stats=1
                 -artifact_prefix="$findings/")
  local dict=$root/tests/fuzz/$name.dict
  [ -f "$dict" ] && options+=(-dict="$dict")
  mkdir -p "$corpus" "$findings" "$work" "$(dirname "$log")"
  rm -f "$work"/fuzz-*.log
  # The working corpus comes first: libFuzzer writes new inputs only there.
  # With -jobs the workers write fuzz-N.log into the current directory.
  (cd "$work" && "$binary" "${options[@]}" "${extra[@]}" "$corpus" "$root/tests/fuzz/corpus/$name") \
    >"$log" 2>&1 || true
}

echo "fuzz.sh: running ${fuzzers[*]} for ${seconds}s each; logs in $build_dir/logs/"
if [ "${FUZZ_PARALLEL:-1}" = 0 ]; then
  for f in "${fuzzers[@]}"; do run_one "$f"; done
else
  pids=()
  for f in "${fuzzers[@]}"; do
    run_one "$f" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
fi

found=0
for f in "${fuzzers[@]}"; do
  logs=("$build_dir/logs/$f.log")
  worker_logs=()
  for worker_log in "$build_dir/work/$f"/fuzz-*.log; do
    [ -f "$worker_log" ] && worker_logs+=("$worker_log")
  done
  logs+=("${worker_logs[@]}")
  # With -jobs the parent's log repeats each worker's final statistics, so
  # the executions are counted from the workers' own logs alone.
  count_logs=("$build_dir/logs/$f.log")
  [ ${#worker_logs[@]} -eq 0 ] || count_logs=("${worker_logs[@]}")
  execs=$(grep -h '^stat::number_of_executed_units:' "${count_logs[@]}" |
    awk '{s += $2} END {print s + 0}')
  # The status line with the highest coverage (the last one, for one process).
  last=$(grep -hE '^#[0-9]+.*cov: ' "${logs[@]}" | awk '
    { for (i = 1; i < NF; i++) if ($i == "cov:") c = $(i + 1) + 0 }
    c >= best { best = c; line = $0 }
    END { print line }' || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corpus=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$last")
  mapfile -t artifacts < <(find "$build_dir/findings/$f" -type f | sort)
  if [ ${#artifacts[@]} -gt 0 ] ||
     grep -qE '^==[0-9]+==ERROR|runtime error:|invariant violated' "${logs[@]}"; then
    found=1
    verdict="FOUND ${#artifacts[@]} input(s): ${artifacts[*]:-(see the logs)}"
  else
    verdict="nothing found"
  fi
  printf '%-13s executions %s, cov %s, ft %s, corpus %s inputs: %s\n' \
    "$f" "$execs" "${cov:-?}" "${ft:-?}" "${corpus:-?}" "$verdict"
done
exit "$found"
