#!/usr/bin/env bash
# Benchmark of `dovi print` against the floor (bench/floor.c) on the three
# shared CRUX systems (250, 1000 and 4000 installed packages from real ports
# collections), and of start-up on a system with none installed against a C
# program that only prints "0" (bench/zero.c). Run it as root:
#
#   bench/run.sh [options]
#
#   --data DIR        where s250.tar.xz, s1000.tar.xz and s4000.tar.xz lie
#                     (default: the shared folder beside the repository,
#                     SRC/../shared/bench)
#   --systems "s250 s1000 s4000"   which of them (the empty system always runs)
#   --rounds 3        rounds in one namespace per system, the command order
#                     reversed every other round
#   --runs 30         timed runs per command and round (--warmup 5 before)
#   --cpus auto       taskset CPU list for every measured run: "auto" takes
#                     the two idlest CPUs over two seconds, "" pins nothing
#   --work DIR        unpacked systems, programs and results (default
#                     /tmp/dovi-bench; results in DIR/results, the table in
#                     DIR/results/summary.md)
#   --dovi PATH       time this dovi binary instead of building one
#   --also LABEL=PATH time another dovi binary beside it, under LABEL (may
#                     be given more than once; for pricing a change)
#   --sandbox PATH    the script that lays a system over the real paths
#                     (default SRC/scripts/sandbox.sh)
#   --cold            also the cold rows, after each system's warm rounds:
#                     each run alone after its own drop of the kernel's
#                     caches (sync; echo 3 > /proc/sys/vm/drop_caches), as
#                     after boot: floor cold --list, the parallel limit
#                     (bench/parread.c, 32 threads and 1, over the Pkgfiles a
#                     correct lookup reads), a read of the database file,
#                     and for each dovi print with a valid dovi.json, print
#                     without it and the watch until its first line (see
#                     bench/cold.py). Where /proc/sys/vm/drop_caches cannot
#                     be written, it says so and skips the cold rows.
#   --cold-rounds 5   rounds of the cold rows, the order reversed every other
#                     round
#   --disks host      the disks the cold rows run on, in turn: "host" (the
#                     unpacked system where it lies, on the machine's own
#                     disk), "loop-dio" (a copy on an ext4 image on a loop
#                     device with direct I/O) and "delay" (the same behind a
#                     fixed wait a request, DELAY_US, default 4000 µs); the
#                     last two made and removed by DATA/disk-profile.sh. On
#                     delay the serial rows (floor cold --list, parread 1)
#                     are left out: they would take minutes a run
#   --warm-threads 0  after each system's warm rounds, this many warm runs of
#                     each dovi print under strace -f, free and then taskset
#                     to the first CPU of --cpus, counting the threads they
#                     start (a helper started where nothing waits for a disk)
#   --no-warm         no warm rounds (with --cold: the cold rows alone)
#   --exec SYSTEM 'command'   no benchmark: run the shell command as the
#                     benchmark user with SYSTEM (s250, s1000, s4000 or
#                     empty) laid over the real paths, after one dovi and one
#                     floor run, for profiling (strace -c, perf, valgrind);
#                     $DOVI, $FLOOR and $ZERO name the programs
#
# Each system is unpacked once below WORK and laid over /usr, /etc, /var and
# /home by the sandbox script, in a private mount namespace; every measured
# program runs there as uid 1000, the owner of home/bench, with HOME
# /home/bench and nothing else in its environment. The counts of dovi (cold
# and warm) and of every floor variant must equal the system's expected
# count; the summary says where they do not, and the run then fails. The bars are the best floor of each kind: warm,
# the lowest median of its four warm variants; rebuild (the database read and
# the cache written), the lower of "floor rebuild" and "floor rebuild
# --adapt"; cold, the lower of "cold --list" and "cold --adapt".
# Needs hyperfine and GNU time (apt-get install -y hyperfine time),
# util-linux, xz, cmake, a C compiler and python3.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=$(cd "$here/.." && pwd)

data=$src/../shared/bench
systems="s250 s1000 s4000"
rounds=3
runs=30
warmup=5
cpus=auto
work=/tmp/dovi-bench
dovi=""
also=()
sandbox=$src/scripts/sandbox.sh
exec_system="" exec_cmd=""
cold=no cold_rounds=5 warm=yes disks=host warm_threads=0
while [ $# -gt 0 ]; do
  case "$1" in
    --data) data=$2; shift 2 ;;
    --systems) systems=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --dovi) dovi=$2; shift 2 ;;
    --also) also+=("$2"); shift 2 ;;
    --sandbox) sandbox=$2; shift 2 ;;
    --exec) exec_system=$2; exec_cmd=$3; shift 3 ;;
    --cold) cold=yes; shift ;;
    --cold-rounds) cold_rounds=$2; shift 2 ;;
    --no-warm) warm=no; shift ;;
    --disks) disks=$2; shift 2 ;;
    --warm-threads) warm_threads=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done

fail() { echo "run.sh: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "run it as root: the systems are laid over the real paths"
command -v hyperfine >/dev/null || fail "hyperfine is missing (apt-get install -y hyperfine)"
[ -x /usr/bin/time ] || fail "/usr/bin/time is missing (apt-get install -y time)"
[ -x "$sandbox" ] || fail "no sandbox script at $sandbox"
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3
case "$work" in /usr/* | /etc/* | /var/* | /home/*) fail "--work must lie outside /usr, /etc, /var and /home" ;; esac

# --- programs, in a directory the benchmark user may read and run -----------
mkdir -p "$work"
chmod 755 "$work"
bin=$work/bin
rm -rf "$bin"
mkdir -p "$bin"
if [ -z "$dovi" ]; then
  cmake -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$work/build" --target dovi -j8 >/dev/null
  dovi=$work/build/dovi
fi
cp "$dovi" "$bin/dovi"
dovis=("dovi=$bin/dovi")
for a in "${also[@]}"; do
  label=${a%%=*}
  [ "$label" != "$a" ] && [ -n "$label" ] || fail "--also takes LABEL=PATH"
  case "$label" in dovi | floor* | zero | *" "*) fail "--also: the label $label is taken or has a space" ;; esac
  cp "${a#*=}" "$bin/$label"
  dovis+=("$label=$bin/$label")
done
cc -O2 -o "$bin/floor" "$here/floor.c"
cc -O2 -o "$bin/zero" "$here/zero.c"
cc -O2 -pthread -o "$bin/parread" "$here/parread.c"
cp "$here/inside.sh" "$here/cold.py" "$bin/"
chmod 755 "$bin" "$bin"/*

# --- systems ------------------------------------------------------------------
# An unpacked system is kept for the next run; the overlay's writes (caches)
# land in it, which the measurements redo anyway.
unpack() {  # system name
  local s=$1
  if [ "$s" = empty ]; then
    # No package installed: an empty database in the past, the shared
    # systems' configuration, no ports.
    if [ ! -d "$work/empty" ]; then
      mkdir -p "$work/empty/var/lib/pkg" "$work/empty/etc" "$work/empty/home/bench/.cache"
      : >"$work/empty/var/lib/pkg/db"
      touch -d @1734567890 "$work/empty/var/lib/pkg/db"
      printf 'prtdir /usr/ports/core\nprtdir /usr/ports/opt\n' >"$work/empty/etc/prt-get.conf"
      chown -R 1000:1000 "$work/empty/home/bench"
      echo '{"expected_text_rule": 0}' >"$work/empty/bench-info.json"
    fi
    return
  fi
  if [ ! -f "$work/$s/bench-info.json" ]; then
    [ -f "$data/$s.tar.xz" ] || fail "no $data/$s.tar.xz (see --data)"
    rm -rf "${work:?}/$s"
    echo "unpacking $s"
    tar -xJf "$data/$s.tar.xz" -C "$work"
  fi
}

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

# Runs a command as the benchmark user with system $1 laid over the paths.
as_user() {
  local root=$work/$1
  shift
  "$sandbox" --uid "$(stat -c %u "$root/home/bench")" --gid "$(stat -c %g "$root/home/bench")" \
    "$root" env -i HOME=/home/bench PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 "$@"
}

if [ -n "$exec_system" ]; then
  unpack "$exec_system"
  as_user "$exec_system" env DOVI="$bin/dovi" FLOOR="$bin/floor" ZERO="$bin/zero" \
    bash -c '"$DOVI" print >/dev/null; "$FLOOR" warm >/dev/null; '"$exec_cmd"
  exit
fi

# The cold rows of system $1 into $2/DISK/ on each disk of --disks.
mounted=""
take_down() {
  if [ -n "$mounted" ]; then bash "$data/disk-profile.sh" down "$mounted" || true; fi
  mounted=""
}
trap take_down EXIT
# A digest of a system's files, names, sizes, times and owners.
same_tree() {
  (cd "$1" && tar --sort=name -cf - usr etc var home bench-info.json 2>/dev/null | md5sum)
}
cold_rows() {
  local s=$1 out=$2 disk root
  for disk in $disks; do
    root=$work/$s
    case "$disk" in
      host) ;;
      loop-dio | delay)
        [ -f "$data/disk-profile.sh" ] || fail "no $data/disk-profile.sh (see --data)"
        mounted=$work/disk-$disk
        bash "$data/disk-profile.sh" down "$mounted" >/dev/null 2>&1 || true
        # The copy is checked against the system: on this machine a loop
        # device with direct I/O has been seen to show an image that lacked
        # part of what was just copied onto it (and ext4 errors after it).
        local attempt=1
        until bash "$data/disk-profile.sh" up "$disk" "$work/$s" "$mounted" &&
          [ "$(same_tree "$work/$s")" = "$(same_tree "$mounted")" ]; do
          echo "run.sh: the copy of $s on the $disk disk differs from it: made again" >&2
          bash "$data/disk-profile.sh" down "$mounted" || true
          [ "$attempt" -lt 5 ] || fail "the $disk disk could not be made whole in 5 attempts"
          attempt=$((attempt + 1))
          sleep 2
        done
        # The sandbox lays every top-level directory over the machine's: only
        # the system's own may be there (its overlay work lies in ROOT/.work).
        rm -rf "${mounted:?}/tmp" "$mounted/lost+found"
        root=$mounted
        ;;
      *) fail "--disks: no disk $disk (host, loop-dio, delay)" ;;
    esac
    echo "== $s cold on $disk"
    mkdir -p "$out/$disk"
    chown "$(stat -c %u:%g "$work/$s/home/bench")" "$out/$disk"
    "$sandbox" "$root" "$PY" "$bin/cold.py" "$bin" "$out/$disk" "$cold_rounds" \
      "$(stat -c %u "$work/$s/home/bench")" "$(stat -c %g "$work/$s/home/bench")" "$disk" "${dovis[@]}"
    take_down
  done
}

rm -rf "$work/results"
mkdir -p "$work/results"
if [ "$cold" = yes ] && ! { sync && echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null; then
  echo "run.sh: /proc/sys/vm/drop_caches cannot be written here: skipping the cold rows" >&2
  cold=no
fi
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for s in empty $systems; do
  unpack "$s"
  out=$work/results/$s
  mkdir -p "$out"
  chown "$(stat -c %u:%g "$work/$s/home/bench")" "$out"
  kind=system
  [ "$s" = empty ] && kind=empty
  echo "== $s"
  if [ "$warm" = no ]; then
    if [ "$cold" = yes ] && [ "$kind" = system ]; then cold_rows "$s" "$out"; fi
    continue
  fi
  as_user "$s" bash "$bin/inside.sh" "$bin" "$out" "$rounds" "$runs" "$warmup" "$cpus" "$kind" \
    "${dovis[@]}"
  if [ "$warm_threads" -gt 0 ] && [ "$kind" = system ]; then
    for where in "" "${cpus%%,*}"; do
      "$sandbox" "$work/$s" "$PY" "$bin/cold.py" threads "$out" "$warm_threads" \
        "$(stat -c %u "$work/$s/home/bench")" "$(stat -c %g "$work/$s/home/bench")" "$where" \
        "${dovis[@]}"
      [ -n "${cpus%%,*}" ] || break
    done
  fi
  # As root in the namespace, which drops the caches before each run and
  # runs the programs as the benchmark user.
  if [ "$cold" = yes ] && [ "$kind" = system ]; then cold_rows "$s" "$out"; fi
  expected=$("$PY" -c 'import json,sys; print(json.load(open(sys.argv[1]))["expected_text_rule"])' \
    "$work/$s/bench-info.json")
  echo "expected $expected" >>"$out/counts.txt"
  differ=""
  while IFS= read -r line; do
    [ "${line#expected }" != "$line" ] && continue
    [ "${line##*=}" = "$expected" ] || differ+=" [$line]"
  done <"$out/counts.txt"
  if [ -n "$differ" ]; then
    # The times then compare different work: said in the summary, and the
    # run fails.
    echo "COUNTS DIFFER at $s (expected $expected):$differ" | tee -a "$work/results/counts-differ.txt" >&2
  else
    echo "counts: all $expected"
  fi
done

{
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "machine: $(nproc) CPUs ($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)), Linux $(uname -r); measured runs pinned to CPUs ${cpus:-(none)}"
  echo "load average before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "$rounds rounds of $runs runs per command (after $warmup warm-up runs), in one namespace per system"
  echo
  # shellcheck disable=SC2086  # the system names are words
  if [ "$warm" = yes ]; then "$PY" "$here/summarize.py" "$work/results" $systems; fi
  if [ "$cold" = yes ] || [ "$warm_threads" -gt 0 ]; then
    echo
    # shellcheck disable=SC2086
    "$PY" "$here/cold.py" summary "$work/results" $systems
  fi
  if [ -f "$work/results/counts-differ.txt" ]; then
    echo
    echo "COUNTS DIFFER: these times compare different work."
    cat "$work/results/counts-differ.txt"
  fi
} | tee "$work/results/summary.md"
[ ! -f "$work/results/counts-differ.txt" ]
