#!/usr/bin/env bash
# Benchmark of `dovi watch` on the shared CRUX systems: the latency from a
# change to the new line, the system calls one change costs, the idle cost,
# the peak memory against `dovi print`, and the inotify watches held. Run
# it as root:
#
#   bench/watch.sh [options]
#
#   --data DIR        where s1000.tar.xz and s4000.tar.xz lie (default:
#                     SRC/../shared/bench)
#   --systems "s1000 s4000"   which of them
#   --changes 50      changes timed per kind
#   --idle 60         seconds of no change over which the idle cost is taken
#   --work DIR        unpacked systems, programs and results (default
#                     /tmp/dovi-bench-watch; the table in DIR/results/watch.md)
#   --dovi PATH       measure this dovi binary instead of building one
#   --form FORM       line (the default: the figures above), notify or
#                     metrics: `dovi watch --notify` (against a notification
#                     service on a session bus of its own) or `--metrics
#                     FILE`, with its idle cost and wake-ups (the poll()
#                     calls begun over a second idle spell, under strace),
#                     the system calls of one edited Pkgfile (all
#                     threads, and the main one) and its peak RSS against
#                     plain `dovi watch` in the same sitting
#
# Each system is unpacked below WORK and laid over /usr, /etc, /var and
# /home by scripts/sandbox.sh; inside, bench/watch_measure.py starts
# `dovi watch` as the owner of home/bench, changes the files as root and
# reads the lines. Needs strace, GNU time, util-linux, xz, cmake and
# Debian's python3.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=$(cd "$here/.." && pwd)
data=$src/../shared/bench
systems="s1000 s4000"
changes=50
idle=60
work=/tmp/dovi-bench-watch
dovi=""
form=line
while [ $# -gt 0 ]; do
  case "$1" in
    --data) data=$2; shift 2 ;;
    --systems) systems=$2; shift 2 ;;
    --changes) changes=$2; shift 2 ;;
    --idle) idle=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --dovi) dovi=$2; shift 2 ;;
    --form) form=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
    *) echo "watch.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
fail() { echo "watch.sh: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "run it as root: the systems are laid over the real paths"
command -v strace >/dev/null || fail "strace is missing (apt-get install -y strace)"
[ -x /usr/bin/time ] || fail "/usr/bin/time is missing (apt-get install -y time)"
case "$work" in /usr/* | /etc/* | /var/* | /home/*) fail "--work must lie outside /usr, /etc, /var and /home" ;; esac

mkdir -p "$work/bin" "$work/results"
chmod 755 "$work" "$work/bin"
if [ -z "$dovi" ]; then
  cmake -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$work/build" --target dovi -j6 >/dev/null
  dovi=$work/build/dovi
fi
cp "$dovi" "$work/bin/dovi"
cp "$here/watch_measure.py" "$work/bin/"
chmod 755 "$work/bin"/*

for s in $systems; do
  if [ ! -f "$work/$s/bench-info.json" ]; then
    [ -f "$data/$s.tar.xz" ] || fail "no $data/$s.tar.xz (see --data)"
    rm -rf "${work:?}/$s"
    echo "unpacking $s"
    tar -xJf "$data/$s.tar.xz" -C "$work"
  fi
  echo "== $s"
  "$src/scripts/sandbox.sh" "$work/$s" /usr/bin/python3 "$work/bin/watch_measure.py" \
    --dovi "$work/bin/dovi" --changes "$changes" --idle "$idle" \
    --form "$form" --out "$work/results/watch-$form-$s.json"
done

if [ "$form" != line ]; then
  /usr/bin/python3 - "$work/results" "$form" $systems <<'PY' | tee "$work/results/watch-$form.md"
import json, sys
out, form, systems = sys.argv[1], sys.argv[2], sys.argv[3:]
print(f"| system | form | idle CPU ticks / context switches | idle wake-ups | calls: Pkgfile edit (all threads / main) "
      "| threads | peak RSS KiB: this form / plain watch | exit status |")
print("|---|---|---:|---:|---:|---:|---:|---:|")
for s in systems:
    r = json.load(open(f"{out}/watch-{form}-{s}.json"))
    print(f"| {s} | --{form} | {r['idle_ticks']} / {r['idle_switches']} | {r['idle_wakeups']} "
          f"| {r['calls_pkgfile_all_threads']} / {r['calls_pkgfile_main_thread']} | {r['threads']} "
          f"| {r['rss_sink_kib']} / {r['rss_line_kib']} | {r['exit_status']} |")
PY
  exit 0
fi

/usr/bin/python3 - "$work/results" $systems <<'PY' | tee "$work/results/watch.md"
import json, sys
out, systems = sys.argv[1], sys.argv[2:]
rows = [(s, json.load(open(f"{out}/watch-line-{s}.json"))) for s in systems]
print("| system | installed | start ms: watch / print | Pkgfile edit ms (median / max) | database replace ms (median / max) "
      "| calls: Pkgfile edit | calls: new port directory | calls: database replace | calls: `dovi print` "
      "| idle CPU ticks / context switches | peak RSS KiB at start: watch / print (cache) "
      "| peak RSS KiB after database changes: watch / print (stale cache) / print (no cache) | watches |")
print("|---|---:|---|---|---|---:|---:|---:|---:|---|---|---|---:|")
for s, r in rows:
    print(f"| {s} | {r['installed']} | {r['start_ms']:.1f} / {r['print_ms']:.1f} | {r['pkgfile_ms'][0]:.1f} / {r['pkgfile_ms'][1]:.1f} "
          f"| {r['db_ms'][0]:.1f} / {r['db_ms'][1]:.1f} | {r['calls_pkgfile']} | {r['calls_port_dir']} "
          f"| {r['calls_db']} | {r['calls_print']} | {r['idle_ticks']} / {r['idle_switches']} "
          f"| {r['rss_start_kib']} / {r['rss_print_kib']} "
          f"| {r['rss_watch_kib']} / {r['rss_print_stale_kib']} / {r['rss_print_cold_kib']} | {r['watches']} |")
PY
