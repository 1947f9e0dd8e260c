#!/usr/bin/env bash
# Runs the status-bar recipes of docs/status-bars.md in the real bars, on the
# sample system of examples/ (7 of its packages differ), and checks that
# each bar runs `dovi print -i` and shows its line, runs it again on its
# signal, and runs `dovi notify` on a left click; and that the live recipes
# of waybar, polybar and i3blocks show the line of `dovi watch`, show the
# new count within a few seconds of a Pkgfile edit, and that their dovi
# ends with the bar:
#
#   i3blocks  reads the block, writes i3bar JSON on standard output and takes
#             click events on standard input;
#   polybar   under Xvfb: once with --stdout, which prints what it would draw,
#             then drawing, clicked with xdotool;
#   waybar    in a headless sway, clicked through swaymsg; sway will not run
#             as root, so it runs as the user nobody;
#   dwmblocks is not in Debian: its block line is compiled into a harness with
#             dwmblocks' block layout, which reads the first line of output
#             into a 50-byte buffer after the icon, as dwmblocks does;
#   cron      the crontab line runs in sh with cron's bare environment,
#             against a session bus at /run/user/UID/bus with a recording
#             notification service on it.
#
# A `dovi` first on PATH logs each call and runs the built binary, so the
# recipes run unchanged. Everything runs in a private mount and PID
# namespace (the sample laid over /usr, /etc and /var by scripts/sandbox.sh,
# a tmpfs on /run), so every process started here ends with it.
#
#   bars_test.sh SOURCE_DIR DOVI_BINARY
#
# Needs root. Exits 77 (skipped) when not root or no namespace can be made,
# except under CI=true, where that fails.
set -uo pipefail

src_dir=$1
dovi=$2
# shellcheck source=harness.sh
. "$(dirname "${BASH_SOURCE[0]}")/harness.sh"

require_root_and_namespaces "the bars run in a mount namespace and sway as another user"
require_commands i3blocks polybar Xvfb xdotool sway swaymsg waybar cc dbus-daemon dbus-send setpriv
/usr/bin/python3 -c 'import dbusmock' 2>/dev/null || {
  echo "FAIL: not installed: python3-dbusmock (scripts/install-deps.sh installs them)"
  exit 1
}

tmp=$(mktemp -d /tmp/dovi-bars.XXXXXX) || { echo "FAIL: cannot make a temporary directory"; exit 1; }
cleanup() {
  chmod -R u+rwx "$tmp" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
# The user nobody runs sway and waybar and must reach the files here.
chmod 755 "$tmp"

setup_failed() {
  echo "FAIL: setting up the test directory failed"
  exit 1
}
cp -R "$src_dir/examples/sample-system" "$tmp/sample" || setup_failed
touch -d '2024-02-01 12:00:00' "$tmp/sample/var/lib/pkg/db" || setup_failed

# The recipes, as the reader copies them from the Markdown.
extract_recipes "$src_dir/docs/status-bars.md" "$tmp/recipes" \
  i3blocks i3blocks-watch polybar polybar-watch waybar waybar-watch dwmblocks cron

# A copy of the binary, which the user nobody can run wherever the build is;
# each call logs its arguments, and its pid with them in pids.log.
mkdir "$tmp/bin" || setup_failed
cp "$dovi" "$tmp/bin/dovi.built" || setup_failed
cat >"$tmp/bin/dovi" <<EOF || setup_failed
#!/bin/sh
printf '%s\n' "\$*" >>"$tmp/calls.log"
printf '%s %s\n' "\$\$" "\$*" >>"$tmp/pids.log"
exec "$tmp/bin/dovi.built" "\$@"
EOF
chmod 755 "$tmp/bin/dovi" || setup_failed
: >"$tmp/calls.log" || setup_failed
: >"$tmp/pids.log" || setup_failed
chmod 666 "$tmp/calls.log" "$tmp/pids.log" || setup_failed

# The sample laid over /usr, /etc and /var with a /run of its own (for the
# session bus at /run/user/UID/bus), then a PID namespace inside.
bash "$src_dir/scripts/sandbox.sh" --tmpfs /run "$tmp/sample" \
  unshare --pid --fork --mount-proc \
  bash "$(dirname "${BASH_SOURCE[0]}")/bars_inner.sh" "$tmp"
