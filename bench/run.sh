#!/usr/bin/env bash
# Benchmark of `dovi print` against the floor (bench/floor.c) on generated
# CRUX systems of 250, 1000 and 4000 installed packages, and of start-up on
# a system with none installed against a C program that only prints "0".
#
#   bench/run.sh [options]
#
#   --sizes "250 1000 4000"  package counts (the empty system always runs too)
#   --rounds 5               hyperfine rounds per case, command order alternating
#   --runs 100               timed runs per command and round
#   --seed 1                 generator seed
#   --cpus auto              taskset CPU list for every measured run: "auto"
#                            takes the two idlest CPUs over two seconds before
#                            the run, "" pins nothing
#   --work DIR               generated systems, programs and results
#                            (default /tmp/dovi-bench; results in DIR/results)
#   --build DIR              build directories: DIR for dovi with the shared C++
#                            runtime, DIR-static for dovi with libstdc++ and
#                            libgcc linked in (default WORK/build); both Release
#   --cmake-args "..."       further CMake arguments for both builds
#   --dovi PATH              time this dovi binary (in both places) instead
#   --no-build               reuse the programs of the last run in WORK/bin
#   --exec N 'command'       no benchmark: lay the system of N packages over the
#                            real paths and run the shell command there, for
#                            profiling (strace -c, perf, valgrind). It runs as
#                            the namespace's root after one dovi run (so the
#                            cache is valid), with HOME set to the user's;
#                            $AS_USER runs a program as the user; $DOVI (static
#                            runtime), $DOVI_SHARED, $FLOOR and $ZERO name the
#                            programs.
#
# Each case lays the generated system over /usr, /etc and /var in a private
# mount namespace (overlay mounts, the generated tree copied to a temporary
# upper directory) and runs every measured program as an ordinary user: as
# root through setpriv with uid and gid 65534 and a HOME it can write; as any
# other user inside `unshare -r`, where the user is the caller mapped to root.
# It checks that dovi's count equals the floor's and the generator's, times
# warm runs (valid cache) and cold runs (cache removed before each run by
# hyperfine --prepare) and measures peak memory with /usr/bin/time.
# Needs hyperfine, /usr/bin/time (Debian: apt-get install -y hyperfine time),
# util-linux (unshare, setpriv), cmake, a C compiler and python3.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=$(cd "$here/.." && pwd)

sizes="250 1000 4000"
rounds=5
runs=100
seed=1
cpus=auto
work=/tmp/dovi-bench
build=""
cmake_args=""
dovi=""
no_build=""
exec_size=""
inner=""
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --cmake-args) cmake_args=$2; shift 2 ;;
    --dovi) dovi=$2; shift 2 ;;
    --no-build) no_build=1; shift ;;
    --exec) exec_size=$2; export DOVI_BENCH_EXEC=$3; shift 3 ;;
    --inner) inner=$2; shift 2 ;;  # internal: one case, inside the namespace
    -h|--help) sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done

PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3
bin=$work/bin

# --- one case, inside the private mount namespace ------------------------------
if [ -n "$inner" ]; then
  n=$inner
  sys=$work/sys-$seed-$n
  run=$(mktemp -d "$work/run-$n.XXXXXX")
  chmod 755 "$run"
  trap 'rm -rf "$run"' EXIT
  for top in usr etc var; do
    mkdir -p "$run/upper" "$run/work/$top"
    cp -a "$sys/$top" "$run/upper/$top"
    mount -t overlay overlay -o "lowerdir=/$top,upperdir=$run/upper/$top,workdir=$run/work/$top" "/$top"
  done
  home=$run/home
  out=$run/out
  mkdir -p "$home" "$out"
  as_user=()
  if [ -z "${DOVI_BENCH_USERNS-}" ]; then
    chown 65534:65534 "$home" "$out"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
  pin=()
  [ -n "$cpus" ] && pin=(taskset -c "$cpus")
  user() { "${as_user[@]}" env -i PATH=/usr/bin:/bin HOME="$home" "${pin[@]}" "$@"; }
  cache=$home/.cache/dovi.json

  if [ -n "${DOVI_BENCH_EXEC-}" ]; then
    user "$bin/dovi-static" print >/dev/null
    env HOME="$home" AS_USER="${as_user[*]}" DOVI="$bin/dovi-static" DOVI_SHARED="$bin/dovi-shared" \
      FLOOR="$bin/floor" ZERO="$bin/zero" bash -c "$DOVI_BENCH_EXEC"
    exit
  fi

  # The same count from every program, cold and warm.
  expected=$(sed -n 's/^expected_count: //p' "$sys/MANIFEST")
  counts=""
  for prog in dovi-shared dovi-static; do
    rm -f "$cache"
    counts+=" $prog-cold=$(user "$bin/$prog" print)"
    counts+=" $prog-warm=$(user "$bin/$prog" print)"
    [ -s "$cache" ] || { echo "run.sh: $prog wrote no cache file" >&2; exit 1; }
  done
  for variant in adapt list stat; do
    counts+=" floor-$variant=$(user "$bin/floor" -l $variant)"
  done
  counts+=" floor-cold=$(user "$bin/floor" -c)"
  echo "counts (expected $expected):$counts"
  for c in $counts; do
    [ "${c#*=}" = "$expected" ] || { echo "run.sh: counts differ at $n packages" >&2; exit 1; }
  done

  # hyperfine rounds; the order of the commands is reversed every other round.
  timed() {  # case name, prepare command or "", then "label=command"...
    local name=$1 prepare=$2 r i args
    shift 2
    for ((r = 1; r <= rounds; ++r)); do
      local cmds=("$@")
      if ((r % 2 == 0)); then
        cmds=()
        for ((i = $#; i >= 1; --i)); do cmds+=("${!i}"); done
      fi
      args=(-N --style none --warmup 10 --runs "$runs" --export-json "$out/$name-$r.json")
      [ -n "$prepare" ] && args+=(--prepare "$prepare")
      for c in "${cmds[@]}"; do args+=(-n "${c%%=*}" "${c#*=}"); done
      user hyperfine "${args[@]}" >/dev/null 2>>"$out/hyperfine.log"
    done
  }
  user "$bin/dovi-static" print >/dev/null  # a valid cache for the warm runs
  if [ "$n" -eq 0 ]; then
    timed empty-warm "" "zero=$bin/zero" "dovi-shared=$bin/dovi-shared print" \
      "dovi-static=$bin/dovi-static print"
    timed empty-cold "rm -f $cache" "zero=$bin/zero" "dovi-shared=$bin/dovi-shared print" \
      "dovi-static=$bin/dovi-static print"
  else
    timed warm "" "floor=$bin/floor" "dovi-shared=$bin/dovi-shared print" \
      "dovi-static=$bin/dovi-static print" "floor-list=$bin/floor -l list" \
      "floor-stat=$bin/floor -l stat"
    timed cold "rm -f $cache" "floor=$bin/floor -c" "dovi-shared=$bin/dovi-shared print" \
      "dovi-static=$bin/dovi-static print"
  fi

  # Peak memory: the largest maximum resident set size of five runs.
  peak() {  # label, "cold" or "warm", then the command
    local label=$1 mode=$2 i kb
    shift 2
    for i in 1 2 3 4 5; do
      [ "$mode" = cold ] && rm -f "$cache"
      kb=$(user /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n1)
      echo "$label $kb" >>"$out/peak.txt"
    done
  }
  user "$bin/dovi-static" print >/dev/null
  if [ "$n" -eq 0 ]; then
    peak zero warm "$bin/zero"
  else
    peak floor-warm warm "$bin/floor"
    peak floor-cold warm "$bin/floor" -c
  fi
  for prog in dovi-shared dovi-static; do
    user "$bin/$prog" print >/dev/null
    peak "$prog-warm" warm "$bin/$prog" print
    peak "$prog-cold" cold "$bin/$prog" print
  done
  mkdir -p "$work/results/$n"
  cp "$out"/* "$work/results/$n/"
  exit 0
fi

# --- the driver -------------------------------------------------------------------
command -v hyperfine >/dev/null || { echo "run.sh: hyperfine is missing (apt-get install -y hyperfine)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "run.sh: /usr/bin/time is missing (apt-get install -y time)" >&2; exit 1; }

mkdir -p "$bin"
chmod 755 "$work"
if [ -z "$no_build" ]; then
  if [ -n "$dovi" ]; then
    cp "$dovi" "$bin/dovi-shared"
    cp "$dovi" "$bin/dovi-static"
  else
    # The project's option picks the runtime; the linker flags do the same
    # for a tree that has no such option.
    build=${build:-$work/build}
    # shellcheck disable=SC2086
    cmake --no-warn-unused-cli -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDOVI_STATIC_CXX_RUNTIME=OFF \
      $cmake_args >/dev/null
    cmake --build "$build" --target dovi -j8 >/dev/null
    # shellcheck disable=SC2086
    cmake --no-warn-unused-cli -S "$src" -B "$build-static" -DCMAKE_BUILD_TYPE=Release -DDOVI_STATIC_CXX_RUNTIME=ON \
      "-DCMAKE_EXE_LINKER_FLAGS=-static-libstdc++ -static-libgcc" $cmake_args >/dev/null
    cmake --build "$build-static" --target dovi -j8 >/dev/null
    cp "$build/dovi" "$bin/dovi-shared"
    cp "$build-static/dovi" "$bin/dovi-static"
  fi
  cc -O2 -o "$bin/floor" "$here/floor.c"
  cc -O2 -o "$bin/zero" "$here/zero.c"
fi
for prog in dovi-shared dovi-static floor zero; do
  [ -x "$bin/$prog" ] || { echo "run.sh: $bin/$prog is missing" >&2; exit 1; }
done
chmod 755 "$bin" "$bin"/*

cases="0 $sizes"
[ -n "$exec_size" ] && cases=$exec_size
for n in $cases; do
  if [ ! -f "$work/sys-$seed-$n/MANIFEST" ]; then
    rm -rf "$work/sys-$seed-$n"
    echo "generating a system of $n packages (seed $seed)"
    "$PY" "$here/gen_system.py" --seed "$seed" --packages "$n" "$work/sys-$seed-$n" >/dev/null
  fi
done

if [ "$cpus" = auto ]; then
  cpus=$("$PY" - <<'PY'
import time
def busy():
    out = {}
    with open("/proc/stat") as f:
        for line in f:
            p = line.split()
            if p[0].startswith("cpu") and p[0] != "cpu":
                v = list(map(int, p[1:]))
                out[int(p[0][3:])] = (sum(v), v[3] + v[4])
    return out
a = busy()
time.sleep(2)
b = busy()
load = {c: 1 - (b[c][1] - a[c][1]) / max(1, b[c][0] - a[c][0]) for c in a}
print(",".join(str(c) for c in sorted(sorted(load, key=load.get)[:2])))
PY
)
fi

self=("$here/run.sh" --rounds "$rounds" --runs "$runs" --seed "$seed" --cpus "$cpus" --work "$work")
namespace() {
  if [ "$(id -u)" -eq 0 ]; then
    unshare --mount --propagation private "$@"
  else
    DOVI_BENCH_USERNS=1 unshare -r --mount --propagation private "$@"
  fi
}
if [ -n "$exec_size" ]; then
  namespace "${self[@]}" --inner "$exec_size"
  exit
fi

rm -rf "$work/results"
mkdir -p "$work/results"
for n in $cases; do
  echo "== $n packages"
  namespace "${self[@]}" --inner "$n"
done

{
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "machine: $(nproc) cores ($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)); measured runs pinned to CPUs ${cpus:-(none)}"
  echo "load average after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "seed $seed; $rounds rounds of $runs runs per command"
  echo
  # shellcheck disable=SC2086  # the sizes are words
  "$PY" "$here/summarize.py" "$work/results" $sizes
} | tee "$work/results/summary.md"
