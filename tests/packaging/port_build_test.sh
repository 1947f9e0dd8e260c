#!/usr/bin/env bash
# Builds the CRUX port as pkgmk would and compares the package with the
# port's .footprint, twice: as on a system where `prt-get isinst` finds ninja
# (the Pkgfile then asks CMake for -G Ninja) and pkgmk.conf sets
# MAKEFLAGS=-j3, and as on one with neither. Both builds take the CXXFLAGS
# set below, and every compile line must show them; both run in parallel,
# with the job count of MAKEFLAGS, else one job for each processor.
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
mkdir "$tmp/dist" "$tmp/bin" || exit 1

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

# The usual umask of a CRUX root shell, which the footprint's modes assume,
# and compiler flags such as pkgmk.conf exports: the builds must use these
# in place of the project's own release flags.
umask 022
export CFLAGS="-O1 -pipe -fno-plt" CXXFLAGS="-O1 -pipe -fno-plt"
# cmake --build shows every compile command when VERBOSE is set.
export VERBOSE=1

# prt-get isinst, answering for ninja and samurai as PORT_NINJA says.
cat >"$tmp/bin/prt-get" <<'EOF'
#!/bin/sh
[ "$1" = isinst ] || { echo "prt-get stand-in: only isinst" >&2; exit 1; }
shift
for pkg; do
  if [ "$PORT_NINJA" = yes ] && { [ "$pkg" = ninja ] || [ "$pkg" = samurai ]; }; then
    echo "package $pkg is installed"
  else
    echo "package $pkg is not installed"
    exit 1
  fi
done
EOF
chmod 755 "$tmp/bin/prt-get" || exit 1

# Builds the port as on a system where ninja is installed ($1 = yes) or not,
# and checks the build and its package; non-zero on the first fault.
build_port() {
  local ninja=$1
  local run=$tmp/ninja-$ninja
  local what="with ninja installed: $ninja:"
  # pkgmk.conf's MAKEFLAGS where ninja is, none where it is not.
  local makeflags=() jobs=$(nproc)
  if [ "$ninja" = yes ]; then
    makeflags=(MAKEFLAGS=-j3)
    jobs=3
  fi
  mkdir "$run" "$run/src" "$run/pkg" || return 1

  # What pkgmk does before build(): the sources unpacked into $SRC.
  tar -xzf "$tarball" -C "$run/src" || { echo "FAIL: $what cannot unpack $tarball"; return 1; }
  # shellcheck disable=SC2016
  if ! (cd "$run/src" && env -u MAKEFLAGS "${makeflags[@]}" PATH="$tmp/bin:$PATH" PORT_NINJA=$ninja \
      PKG="$run/pkg" SRC="$run/src" bash -c '
      set -e
      source "$1"
      export PKG SRC
      set -x
      build' _ "$port_dir/Pkgfile") >"$run/build.log" 2>&1; then
    echo "FAIL: $what the Pkgfile's build() failed; its output:"
    cat "$run/build.log"
    return 1
  fi

  # The generator that prt-get's answer chose.
  local generator expected=Ninja
  [ "$ninja" = yes ] || expected="Unix Makefiles"
  generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$run/src/build/CMakeCache.txt")
  if [ "$generator" != "$expected" ]; then
    echo "FAIL: $what the build used '$generator', expected '$expected'"
    return 1
  fi
  # The build's jobs, as the trace of build() shows its command.
  if ! grep -qxF -e "+ cmake --build build --parallel $jobs" "$run/build.log"; then
    echo "FAIL: $what the build did not run with $jobs jobs; its commands:"
    grep -e '^+ cmake' "$run/build.log"
    return 1
  fi
  # CXXFLAGS on every compile line of the tool's sources, and no -O of the
  # project's own.
  local compiles
  compiles=$(grep -E -e ' -c [^ ]*/src/[a-z_]+/[a-z_]+\.cpp$' "$run/build.log")
  if [ -z "$compiles" ]; then
    echo "FAIL: $what no compile line in the build's output:"
    cat "$run/build.log"
    return 1
  fi
  # (CMake also takes CXXFLAGS from the environment into every build type,
  # so they may appear twice.)
  if grep -v -F -e " $CXXFLAGS " <<<"$compiles" | grep -q . ||
    [ "$(grep -o -E -e ' -O[^ ]*' <<<"$compiles" | sort -u)" != " -O1" ]; then
    echo "FAIL: $what a compile line lacks CXXFLAGS='$CXXFLAGS' or adds an -O of its own:"
    cat <<<"$compiles"
    return 1
  fi
  echo "$what generator $generator, $jobs jobs; all $(wc -l <<<"$compiles") compile lines carry CXXFLAGS='$CXXFLAGS', as"
  head -n 1 <<<"$compiles"

  # pkgmk's compress_manpages: every man page that is a plain file is gzipped.
  (cd "$run/pkg" && find . -type f -path '*/man/man*/*' ! -name '*.gz' -exec gzip -9 {} +) ||
    { echo "FAIL: $what gzip of the man pages failed"; return 1; }

  # The package as pkgmk archives it (tar of "*" in $PKG), listed as
  # footprint lines. GNU tar lists "MODE OWNER/GROUP SIZE DATE TIME PATH",
  # directories with their trailing "/" and symbolic links as "PATH -> TARGET".
  (cd "$run/pkg" && tar --owner=root --group=root -cf "$run/package.tar" -- *) ||
    { echo "FAIL: $what cannot archive the package tree"; return 1; }
  tar -tvf "$run/package.tar" |
    awk -v OFS='\t' '{ path = $6; for (i = 7; i <= NF; i++) path = path " " $i; print $1, $2, path }' |
    LC_ALL=C sort -t "$(printf '\t')" -k 3 >"$run/footprint"
  if ! diff -u "$port_dir/.footprint" "$run/footprint" >"$run/footprint.diff"; then
    echo "FAIL: $what the package differs from packaging/crux/.footprint (- expected, + built):"
    cat "$run/footprint.diff"
    echo "(the tarball holds HEAD; uncommitted or untracked files are not in it)"
    return 1
  fi

  # The packaged binary runs: without a mode it ends with its usage line and
  # status 1. (Without a package database here it first says so; its cache
  # goes to a fresh home.)
  mkdir "$run/home"
  local out status
  out=$(env -u XDG_CACHE_HOME HOME="$run/home" "$run/pkg/usr/bin/dovi" 2>&1 >/dev/null)
  status=$?
  if [ "$status" -ne 1 ] || [ "$(tail -n 1 <<<"$out")" != "Usage: dovi [notify|print]" ]; then
    echo "FAIL: $what the packaged dovi without a mode gave status $status and: $out"
    return 1
  fi
  echo "$what the port's package matches packaging/crux/.footprint"
}

if ! command -v ninja >/dev/null; then
  echo "FAIL: ninja is not installed here (scripts/install-deps.sh installs ninja-build)"
  exit 1
fi
failed=0
build_port yes || failed=1
build_port no || failed=1
[ "$failed" -ne 0 ] || cat "$port_dir/.footprint"
exit "$failed"
