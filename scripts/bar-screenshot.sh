#!/usr/bin/env bash
# Shows dovi's waybar module with its tooltip as a person sees it, and saves
# a picture.
#
#   scripts/bar-screenshot.sh [OUTPUT.png]     (default: docs/waybar.png)
#
# Builds dovi in build/ (or in $DOVI_BUILD_DIR) first.
#
# Runs the waybar recipe and style of docs/status-bars.md in a real waybar,
# in sway on a virtual X display (Xvfb), on the bundled sample system
# (examples/sample-system, laid over /usr, /etc and /var by
# scripts/sandbox.sh; nothing outside its namespace changes). The pointer
# rests on the module until its tooltip is up, and the picture is the right
# end of the bar with the tooltip. waybar's own style.css comes first, the
# recipe's after it, as in a user's style.css. Debian has no font with the
# Nerd Fonts glyphs of the recipe, so the picture draws DejaVu's ⬆, ✔ and ⚠
# in their place; everything else is the recipe as it stands. sway will not
# run as root, so all of it runs as the user nobody. Needs root.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
output=$(realpath -m "${1:-docs/waybar.png}")

[ "$(id -u)" -eq 0 ] || { echo "bar-screenshot: run as root (sway runs as the user nobody)" >&2; exit 1; }

# Debian packages this script needs besides the build's.
need=(xvfb sway waybar imagemagick fonts-dejavu-core util-linux mount)
bash scripts/install-deps.sh --build-only --with "${need[@]}"
for tool in Xvfb sway swaymsg waybar import /usr/bin/convert setpriv; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "bar-screenshot: $tool not found (Xvfb, sway, waybar, ImageMagick, util-linux)" >&2
    exit 1
  }
done

build_dir=$(realpath -m "${DOVI_BUILD_DIR:-build}")
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

# Scratch space outside the overlaid directories, which the user nobody can
# reach: the sample system (ROOT of the sandbox) and nobody's own files.
base=${TMPDIR:-/tmp}
case "$(realpath -m "$base")/" in
  /usr/* | /etc/* | /var/*) base=/tmp ;;
esac
tmp=$(mktemp -d "$base/dovi-bar.XXXXXX")
cleanup() {
  chmod -R u+rwx "$tmp" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
chmod 755 "$tmp"
mkdir "$tmp/root" "$tmp/bin" "$tmp/home" "$tmp/run"
chmod 700 "$tmp/run"
cp -R examples/sample-system/. "$tmp/root/"
# As on a real system, the database was last changed some time ago.
touch -d '2024-02-01 12:00:00' "$tmp/root/var/lib/pkg/db"
cp "$build_dir/dovi" "$tmp/bin/dovi"
chown -R 65534:65534 "$tmp"

# The recipes as a reader copies them from the Markdown.
recipe() {
  awk -v want="$1" '
    $0 == "<!-- recipe: " want " -->" { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }
  ' docs/status-bars.md
}
recipe waybar | /usr/bin/python3 -c '
import json, sys
config = json.load(sys.stdin)
config["custom/ports"]["format-icons"] = {"updates": "\u2b06", "none": "\u2714", "error": "\u26a0"}
json.dump(config, sys.stdout, ensure_ascii=False, indent=4)
' >"$tmp/config"
{
  cat /etc/xdg/waybar/style.css
  echo
  recipe waybar-style
} >"$tmp/style.css"

cat >"$tmp/sway.conf" <<EOF
output * bg #1f2430 solid_color
exec waybar -c $tmp/config -s $tmp/style.css -l debug >$tmp/waybar.log 2>&1
EOF

# What runs in the sandbox as nobody: the display, sway with waybar in it,
# the pointer on the module, the picture.
cat >"$tmp/inside.sh" <<'EOF'
set -euo pipefail
tmp=$1
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT
wait_for() {
  local i
  for ((i = 0; i < 300; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  echo "bar-screenshot: gave up waiting for: $*" >&2
  return 1
}
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 3>"$tmp/display" &
pids+=($!)
wait_for test -s "$tmp/display" || { cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$tmp/display")
WLR_BACKENDS=x11 WLR_X11_OUTPUTS=1 WLR_RENDERER=pixman sway -c "$tmp/sway.conf" >"$tmp/sway.log" 2>&1 &
pids+=($!)
# The bar is up once the module's first run is over.
wait_for grep -qs 'Cmd exited with code 0' "$tmp/waybar.log" || { cat "$tmp/sway.log" "$tmp/waybar.log" >&2; exit 1; }
sleep 1
socks=("$XDG_RUNTIME_DIR"/sway-ipc.*.sock)
# The module is the last thing on the bar, at its right end.
swaymsg -s "${socks[0]}" "seat - cursor set 1010 10" >/dev/null
sleep 2
import -display "$DISPLAY" -window root "$tmp/screen.png"
EOF

bash scripts/sandbox.sh --uid 65534 "$tmp/root" \
  env -i PATH="$tmp/bin:/usr/bin:/bin" HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" \
  bash "$tmp/inside.sh" "$tmp"

# The right end of the bar and the tooltip below it, with a margin.
mkdir -p "$(dirname "$output")"
/usr/bin/convert "$tmp/screen.png" -crop 484x206+540+0 +repage "$output"
echo "bar-screenshot: saved $output"
