#!/usr/bin/env bash
# Installs what is missing, builds dovi and shows the three print forms.
#
# On a CRUX system (one with /var/lib/pkg/db) dovi runs on the system itself.
# Anywhere else it runs on the bundled sample system, examples/sample-system,
# laid over /usr, /etc and /var with overlay mounts in a private mount
# namespace, so that dovi finds it at its usual paths; nothing outside that
# namespace changes, and the sample in the repository is never written to.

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

# The three print forms, each under a label. Runs in the namespace too.
show_forms='
status=0
for form in "print" "print -i" "print -l"; do
  case $form in
    "print")    what="the number of installed packages whose port differs" ;;
    "print -i") what="the same number behind an icon glyph, for a status bar" ;;
    "print -l") what="the whole report" ;;
  esac
  echo
  echo "\$ dovi $form    # $what"
  "$DOVI" $form || { rc=$?; echo "(exit status $rc)"; status=$rc; }
done
'

echo
if [ -e /var/lib/pkg/db ]; then
  echo "This is a CRUX system: dovi runs on its own package database and ports tree."
  DOVI=$dovi bash -c "set -u; $show_forms"' exit $status'
  exit
fi

echo "This is not a CRUX system (there is no /var/lib/pkg/db)."
echo "dovi now runs on the bundled sample system (examples/sample-system) in a private"
echo "mount namespace: the sample's /var/lib/pkg/db, /etc/prt-get.conf and ports trees"
echo "are laid over this system's /usr, /etc and /var there, with a fresh HOME."

DOVI=$dovi bash scripts/on-sample-system.sh "$show_forms"'
echo
if [ -f "$XDG_CACHE_HOME/dovi.json" ]; then
  echo "The first run wrote the cache file $XDG_CACHE_HOME/dovi.json; the later runs read it:"
  cat "$XDG_CACHE_HOME/dovi.json"
  echo
else
  echo "No cache file was written."
fi
exit $status
'
