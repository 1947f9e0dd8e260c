#!/usr/bin/env bash
# Builds the CRUX port as pkgmk would and compares the package with the
# port's .footprint.
#
#   port_build_test.sh SOURCE_DIR PROJECT_VERSION
#
# pkgmk is not available on Debian, so its steps are done here: the tarball
# that scripts/dist.sh makes (the dist target runs it) is unpacked into $SRC,
# the Pkgfile's build() runs in bash under "set -e" with $SRC as working
# directory and PKG and SRC set to fresh directories; then man pages are
# gzipped with -9, since pkgmk compresses them itself (the port installs a
# plain dovi.1, and its footprint lists dovi.1.gz); the package tree is
# archived with tar as pkgmk does, owned by root as under fakeroot, and the
# archive's listing is turned into footprint lines (mode, owner/group, path;
# directories with a trailing "/"; tab-separated; sorted by path).
#
# The tarball holds HEAD only: files that are not committed are not in it.
# Exits 77 (skipped) when SOURCE_DIR is no git checkout, except under CI=true.
set -uo pipefail

src_dir=$1
version=$2
port_dir=$src_dir/packaging/crux

if ! git -C "$src_dir" rev-parse --verify --quiet HEAD >/dev/null 2>&1; then
  if [ "${CI-}" = true ]; then
    echo "FAIL: $src_dir is not a git checkout; the port is built from its tarball"
    exit 1
  fi
  echo "SKIP: $src_dir is not a git checkout, so scripts/dist.sh cannot make the tarball"
  exit 77
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/dovi-port.XXXXXX") || { echo "FAIL: cannot make a temporary directory"; exit 1; }
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/src" "$tmp/pkg" "$tmp/dist" || exit 1

if ! tarball=$(bash "$src_dir/scripts/dist.sh" "$tmp/dist"); then
  echo "FAIL: scripts/dist.sh failed"
  exit 1
fi
if [ "$(basename "$tarball")" != "dovi-$version.tar.gz" ]; then
  echo "FAIL: the tarball is $(basename "$tarball"), expected dovi-$version.tar.gz"
  exit 1
fi
if [ "$(tar -tzf "$tarball" | head -n 1)" != "dovi-$version/" ]; then
  echo "FAIL: the tarball's files do not lie below dovi-$version/"
  exit 1
fi

# What pkgmk does before build(): the sources unpacked into $SRC.
tar -xzf "$tarball" -C "$tmp/src" || { echo "FAIL: cannot unpack $tarball"; exit 1; }

# The usual umask of a CRUX root shell, which the footprint's modes assume,
# and compiler flags such as pkgmk.conf exports.
umask 022
export CFLAGS="-O2 -pipe" CXXFLAGS="-O2 -pipe"
# shellcheck disable=SC2016
if ! (cd "$tmp/src" && PKG=$tmp/pkg SRC=$tmp/src bash -c '
    set -e
    source "$1"
    export PKG SRC
    set -x
    build' _ "$port_dir/Pkgfile") >"$tmp/build.log" 2>&1; then
  echo "FAIL: the Pkgfile's build() failed; its output:"
  cat "$tmp/build.log"
  exit 1
fi

# pkgmk's compress_manpages: every man page that is a plain file is gzipped.
(cd "$tmp/pkg" && find . -type f -path '*/man/man*/*' ! -name '*.gz' -exec gzip -9 {} +) ||
  { echo "FAIL: gzip of the man pages failed"; exit 1; }

# The package as pkgmk archives it (tar of "*" in $PKG), listed as footprint
# lines. GNU tar lists "MODE OWNER/GROUP SIZE DATE TIME PATH", directories
# with their trailing "/" and symbolic links as "PATH -> TARGET".
(cd "$tmp/pkg" && tar --owner=root --group=root -cf "$tmp/package.tar" -- *) ||
  { echo "FAIL: cannot archive the package tree"; exit 1; }
tar -tvf "$tmp/package.tar" |
  awk -v OFS='\t' '{ path = $6; for (i = 7; i <= NF; i++) path = path " " $i; print $1, $2, path }' |
  LC_ALL=C sort -t "$(printf '\t')" -k 3 >"$tmp/footprint"

if ! diff -u "$port_dir/.footprint" "$tmp/footprint" >"$tmp/footprint.diff"; then
  echo "FAIL: the package differs from packaging/crux/.footprint (- expected, + built):"
  cat "$tmp/footprint.diff"
  echo "(the tarball holds HEAD; uncommitted or untracked files are not in it)"
  exit 1
fi

# The packaged binary runs: without a mode it ends with its usage line and
# status 1. (Without a package database here it first says so; its cache
# goes to a fresh home.)
mkdir "$tmp/home"
out=$(env -u XDG_CACHE_HOME HOME="$tmp/home" "$tmp/pkg/usr/bin/dovi" 2>&1 >/dev/null)
status=$?
if [ "$status" -ne 1 ] || [ "$(tail -n 1 <<<"$out")" != "Usage: dovi [notify|print]" ]; then
  echo "FAIL: the packaged dovi without a mode gave status $status and: $out"
  exit 1
fi

echo "the port's package matches packaging/crux/.footprint:"
cat "$tmp/footprint"
