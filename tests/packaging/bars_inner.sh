#!/usr/bin/env bash
# The bars of bars_test.sh, run as PID 1 of its private mount and PID
# namespace, with the sample system laid over the real paths and a /run of
# its own; every process started here ends when this script does.
#
#   bars_inner.sh TMP_DIR

# Some functions below are called only through wait_for.
# shellcheck disable=SC2317
set -uo pipefail

tmp=$1
# shellcheck source=harness.sh
. "$(dirname "${BASH_SOURCE[0]}")/harness.sh"
failed=0
stage_failed=0
fail() {
  echo "FAIL: $*"
  failed=1
  stage_failed=1
}

export PATH=$tmp/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=$tmp/home
mkdir -p "$HOME"
unset XDG_CACHE_HOME XDG_RUNTIME_DIR DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS SWAYSOCK

# What `dovi print -i` writes on the sample system, without the newline,
# and once edit_pkgfile has brought one port to its installed version.
line=$'\xf3\xb0\x9a\xb0 7'
line_edited=$'\xf3\xb0\x9a\xb0 6'

# curl's port at the installed 8.5.0-1 and back, the way an editor saves:
# sed -i writes a new file and renames it over the Pkgfile.
edit_pkgfile() {
  sed -i 's/^version=8\.6\.0$/version=8.5.0/' /usr/ports/opt/curl/Pkgfile
}
restore_pkgfile() {
  sed -i 's/^version=8\.5\.0$/version=8.6.0/' /usr/ports/opt/curl/Pkgfile
}

# Runs "$@" every tenth of a second until it succeeds; gives up after a
# minute.
wait_for() { wait_tries 600 0.1 "$@"; }
# The same, giving up after ten seconds, the few seconds in which a live
# recipe must show a change.
wait_briefly() { wait_tries 100 0.1 "$@"; }
# The pid of the last dovi started with the arguments $1.
pid_of_call() {
  awk -v args="$1" '{ pid = $1; sub(/^[0-9]+ /, "") } $0 == args { last = pid } END { print last }' "$tmp/pids.log"
}
# The process $1 has ended (a zombie has: it waits only to be reaped).
ended() {
  [ ! -e "/proc/$1" ] || [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" = Z ]
}
# The dovi of the live recipe, pid $1, ended within a few seconds of its
# bar $2.
check_watch_ended() {
  if [ -z "$1" ]; then
    fail "no pid logged for the dovi watch of $2"
  elif ! wait_briefly ended "$1"; then
    fail "dovi watch (pid $1) still runs after $2 ended"
    kill -KILL "$1" 2>/dev/null
  fi
}
# The last line of the file $2 holds the text $1.
last_line_has() {
  tail -n 1 "$2" | grep -qF -- "$1"
}
# Exactly $2 calls of dovi with the arguments $1 since the log was emptied.
calls_exactly() {
  [ "$(grep -cxF -- "$1" "$tmp/calls.log")" -eq "$2" ]
}
# At least $2 calls of dovi with the arguments $1 since the log was emptied.
calls() {
  [ "$(grep -cxF -- "$1" "$tmp/calls.log")" -ge "$2" ]
}
# The file $2 has more than $1 lines.
more_lines_than() {
  [ "$(wc -l <"$2")" -gt "$1" ]
}
# The bus $1 has an owner for the notification service's name.
has_notification_service() {
  dbus-send --bus="$1" --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null |
    grep -q 'boolean true'
}
# The file $2 holds a pid other than $1.
not_pid() {
  [ -s "$2" ] && [ "$(cat "$2")" != "$1" ]
}
# Ends a process started here and waits for it.
stop() {
  kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

# i3blocks: the block's line in the i3bar JSON; its signal; a click event.
i3blocks_bar() {
  stage_failed=0
  local recipe=$tmp/recipes/i3blocks signal pid lines
  signal=$(sed -n 's/^signal=//p' "$recipe")
  : >"$tmp/calls.log"
  mkfifo "$tmp/i3blocks.in"
  i3blocks -c "$recipe" <"$tmp/i3blocks.in" >"$tmp/i3blocks.out" 2>"$tmp/i3blocks.err" &
  pid=$!
  exec 7>"$tmp/i3blocks.in"
  if ! wait_for grep -qF "\"full_text\":\"$line\"" "$tmp/i3blocks.out"; then
    fail "i3blocks never showed '$line'; it wrote:"
    cat "$tmp/i3blocks.out" "$tmp/i3blocks.err"
  else
    # The signal's run is over once i3blocks writes the block anew; a click
    # that comes while the block runs is not taken.
    lines=$(wc -l <"$tmp/i3blocks.out")
    kill -s "RTMIN+$signal" "$pid"
    wait_for calls "print -i" 2 || fail "i3blocks did not run the block again on SIGRTMIN+$signal"
    wait_for more_lines_than "$lines" "$tmp/i3blocks.out" || fail "i3blocks did not write the block again after the signal"
    printf '[\n{"name":"ports","instance":"","button":1,"x":1,"y":1}\n' >&7
    wait_for calls "notify" 1 || fail "i3blocks did not run 'dovi notify' on a left click"
    wait_for calls "print -i" 3 || fail "i3blocks did not update the count after the click"
  fi
  exec 7>&-
  stop "$pid"
  [ "$stage_failed" -eq 0 ] && echo "i3blocks: shows '$line', runs again on SIGRTMIN+$signal, a left click runs dovi notify"
}

# i3blocks with the live block: its line, the new count after a Pkgfile
# edit from the same dovi, no new run on a click; dovi ends with i3blocks.
# i3blocks waits for a persistent block's command when it ends, and does
# not signal it; i3bar starts i3blocks in a process group of its own and
# ends the whole group, and so does this test.
i3blocks_live() {
  stage_failed=0
  local recipe=$tmp/recipes/i3blocks-watch pid dovi_pid
  : >"$tmp/calls.log"
  mkfifo "$tmp/i3blocks-live.in"
  setsid i3blocks -c "$recipe" <"$tmp/i3blocks-live.in" >"$tmp/i3blocks-live.out" 2>"$tmp/i3blocks-live.err" &
  pid=$!
  exec 7>"$tmp/i3blocks-live.in"
  if ! wait_for grep -qF "\"full_text\":\"$line\"" "$tmp/i3blocks-live.out"; then
    fail "i3blocks never showed '$line' from dovi watch; it wrote:"
    cat "$tmp/i3blocks-live.out" "$tmp/i3blocks-live.err"
  else
    printf '[\n{"name":"ports","instance":"","button":1,"x":1,"y":1}\n' >&7
    edit_pkgfile
    if ! wait_briefly grep -qF "\"full_text\":\"$line_edited\"" "$tmp/i3blocks-live.out"; then
      fail "i3blocks did not show '$line_edited' within ten seconds of the Pkgfile edit; it wrote:"
      cat "$tmp/i3blocks-live.out" "$tmp/i3blocks-live.err"
    fi
    restore_pkgfile
    wait_briefly last_line_has "\"full_text\":\"$line\"" "$tmp/i3blocks-live.out" ||
      fail "i3blocks did not show '$line' again once the Pkgfile was put back"
    calls_exactly "watch -i" 1 || fail "i3blocks ran dovi watch -i more than once"
    calls_exactly notify 0 || fail "i3blocks ran dovi notify on a click on the persistent block"
  fi
  dovi_pid=$(pid_of_call "watch -i")
  exec 7>&-
  kill -TERM -- "-$pid" 2>/dev/null
  check_watch_ended "$dovi_pid" i3blocks
  wait "$pid" 2>/dev/null
  [ "$stage_failed" -eq 0 ] && echo "i3blocks, live: shows '$line', then '$line_edited' after a Pkgfile edit and '$line' again," \
    "from one dovi watch that ends with i3blocks; a click runs nothing"
}

# An X server of its own, WIDTHxHEIGHT; -ac lets the user nobody connect.
# With a directory FBDIR, its framebuffer is the XWD file FBDIR/Xvfb_screen0.
start_xvfb() {
  rm -f "$tmp/xvfb.display"
  Xvfb -displayfd 8 -ac -screen 0 "$1x24" ${2:+-fbdir "$2"} -nolisten tcp 8>"$tmp/xvfb.display" 2>"$tmp/xvfb.log" &
  xvfb=$!
  wait_for test -s "$tmp/xvfb.display" || { fail "Xvfb did not start:"; cat "$tmp/xvfb.log"; return 1; }
  DISPLAY=:$(cat "$tmp/xvfb.display")
  export DISPLAY
}

# polybar: what it would draw, then a click on the drawn bar.
polybar_bar() {
  stage_failed=0
  local config=$tmp/polybar.ini pid x
  start_xvfb 800x100 || return
  {
    printf '[bar/test]\nwidth = 100%%\nheight = 24\nmodules-left = ports\n\n'
    cat "$tmp/recipes/polybar"
  } >"$config"

  : >"$tmp/calls.log"
  polybar -q -s -c "$config" test >"$tmp/polybar.out" 2>&1 &
  pid=$!
  # The line wrapped in the click action: the module's text and click-left.
  if ! wait_for grep -qF "%{A1:dovi notify:}$line%{A}" "$tmp/polybar.out"; then
    fail "polybar never showed '$line' with a left-click action; it wrote:"
    cat "$tmp/polybar.out"
  fi
  stop "$pid"

  : >"$tmp/calls.log"
  polybar -l info -c "$config" test >"$tmp/polybar.log" 2>&1 &
  pid=$!
  if wait_for grep -q 'Redrawing bar window' "$tmp/polybar.log" && wait_for calls "print -i" 1; then
    # The text sits at the left end; click along it until the action runs.
    for x in 2 6 10 14 18 22 26 30; do
      xdotool mousemove "$x" 12 click 1
      for _ in 1 2 3 4 5 6 7 8 9 10; do calls notify 1 && break 2; sleep 0.1; done
    done
    wait_for calls "notify" 1 || fail "polybar did not run 'dovi notify' on a left click"
  else
    fail "polybar did not draw its bar or run the module; its log:"
    cat "$tmp/polybar.log"
  fi
  stop "$pid"
  stop "$xvfb"
  unset DISPLAY
  [ "$stage_failed" -eq 0 ] && echo "polybar: shows '$line' with the click action, a left click runs dovi notify"
}

# polybar with the live module, in what it would draw: the line in its click
# action, the new count after a Pkgfile edit; dovi ends with polybar.
polybar_live() {
  stage_failed=0
  local config=$tmp/polybar-live.ini pid dovi_pid
  start_xvfb 800x100 || return
  {
    printf '[bar/test]\nwidth = 100%%\nheight = 24\nmodules-left = ports\n\n'
    cat "$tmp/recipes/polybar-watch"
  } >"$config"
  : >"$tmp/calls.log"
  polybar -q -s -c "$config" test >"$tmp/polybar-live.out" 2>&1 &
  pid=$!
  if ! wait_for grep -qF "%{A1:dovi notify:}$line%{A}" "$tmp/polybar-live.out"; then
    fail "polybar never showed '$line' from dovi watch with a left-click action; it wrote:"
    cat "$tmp/polybar-live.out"
  else
    edit_pkgfile
    if ! wait_briefly grep -qF "%{A1:dovi notify:}$line_edited%{A}" "$tmp/polybar-live.out"; then
      fail "polybar did not show '$line_edited' within ten seconds of the Pkgfile edit; it wrote:"
      cat "$tmp/polybar-live.out"
    fi
    restore_pkgfile
    calls_exactly "watch -i" 1 || fail "polybar ran dovi watch -i more than once"
  fi
  dovi_pid=$(pid_of_call "watch -i")
  stop "$pid"
  check_watch_ended "$dovi_pid" polybar
  stop "$xvfb"
  unset DISPLAY
  [ "$stage_failed" -eq 0 ] && echo "polybar, live: shows '$line' with the click action, then '$line_edited' after a" \
    "Pkgfile edit, from one dovi watch that ends with polybar"
}

# What waybar shows, read back as the user nobody: the text and tooltip of
# its labels from its accessibility tree, and whether they are on screen,
# through the session bus $1; one JSON list of [text, tooltip, shown]. GTK gives a label's tooltip as its
# description, but takes it only when the label's accessible object is made
# (on the first look at the tree), not when the tooltip changes: so each
# state is read from a waybar started in it, after its first update.
write_waybar_probe() {
  cat >"$1" <<'EOF'
import json
import sys

import dbus

session = dbus.bus.BusConnection(sys.argv[1])
address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(
    dbus_interface="org.a11y.Bus", timeout=10)
a11y = dbus.bus.BusConnection(str(address))
ACCESSIBLE = "org.a11y.atspi.Accessible"
SHOWING = 25  # ATSPI_STATE_SHOWING: the widget is mapped


def labels(name, path, depth=0):
    node = a11y.get_object(name, path, introspect=False)
    role = node.GetRoleName(dbus_interface=ACCESSIBLE, timeout=10)
    if role == "label":
        get = lambda key: str(node.Get(ACCESSIBLE, key, dbus_interface=dbus.PROPERTIES_IFACE, timeout=10))
        showing = bool(node.GetState(dbus_interface=ACCESSIBLE, timeout=10)[0] & (1 << SHOWING))
        yield [get("Name"), get("Description"), showing]
    if depth < 20:
        for child in node.GetChildren(dbus_interface=ACCESSIBLE, timeout=10):
            yield from labels(str(child[0]), str(child[1]), depth + 1)


found = []
root = a11y.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", introspect=False)
for app in root.GetChildren(dbus_interface=ACCESSIBLE, timeout=10):
    node = a11y.get_object(str(app[0]), str(app[1]), introspect=False)
    if str(node.Get(ACCESSIBLE, "Name", dbus_interface=dbus.PROPERTIES_IFACE, timeout=10)) == "waybar":
        found += labels(str(app[0]), str(app[1]))
print(json.dumps(found))
EOF
}

# How many pixels of the X screen whose framebuffer Xvfb keeps in the XWD
# file $1 have the colour #RRGGBB $2.
count_colour() {
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import array
import struct
import sys

data = open(sys.argv[1], "rb").read()
(header_size, _, _, _, width, height, _, byte_order, _, _, _, bits, line, _,
 red, green, blue, _, _, colours) = struct.unpack(">20I", data[:80])
if bits != 32 or (red, green, blue) != (0xFF0000, 0xFF00, 0xFF) or byte_order != 0 or sys.byteorder != "little":
    sys.exit(f"unexpected framebuffer layout: {bits} bits, masks {red:x} {green:x} {blue:x}, order {byte_order}")
start = header_size + 12 * colours
pixels = array.array("I", data[start:start + line * height])
want = int(sys.argv[2].lstrip("#"), 16)
print(sum(1 for p in pixels if p & 0xFFFFFF == want))
EOF
}

# waybar in sway, run as the user nobody (sway refuses root), in a window on
# Xvfb: sway's X11 backend gives its seat a pointer, which clicks need. The
# module runs `dovi print -j` with the style recipe loaded; its text, tooltip
# and colour are checked in the state "updates", then, with a package
# database that nobody may read, in a waybar started anew in the state
# "error"; last, with the exec of the hiding recipe and an empty database,
# the module is hidden in the state "none".
waybar_bar() {
  stage_failed=0
  local user=65534 dir=$tmp/nobody signal sway bus pid sock width got want_tip error_tip
  local recipe=$tmp/recipes/waybar style=$tmp/recipes/waybar-style hide=$tmp/recipes/waybar-hide
  [ -s "$style" ] || { fail "no recipe 'waybar-style' in docs/status-bars.md"; return; }
  [ -s "$hide" ] || { fail "no recipe 'waybar-hide' in docs/status-bars.md"; return; }
  # The accessibility bus that GTK's tree is read through.
  [ -x /usr/libexec/at-spi-bus-launcher ] ||
    { fail "not installed: at-spi2-core (the accessibility bus)"; return; }
  signal=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["custom/ports"]["signal"])' "$recipe")
  # The icons by state, and the colours the style gives the two states.
  local -A icon colour
  eval "$(/usr/bin/python3 - "$recipe" "$style" <<'EOF'
import json, re, shlex, sys
icons = json.load(open(sys.argv[1]))["custom/ports"]["format-icons"]
for state in ("updates", "error"):
    print(f"icon[{state}]={shlex.quote(icons[state])}")
    rule = re.search(r"\.%s\s*\{[^}]*background-color:\s*(#[0-9a-fA-F]{6})" % state, open(sys.argv[2]).read())
    print(f"colour[{state}]={rule.group(1) if rule else ''}")
EOF
)"
  if [ -z "${colour[updates]}" ] || [ -z "${colour[error]}" ]; then
    fail "the waybar style gives no background colour to the states updates and error"
    return
  fi
  mkdir -p "$dir/home" "$dir/run" "$tmp/fb"
  chmod 700 "$dir/run"
  # Each start writes its pid and its log afresh.
  cat >"$dir/run-waybar.sh" <<EOF
#!/bin/sh
echo \$\$ >"$dir/waybar.pid.new"
mv "$dir/waybar.pid.new" "$dir/waybar.pid"
exec waybar -c "$dir/config" -s "$style" -l debug >"$dir/waybar.log" 2>&1
EOF
  chmod 755 "$dir/run-waybar.sh"
  printf 'exec %s\n' "$dir/run-waybar.sh" >"$dir/sway.conf"
  write_waybar_probe "$dir/probe.py"
  cp "$recipe" "$dir/config"
  chown -R "$user:$user" "$dir"

  # The tooltip of the state "updates" is the table of `dovi print -l`.
  want_tip=$("$tmp/bin/dovi.built" print -l)

  : >"$tmp/calls.log"
  as_nobody=(setpriv --reuid="$user" --regid="$user" --clear-groups
    env HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/run/bus")
  start_xvfb 1024x768 "$tmp/fb" || return
  # A session bus for waybar's accessibility tree.
  "${as_nobody[@]}" dbus-daemon --session --nofork --address="unix:path=$dir/run/bus" >"$dir/bus.log" 2>&1 &
  bus=$!
  wait_for test -S "$dir/run/bus" || { fail "the session bus did not start:"; cat "$dir/bus.log"; stop "$bus"; stop "$xvfb"; return; }
  "${as_nobody[@]}" DISPLAY="$DISPLAY" WLR_BACKENDS=x11 WLR_X11_OUTPUTS=1 WLR_RENDERER=pixman \
    sway -c "$dir/sway.conf" >"$dir/sway.log" 2>&1 &
  sway=$!
  if ! wait_for test -s "$dir/waybar.pid" || ! wait_for calls "print -j" 1; then
    fail "waybar did not start in sway or did not run the module; logs:"
    cat "$dir/sway.log" "$dir/waybar.log" 2>/dev/null
    stop "$sway"
    stop "$bus"
    stop "$xvfb"
    return
  fi
  pid=$(cat "$dir/waybar.pid")
  # Its bar is up and the module's first run is over: "Cmd exited" comes
  # just before waybar takes the output into the label.
  # For the live module ($1 "live"), the first line instead: dovi watch
  # runs on.
  first_update() {
    wait_for grep -q 'Bar configured' "$dir/waybar.log" || { fail "waybar did not configure its bar"; return 1; }
    if [ "${1-}" = live ]; then
      wait_for calls "watch -j" 1 || { fail "waybar did not run dovi watch -j"; return 1; }
    else
      wait_for grep -q 'Cmd exited with code' "$dir/waybar.log" || { fail "waybar's module never ran to its end"; return 1; }
    fi
    sleep 1
  }
  first_update
  # Ends this waybar and has sway start another, with the config as it is
  # now; returns after its first update.
  restart_waybar() {
    stop "$pid"
    rm -f "$dir/waybar.log"
    "${as_nobody[@]}" swaymsg -s "$sock" exec "$dir/run-waybar.sh" >/dev/null
    wait_for not_pid "$pid" "$dir/waybar.pid" || { fail "sway did not start waybar again"; return 1; }
    pid=$(cat "$dir/waybar.pid")
    first_update "$@"
  }

  # The module shows "<icon> 7" with the table as its tooltip, in the colour
  # of the class "updates".
  shows() {
    got=$("${as_nobody[@]}" /usr/bin/python3 "$dir/probe.py" "unix:path=$dir/run/bus" 2>&1)
    /usr/bin/python3 -c 'import json,sys; sys.exit(json.loads(sys.argv[1]) != [[sys.argv[2], sys.argv[3], True]])' \
      "$got" "$1" "$2" 2>/dev/null
  }
  coloured() {
    [ "$(count_colour "$tmp/fb/Xvfb_screen0" "$1")" -ge "$2" ]
  }
  if ! wait_for shows "${icon[updates]} 7" "$want_tip"; then
    fail "waybar's module is not '${icon[updates]} 7' with the table as tooltip; its labels [text, tooltip, shown]:"
    printf '%s\n' "$got"
  fi
  # The label is at least some 20 pixels wide and the bar's height high.
  wait_for coloured "${colour[updates]}" 200 ||
    fail "no part of the bar has the colour ${colour[updates]} of the class updates"

  kill -s "RTMIN+$signal" "$pid"
  wait_for calls "print -j" 2 || fail "waybar did not run the module again on SIGRTMIN+$signal"

  # A left click through sway's cursor, along the right end of the bar.
  local socks=("$dir/run"/sway-ipc.*.sock)
  sock=${socks[0]}
  width=$("${as_nobody[@]}" swaymsg -s "$sock" -r -t get_outputs |
    /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["rect"]["width"])')
  for x in $(seq $((width - 4)) -6 $((width - 60))); do
    "${as_nobody[@]}" swaymsg -s "$sock" "seat - cursor set $x 6" >/dev/null
    "${as_nobody[@]}" swaymsg -s "$sock" "seat - cursor press button1" >/dev/null
    "${as_nobody[@]}" swaymsg -s "$sock" "seat - cursor release button1" >/dev/null
    for _ in 1 2 3 4 5 6 7 8 9 10; do calls notify 1 && break 2; sleep 0.1; done
  done
  wait_for calls "notify" 1 || fail "waybar did not run 'dovi notify' on a left click"

  if grep -E '\[(warning|error|critical)\]' "$dir/waybar.log"; then
    fail "waybar logged the warnings or errors above"
  fi

  # A database that the user nobody cannot read, changed since the cache was
  # written: the state "error", with the reason dovi gives as the tooltip.
  # The sample's database is put back for the stages after this one.
  cp -p /var/lib/pkg/db "$tmp/db.sample"
  chmod 000 /var/lib/pkg/db
  touch /var/lib/pkg/db
  mkdir -p "$dir/probe-home"
  chown "$user:$user" "$dir/probe-home"
  error_tip=$(setpriv --reuid="$user" --regid="$user" --clear-groups env HOME="$dir/probe-home" \
    "$tmp/bin/dovi.built" print 2>&1 >/dev/null)
  error_tip=${error_tip#Error fetching installed packages: }
  restart_waybar
  if ! wait_for shows "${icon[error]} 0" "$error_tip"; then
    fail "waybar's module is not '${icon[error]} 0' with the tooltip '$error_tip'; its labels [text, tooltip, shown]:"
    printf '%s\n' "$got"
  fi
  wait_for coloured "${colour[error]}" 200 ||
    fail "no part of the bar has the colour ${colour[error]} of the class error"
  coloured "${colour[updates]}" 1 && fail "the bar keeps the colour of the class updates in the state error"
  if grep -E '\[(warning|error|critical)\]' "$dir/waybar.log"; then
    fail "waybar logged the warnings or errors above in the state error"
  fi

  # The hiding recipe's exec in the module, and no package installed: the
  # state "none", which the module's line is dropped in, so waybar hides it.
  /usr/bin/python3 -c 'import json,sys
config = json.load(open(sys.argv[1]))
for key, value in json.load(open(sys.argv[2])).items():
    config[key].update(value)
json.dump(config, open(sys.argv[3], "w"))' "$recipe" "$hide" "$dir/config"
  : >/var/lib/pkg/db
  chmod 644 /var/lib/pkg/db
  touch /var/lib/pkg/db
  local runs
  runs=$(grep -cxF -- "print -j" "$tmp/calls.log")
  restart_waybar
  calls "print -j" $((runs + 1)) || fail "the hiding recipe's waybar did not run dovi print -j"
  hidden() {
    got=$("${as_nobody[@]}" /usr/bin/python3 "$dir/probe.py" "unix:path=$dir/run/bus" 2>&1)
    /usr/bin/python3 -c 'import json,sys; labels = json.loads(sys.argv[1]); sys.exit(not labels or any(l[2] for l in labels))' \
      "$got" 2>/dev/null
  }
  if ! hidden; then
    fail "waybar shows the module with the hiding recipe in the state none; its labels [text, tooltip, shown]:"
    printf '%s\n' "$got"
  fi
  cp -p "$tmp/db.sample" /var/lib/pkg/db

  # The live module: the line of dovi watch -j with the table as tooltip,
  # then the new count after a Pkgfile edit (GTK gives the tooltip of the
  # first look only, so the text alone is read then); its dovi ends with
  # waybar.
  local dovi_pid
  cp "$tmp/recipes/waybar-watch" "$dir/config"
  : >"$tmp/calls.log"
  : >"$tmp/pids.log"
  restart_waybar live
  shows_text() {
    got=$("${as_nobody[@]}" /usr/bin/python3 "$dir/probe.py" "unix:path=$dir/run/bus" 2>&1)
    /usr/bin/python3 -c 'import json,sys; sys.exit([l[0] for l in json.loads(sys.argv[1]) if l[2]] != [sys.argv[2]])' \
      "$got" "$1" 2>/dev/null
  }
  if ! wait_for shows "${icon[updates]} 7" "$want_tip"; then
    fail "waybar's live module is not '${icon[updates]} 7' with the table as tooltip; its labels [text, tooltip, shown]:"
    printf '%s\n' "$got"
  else
    edit_pkgfile
    if ! wait_briefly shows_text "${icon[updates]} 6"; then
      fail "waybar's live module did not show '${icon[updates]} 6' within ten seconds of the Pkgfile edit; its labels:"
      printf '%s\n' "$got"
    fi
    restore_pkgfile
    calls_exactly "watch -j" 1 || fail "waybar ran dovi watch -j more than once"
  fi
  if grep -E '\[(warning|error|critical)\]' "$dir/waybar.log"; then
    fail "waybar logged the warnings or errors above with the live module"
  fi
  dovi_pid=$(pid_of_call "watch -j")
  stop "$pid"
  check_watch_ended "$dovi_pid" waybar

  stop "$sway"
  stop "$bus"
  stop "$xvfb"
  unset DISPLAY
  [ "$stage_failed" -eq 0 ] && echo "waybar: shows '${icon[updates]} 7' with the table as tooltip in the colour of 'updates'," \
    "'${icon[error]} 0' with '$error_tip' in the colour of 'error', hidden by the hiding recipe at 0;" \
    "runs again on SIGRTMIN+$signal, a left click runs dovi notify;" \
    "live, '${icon[updates]} 7', then '${icon[updates]} 6' after a Pkgfile edit, from one dovi watch that ends with waybar"
}

# dwmblocks' block layout and its reading of a command's output (first
# line only, after the icon, in a buffer of 50 bytes).
dwmblocks_bar() {
  stage_failed=0
  cat >"$tmp/dwmblocks.c" <<'EOF'
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <string.h>

typedef struct {
  char *icon;
  char *command;
  unsigned int interval;
  unsigned int signal;
} Block;

static const Block blocks[] = {
#include "dwmblocks"
};

#define CMDLENGTH 50

int main(void) {
  for (size_t i = 0; i < sizeof blocks / sizeof blocks[0]; i++) {
    char output[CMDLENGTH];
    strcpy(output, blocks[i].icon);
    size_t start = strlen(output);
    FILE *cmd = popen(blocks[i].command, "r");
    if (cmd == NULL) return 2;
    char *got = fgets(output + start, CMDLENGTH - start, cmd);
    pclose(cmd);
    size_t n = strlen(output);
    if (got == NULL || n == 0 || output[n - 1] != '\n') {
      fprintf(stderr, "no whole line in %d bytes\n", CMDLENGTH);
      return 1;
    }
    printf("%s%u %u\n", output, blocks[i].interval, blocks[i].signal);
  }
  return 0;
}
EOF
  if ! cc -std=c99 -Wall -Wextra -Werror -I "$tmp/recipes" -o "$tmp/dwmblocks" "$tmp/dwmblocks.c" 2>"$tmp/dwmblocks.err"; then
    fail "the dwmblocks block does not compile as a Block:"
    cat "$tmp/dwmblocks.err"
    return
  fi
  local out
  out=$("$tmp/dwmblocks")
  if [ "$out" != "$line"$'\n'"600 8" ]; then
    fail "the dwmblocks block gave '$out', expected '$line' then '600 8'"
  else
    echo "dwmblocks: the block compiles and reads '$line' whole"
  fi
}

# The crontab line, run by sh with the environment cron gives a job, against
# a session bus at /run/user/UID/bus with a recording notification service.
cron_job() {
  stage_failed=0
  local bus_dir address bus service command
  bus_dir=/run/user/$(id -u)
  address=unix:path=$bus_dir/bus
  mkdir -p "$bus_dir"
  dbus-daemon --session --nofork --address="$address" >"$tmp/bus.log" 2>&1 &
  bus=$!
  wait_for test -S "$bus_dir/bus" || { fail "dbus-daemon did not start"; cat "$tmp/bus.log"; return; }
  DBUS_SESSION_BUS_ADDRESS=$address /usr/bin/python3 -m dbusmock --template notification_daemon \
    >"$tmp/mock.log" 2>&1 &
  service=$!
  if ! wait_for has_notification_service "$address"; then
    fail "the notification service did not come up on the bus"
    cat "$tmp/mock.log"
  else
    read -r _ _ _ _ _ command <"$tmp/recipes/cron"
    : >"$tmp/calls.log"
    # cron's environment: HOME, LOGNAME, SHELL and PATH, nothing else; PATH
    # starts with the logging dovi here, as with dovi in /usr/bin.
    env -i HOME="$HOME" LOGNAME=root SHELL=/bin/sh PATH="$tmp/bin:/usr/bin:/bin" \
      /bin/sh -c "$command" >"$tmp/cron.out" 2>&1
    local got
    got=$(dbus-send --bus="$address" --print-reply --dest=org.freedesktop.Notifications \
      /org/freedesktop/Notifications org.freedesktop.DBus.Mock.GetCalls)
    if ! calls notify 1 || ! grep -q '"Notify"' <<<"$got" || ! grep -q '"Port Updates"' <<<"$got"; then
      fail "the cron line did not show the notification; it wrote:"
      cat "$tmp/cron.out"
      printf '%s\n' "$got"
    else
      echo "cron: the crontab line shows \"Port Updates\" through $address"
    fi
  fi
  stop "$service"
  stop "$bus"
}

i3blocks_bar
i3blocks_live
polybar_bar
polybar_live
waybar_bar
dwmblocks_bar
cron_job
exit "$failed"
