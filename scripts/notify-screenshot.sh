#!/usr/bin/env bash
# Shows dovi's desktop notification as a person sees it, and saves a picture.
#
#   scripts/notify-screenshot.sh [OUTPUT.png]     (default: docs/notification.png)
#
# Builds dovi in build/ (or in $DOVI_BUILD_DIR) first.
#
# Starts a virtual X display (Xvfb), a private D-Bus session bus and the dunst
# notification daemon on it, runs `dovi notify` on the bundled sample system
# (examples/sample-system, laid over /usr, /etc and /var by scripts/sandbox.sh
# in a private mount namespace, as scripts/demo.sh does; nothing outside it
# changes), and takes
# a screenshot of the display while the notification is up. Everything it
# starts is ended when it exits. Needs root, or user namespaces.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
output=$(realpath -m "${1:-docs/notification.png}")

# Debian packages this script needs besides the build's.
need=(xvfb dunst imagemagick fonts-dejavu-core dbus-daemon dbus-bin util-linux mount)
bash scripts/install-deps.sh --build-only --with "${need[@]}"
for tool in Xvfb dunst import /usr/bin/convert dbus-daemon dbus-send unshare setpriv; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "notify-screenshot: $tool not found (Xvfb, dunst, ImageMagick, D-Bus, util-linux)" >&2
    exit 1
  }
done

build_dir=$(realpath -m "${DOVI_BUILD_DIR:-build}")
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
dovi=$build_dir/dovi

# Scratch space outside the overlaid directories.
base=${TMPDIR:-/tmp}
case "$(realpath -m "$base")/" in
  /usr/* | /etc/* | /var/*) base=/tmp ;;
esac
tmp=$(mktemp -d "$base/dovi-shot.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  chmod -R u+rwx "$tmp" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# The X display; Xvfb picks a free display number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1024x480x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 3>"$tmp/display" &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$tmp/display" ] && break
  sleep 0.1
done
[ -s "$tmp/display" ] || { echo "notify-screenshot: Xvfb did not start:" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$tmp/display")

# A session bus of its own, with no service directories: only the dunst
# started below can answer, whatever else is installed.
cat >"$tmp/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$tmp/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --nofork --config-file="$tmp/bus.conf" >/dev/null 2>"$tmp/bus.log" &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/bus
for _ in $(seq 100); do
  [ -S "$tmp/bus" ] && break
  sleep 0.1
done

# dunst, with a monospace font so that the report's columns line up, and
# without markup so that the body shows exactly the text dovi sent.
cat >"$tmp/dunstrc" <<'CONF'
[global]
    monitor = 0
    follow = none
    width = (300, 760)
    height = 400
    origin = top-center
    offset = 0x40
    font = DejaVu Sans Mono 11
    markup = no
    format = "%a: %s\n\n%b"
    padding = 12
    horizontal_padding = 14
    frame_width = 2
    frame_color = "#8fb4d9"
    separator_height = 2
    word_wrap = no
    ellipsize = end
    ignore_newline = no
    show_indicators = no
    icon_position = off

[urgency_normal]
    background = "#1f2430"
    foreground = "#e6e6e6"
CONF
dunst -config "$tmp/dunstrc" >"$tmp/dunst.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null |
    grep -q 'boolean true' && break
  sleep 0.1
done

# The sample system, as in scripts/demo.sh.
cp -R examples/sample-system "$tmp/root"
touch -d '2024-02-01 12:00:00' "$tmp/root/var/lib/pkg/db"
mkdir "$tmp/home"
# shellcheck disable=SC2016
HOME=$tmp/home XDG_CACHE_HOME=$tmp/home/.cache DOVI=$dovi \
  bash scripts/sandbox.sh "$tmp/root" bash -c '"$DOVI" print -l; "$DOVI" notify'

# The notification stays up for 5 seconds; dunst draws it within a moment.
sleep 1
mkdir -p "$(dirname "$output")"
# The picture is the notification with a dark margin around it.
import -display "$DISPLAY" -window root "$tmp/screen.png"
/usr/bin/convert "$tmp/screen.png" -trim +repage -bordercolor black -border 24 "$output"
echo "notify-screenshot: saved $output"
