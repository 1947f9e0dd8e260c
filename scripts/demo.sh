#!/usr/bin/env bash
# Installs what is missing, builds dovi and shows the four print forms.
#
# On a CRUX system (one with /var/lib/pkg/db) dovi runs on the system itself.
# Anywhere else it runs on the bundled sample system, examples/sample-system,
# laid over /usr, /etc and /var by scripts/sandbox.sh in a private mount
# namespace, so that dovi finds it at its usual paths; nothing outside that
# namespace changes, and the sample in the repository is never written to.
# Ends by saying where the binary is and how to run it on CRUX.

# The shell snippets below are expanded by the shell that runs them.
# shellcheck disable=SC2016
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh --build-only

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build -j "$jobs"
dovi=$root/build/dovi

# The four print forms, each under a label. Runs in the namespace too.
show_forms='
status=0
for form in "print" "print -i" "print -l" "print -j"; do
  case $form in
    "print")    what="the number of installed packages whose port differs" ;;
    "print -i") what="the same number behind an icon glyph, for a status bar" ;;
    "print -l") what="the whole report" ;;
    "print -j") what="the same as one line of JSON, for waybar" ;;
  esac
  echo
  echo "\$ dovi $form    # $what"
  "$DOVI" $form || { rc=$?; echo "(exit status $rc)"; status=$rc; }
done
'

# Where the binary is, and how to use it on a real system.
on_crux() {
  echo
  echo "The binary is $dovi. On a CRUX system it reads /var/lib/pkg/db and the"
  echo "prtdir lines of /etc/prt-get.conf; run it there as it is:"
  echo "  $dovi print -l"
  echo "or install it (cmake --install build puts it in /usr/local/bin), or build the"
  echo "port in packaging/crux (see docs/install.md)."
}

echo
if [ -e /var/lib/pkg/db ]; then
  echo "This is a CRUX system: dovi runs on its own package database and ports tree."
  status=0
  DOVI=$dovi bash -c "set -u; $show_forms"' exit $status' || status=$?
  on_crux
  exit "$status"
fi

echo "This is not a CRUX system (there is no /var/lib/pkg/db)."
echo "dovi now runs on the bundled sample system (examples/sample-system) in a private"
echo "mount namespace: the sample's /var/lib/pkg/db, /etc/prt-get.conf and ports trees"
echo "are laid over this system's /usr, /etc and /var there, with a fresh HOME."

# A copy of the sample, so that the runs write only into it, outside the
# directories it is laid over; removed on exit.
base=${TMPDIR:-/tmp}
case "$(realpath -m "$base")/" in
  /usr/* | /etc/* | /var/*) base=/tmp ;;
esac
tmp=$(mktemp -d "$base/dovi-demo.XXXXXX")
cleanup() {
  # The overlays' work directories are left without permissions.
  chmod -R u+rwx "$tmp" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
cp -R examples/sample-system "$tmp/root"
# As on a real system, the database was last changed some time ago.
touch -d '2024-02-01 12:00:00' "$tmp/root/var/lib/pkg/db"
mkdir "$tmp/home"

status=0
env HOME="$tmp/home" XDG_CACHE_HOME="$tmp/home/.cache" DOVI="$dovi" \
  bash scripts/sandbox.sh "$tmp/root" bash -c "set -u; $show_forms"' exit $status' || status=$?

echo
if [ -f "$tmp/home/.cache/dovi.json" ]; then
  echo "The first run wrote its cache record, dovi.json in the user's cache directory"
  echo "(\$XDG_CACHE_HOME, or ~/.cache); the later runs read it instead of the database:"
  cat "$tmp/home/.cache/dovi.json"
  echo
  echo "(That HOME was a temporary directory, removed now.)"
else
  echo "No cache file was written."
fi
on_crux
exit "$status"
