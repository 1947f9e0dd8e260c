#!/usr/bin/env bash
# Runs a shell script on the bundled sample CRUX system.
#
#   scripts/on-sample-system.sh SCRIPT
#
# A copy of examples/sample-system is laid over /usr, /etc and /var with
# overlay mounts in a private mount namespace (as root, or in a user
# namespace), so the script sees the sample's /var/lib/pkg/db,
# /etc/prt-get.conf and ports trees at their usual paths; nothing outside
# the namespace changes. The script runs in bash with HOME and
# XDG_CACHE_HOME set to a fresh directory, and with the caller's other
# variables. Its exit status is this command's. Everything is removed
# afterwards.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 SCRIPT" >&2; exit 2; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if [ "$(id -u)" -eq 0 ]; then
  ns=(unshare --mount)
else
  ns=(unshare --map-root-user --mount)
  if ! unshare --map-root-user --mount true 2>/dev/null; then
    echo "on-sample-system: this user may not create user namespaces here; run as root" >&2
    exit 1
  fi
fi

# The overlays need their upper and work directories outside the three
# directories they cover.
base=${TMPDIR:-/tmp}
case "$(realpath -m "$base")/" in
  /usr/* | /etc/* | /var/*) base=/tmp ;;
esac
sample_dir=$(mktemp -d "$base/dovi-sample.XXXXXX")
cleanup() {
  # The overlay's work directory is left without permissions; open it first.
  chmod -R u+rwx "$sample_dir" 2>/dev/null || true
  rm -rf "$sample_dir"
}
trap cleanup EXIT

# A copy of the sample, so that the overlays write only into it.
cp -R "$root/examples/sample-system" "$sample_dir/sample"
mkdir -p "$sample_dir/work/usr" "$sample_dir/work/etc" "$sample_dir/work/var" "$sample_dir/home"
# As on a real system, the database was last changed some time ago.
touch -d '2024-02-01 12:00:00' "$sample_dir/sample/var/lib/pkg/db"

inside='
set -eu
mount --make-rprivate /
for dir in usr etc var; do
  mount -t overlay overlay \
    -o "lowerdir=/$dir,upperdir=$SAMPLE_DIR/sample/$dir,workdir=$SAMPLE_DIR/work/$dir" "/$dir"
done
export HOME=$SAMPLE_DIR/home
export XDG_CACHE_HOME=$SAMPLE_DIR/home/.cache
unset SAMPLE_DIR
'"$1"
status=0
SAMPLE_DIR=$sample_dir "${ns[@]}" bash -c "$inside" || status=$?
exit "$status"
