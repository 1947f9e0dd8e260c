#!/usr/bin/env bash
# Runs the monitoring recipes of docs/monitoring.md with the real
# node_exporter and sponge from Debian, on the sample system of
# examples/ (7 of its packages differ), and checks that
#
#   - the rc script's `start` runs `dovi watch --metrics` on the file in the
#     textfile directory; node_exporter, started as the recipe says on that
#     directory and listening on the loopback interface alone, serves
#     `dovi_updates_pending 7`, the package series and
#     `node_textfile_scrape_error 0`; the file has mode 0644 and nothing
#     else is left in the directory;
#   - after a Pkgfile edit (sed -i, as editors save) the scraped count is 6
#     within a second, and 7 again once the edit is undone;
#   - started as init starts it at boot (HOME=/ and TERM=linux alone), the
#     watch keeps its cache in /root/.cache, not /.cache; what it writes to
#     standard error (here a package database gone) reaches syslog as a
#     line tagged "dovi" (a listener on /dev/log stands for syslogd), and
#     its logger ends with it;
#   - `start` with the textfile directory missing says so and fails,
#     starting nothing;
#   - `status` tells that it runs, `stop` ends it;
#   - both crontab lines, run by sh with cron's bare environment, write a
#     file that node_exporter serves, holding what `dovi print -m` writes.
#
# The alerting rules are alert_rules_test.sh's. Everything runs in a
# private mount and PID namespace (the sample laid over /usr, /etc and /var
# by scripts/sandbox.sh, tmpfs on /run and /root, an overlay on /dev for
# the listener's socket), so every process started here ends with it.
#
#   monitoring_test.sh SOURCE_DIR DOVI_BINARY
#
# Needs root. Exits 77 (skipped) when not root or no namespace can be made,
# except under CI=true, where that fails.
set -uo pipefail

if [ "${1-}" = --inner ]; then
  inner=1
  tmp=$2
else
  inner=0
  src_dir=$1
  dovi=$2
fi

# shellcheck source=harness.sh
. "$(dirname "${BASH_SOURCE[0]}")/harness.sh"

if [ "$inner" -eq 0 ]; then
  require_root_and_namespaces "the recipes run as root in a mount namespace"
  require_commands prometheus-node-exporter sponge start-stop-daemon logger python3

  tmp=$(mktemp -d /tmp/dovi-monitoring.XXXXXX) || { echo "FAIL: cannot make a temporary directory"; exit 1; }
  trap 'rm -rf "$tmp"' EXIT
  chmod 755 "$tmp"
  cp -R "$src_dir/examples/sample-system" "$tmp/sample" || { echo "FAIL: cannot copy the sample"; exit 1; }
  touch -d '2024-02-01 12:00:00' "$tmp/sample/var/lib/pkg/db"
  # The recipes, as the reader copies them from the Markdown.
  extract_recipes "$src_dir/docs/monitoring.md" "$tmp/recipes" \
    textfile-dir node-exporter rc-script cron-sponge cron-mv
  # The binary where the rc script has it, /usr/bin/dovi, in the sample's
  # /usr; node_exporter by the name the recipe gives it.
  mkdir -p "$tmp/sample/usr/bin" "$tmp/bin"
  cp "$dovi" "$tmp/sample/usr/bin/dovi"
  ln -s "$(command -v prometheus-node-exporter)" "$tmp/bin/node_exporter"
  mkdir "$tmp/dev-upper" "$tmp/dev-work"
  bash "$src_dir/scripts/sandbox.sh" --tmpfs /run --tmpfs /root "$tmp/sample" \
    unshare --pid --fork --mount-proc bash "${BASH_SOURCE[0]}" --inner "$tmp"
  exit
fi

# --- inside the namespace ---------------------------------------------------

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root
umask 022
dir=/var/lib/node_exporter
file=$dir/dovi.prom
# A port free on the loopback interface now: the network is the host's,
# where another run of this test may listen, and $$ is the same in every
# PID namespace.
port=$(/usr/bin/python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])') || { echo "FAIL: no free port"; exit 1; }

# Runs "$@" every twentieth of a second until it succeeds; gives up after
# 20 seconds.
wait_for() { wait_tries 400 0.05 "$@"; }

# Whether a process of command name $1 runs in this PID namespace.
running() {
  local comm
  for comm in /proc/[0-9]*/comm; do
    [ "$(cat "$comm" 2>/dev/null)" = "$1" ] && return 0
  done
  return 1
}
not_running() { ! running "$1"; }

# A syslog listener on /dev/log, its datagrams a line each in $tmp/syslog:
# /dev gets an overlay of its own here, so the socket is made in it alone.
mount -t overlay overlay -o "lowerdir=/dev,upperdir=$tmp/dev-upper,workdir=$tmp/dev-work" /dev ||
  { echo "FAIL: cannot lay an overlay over /dev"; exit 1; }
/usr/bin/python3 -c 'import socket, sys
listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
listener.bind("/dev/log")
open(sys.argv[1], "w").close()
while True:
    with open(sys.argv[1], "a") as log:
        log.write(listener.recv(65536).decode(errors="replace").rstrip("\n") + "\n")' "$tmp/syslog" &
wait_tries 400 0.05 test -e "$tmp/syslog" || { echo "FAIL: the syslog listener did not start"; exit 1; }

# node_exporter's /metrics into $tmp/scraped.
scrape() {
  /usr/bin/python3 -c 'import sys, urllib.request
sys.stdout.write(urllib.request.urlopen(sys.argv[1], timeout=5).read().decode())' \
    "http://127.0.0.1:$port/metrics" >"$tmp/scraped" 2>/dev/null
}
# The scrape has the line $1 (a whole line, as written).
scraped_has() {
  scrape && grep -qxF -- "$1" "$tmp/scraped"
}

# The rc script, started before the textfile directory is there: it says so
# and fails, and nothing runs.
install -D -m 755 "$tmp/recipes/rc-script" /etc/rc.d/dovi
[ -e "$dir" ] && { echo "FAIL: $dir exists before the recipe makes it"; exit 1; }
said=$(/etc/rc.d/dovi start 2>&1)
status=$?
[ "$status" -ne 0 ] || fail "start with no textfile directory exited 0 (it said '$said')"
case $said in *"$dir"*) ;; *) fail "start with no textfile directory did not name it: '$said'" ;; esac
sleep 0.2
running dovi && fail "start with no textfile directory left a dovi running"
[ -e /var/run/dovi.pid ] && fail "start with no textfile directory left the pid file"
[ "$failed" -eq 0 ] && echo "rc script: with no textfile directory, start said '$said' and failed with status $status"

# The textfile directory and node_exporter, as the recipes give them, with a
# listening address on the loopback interface added.
sh "$tmp/recipes/textfile-dir" || fail "the textfile-dir recipe failed"
[ "$(stat -c %a "$dir")" = 755 ] || fail "the textfile directory is not mode 755"
read -r -a exporter <"$tmp/recipes/node-exporter"
[ "${exporter[0]}" = node_exporter ] || fail "the node-exporter recipe does not run node_exporter"
PATH=$tmp/bin:$PATH "${exporter[@]}" --web.listen-address="127.0.0.1:$port" >"$tmp/exporter.log" 2>&1 &
exporter_pid=$!
if ! wait_for scraped_has "node_textfile_scrape_error 0" || ! kill -0 "$exporter_pid" 2>/dev/null; then
  fail "node_exporter did not come up on 127.0.0.1:$port; its log:"
  cat "$tmp/exporter.log"
  exit 1
fi

# The rc script, started with the environment init gives it at boot: the
# series served, a Pkgfile edit seen within a second, a message in syslog,
# the cache in root's home, status, stop.
env -i HOME=/ TERM=linux /etc/rc.d/dovi start || fail "/etc/rc.d/dovi start failed"
if ! wait_for scraped_has "dovi_updates_pending 7"; then
  fail "node_exporter does not serve dovi_updates_pending 7 from the watch's file; it served:"
  grep '^dovi_\|^node_textfile' "$tmp/scraped"
else
  grep -qxF 'node_textfile_scrape_error 0' "$tmp/scraped" || fail "node_textfile_scrape_error is not 0"
  grep -qxF 'dovi_update_info{available="8.6.0-1",installed="8.5.0-1",package="curl"} 1' "$tmp/scraped" ||
    fail "no series for curl in what node_exporter served"
  [ "$(grep -c '^dovi_update_info{' "$tmp/scraped")" -eq 7 ] || fail "not 7 dovi_update_info series"
  grep -qxF 'dovi_error{reason="database"} 0' "$tmp/scraped" || fail "dovi_error{reason=\"database\"} is not 0"
  [ "$(stat -c %a "$file")" = 644 ] || fail "$file has mode $(stat -c %a "$file"), not 644"
  [ "$(ls -A "$dir")" = dovi.prom ] || fail "the textfile directory holds more than dovi.prom: $(ls -A "$dir")"

  # curl's port at the installed 8.5.0-1: the count is 6.
  start=$(date +%s%N)
  sed -i 's/^version=8\.6\.0$/version=8.5.0/' /usr/ports/opt/curl/Pkgfile
  seen=0
  while took=$((($(date +%s%N) - start) / 1000000)); [ "$took" -le 1000 ]; do
    if scraped_has "dovi_updates_pending 6"; then seen=1; break; fi
    sleep 0.02
  done
  if [ "$seen" -eq 1 ]; then
    echo "the scraped count became 6 within ${took} ms of the Pkgfile edit"
  else
    fail "the scraped count did not become 6 within a second of the Pkgfile edit"
    wait_for scraped_has "dovi_updates_pending 6" || fail "... nor later"
  fi
  sed -i 's/^version=8\.5\.0$/version=8.6.0/' /usr/ports/opt/curl/Pkgfile
  wait_for scraped_has "dovi_updates_pending 7" || fail "the scraped count did not return to 7"

  # The cache where the docs say, and not below HOME=/.
  [ -f /root/.cache/dovi.json ] || fail "the watch's cache is not /root/.cache/dovi.json"
  if [ -e /.cache/dovi.json ]; then
    fail "the watch's cache is /.cache/dovi.json"
    rm -f /.cache/dovi.json && rmdir /.cache 2>/dev/null
  fi

  # The package database gone: the watch's message reaches syslog.
  mv /var/lib/pkg/db /var/lib/pkg/db.away
  message="dovi: Error fetching installed packages: IO error: No such file or directory (os error 2)"
  if ! wait_for grep -qF -- "$message" "$tmp/syslog"; then
    fail "syslog did not get '$message'; it got:"
    cat "$tmp/syslog"
  fi
  wait_for scraped_has 'dovi_error{reason="database"} 1' || fail 'dovi_error{reason="database"} did not become 1'
  mv /var/lib/pkg/db.away /var/lib/pkg/db
  wait_for scraped_has 'dovi_error{reason="database"} 0' || fail 'dovi_error{reason="database"} did not return to 0'
fi
status=$(/etc/rc.d/dovi status)
pid=$(cat /var/run/dovi.pid 2>/dev/null)
[ "$status" = "/usr/bin/dovi is running with pid $pid" ] || fail "status said '$status'"
/etc/rc.d/dovi stop || fail "/etc/rc.d/dovi stop failed"
[ -n "$pid" ] && [ -e "/proc/$pid" ] && fail "the watch (pid $pid) still runs after stop"
[ -e /var/run/dovi.pid ] && fail "stop left the pid file"
[ "$(/etc/rc.d/dovi status)" = "/usr/bin/dovi is not running" ] || fail "status after stop: $(/etc/rc.d/dovi status)"
wait_for not_running logger || fail "the watch's logger still runs after stop"
[ "$failed" -eq 0 ] &&
  echo "rc script: its watch's file served by node_exporter, a Pkgfile edit seen, its message in syslog, its cache in /root, status and stop"

# The crontab lines, run by sh with the environment cron gives a job.
for name in cron-sponge cron-mv; do
  rm -f "$file"
  read -r _ _ _ _ _ command <"$tmp/recipes/$name"
  case $command in *%*) fail "$name: a % in a crontab command ends the command" ;; esac
  env -i HOME=/root LOGNAME=root SHELL=/bin/sh PATH=/usr/bin:/bin /bin/sh -c "$command" >"$tmp/cron.out" 2>&1 ||
    { fail "$name: the command failed:"; cat "$tmp/cron.out"; }
  # What print -m writes, but for the time of the check.
  if ! diff <(grep -v '^dovi_last_check_timestamp_seconds ' "$file") \
            <(dovi print -m | grep -v '^dovi_last_check_timestamp_seconds '); then
    fail "$name: the file is not what dovi print -m writes"
  fi
  [ "$(stat -c %a "$file")" = 644 ] || fail "$name: $file has mode $(stat -c %a "$file")"
  [ "$(ls -A "$dir")" = dovi.prom ] || fail "$name: the textfile directory holds $(ls -A "$dir")"
  wait_for scraped_has "dovi_updates_pending 7" || fail "$name: node_exporter does not serve the file"
  grep -qxF 'node_textfile_scrape_error 0' "$tmp/scraped" || fail "$name: node_textfile_scrape_error is not 0"
done
[ "$failed" -eq 0 ] && echo "cron: both lines write the file of dovi print -m, served by node_exporter"
kill "$exporter_pid"
wait "$exporter_pid" 2>/dev/null

exit "$failed"
