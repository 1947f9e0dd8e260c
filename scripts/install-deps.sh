#!/usr/bin/env bash
# Installs what dovi needs to build and to run its test suite.
#
#   scripts/install-deps.sh              build and test dependencies
#   scripts/install-deps.sh --build-only only what building the tool needs
#   ... --with DEB...                    and these Debian packages besides
#                                        (a script's own needs, on Debian)
#
# On Debian the missing packages are installed with apt-get (through sudo when
# not run as root); when everything is installed already, apt-get is not run
# at all. On other systems (CRUX has no apt-get) the script names what is
# needed and exits 0 only when the tools it can check for are present.
set -euo pipefail

usage="usage: $0 [--build-only] [--with DEB...]"
build_only=0
if [ "${1-}" = --build-only ]; then
  build_only=1
  shift
fi
extra=()
if [ "${1-}" = --with ]; then
  shift
  extra=("$@")
  [ "${#extra[@]}" -ne 0 ] || { echo "$usage" >&2; exit 2; }
elif [ "$#" -ne 0 ]; then
  echo "$usage" >&2
  exit 2
fi

# Debian packages, in one place: what building the tool needs, and what the
# tests need besides.
DEB_BUILD=(
  g++
  make
  cmake
  nlohmann-json3-dev
  util-linux        # unshare and setpriv, for scripts/sandbox.sh (the demo off CRUX)
  mount
)
DEB_TEST=(
  ninja-build       # the port test builds with ninja as well as with make
  pkg-config
  libnotify-dev     # the stand-in library and the check of dovi's own declarations
  libgtest-dev
  libgmock-dev
  googletest
  dbus              # a private session bus for the notify mode's tests
  python3-dbusmock  # a stand-in notification server on that bus
  python3-dbus      # Debian's dbus module, for the tests' bus client
  python3-gi        # GLib bindings for the tests' own notification services
  valgrind          # memory checks of the notify mode
  mandoc man-db     # man page lint
  zsh fish          # the zsh and fish completions, run in their shells
  waybar polybar i3blocks sway xvfb xdotool  # the status-bar recipes, run for real
  at-spi2-core      # the accessibility bus the waybar test reads the module from
  prometheus        # promtool, which checks the output of print -m and the alerting rule
  prometheus-node-exporter moreutils  # the monitoring recipes: node_exporter's textfile
                    # collector, and sponge for the crontab line
  git               # the source tarball is made from the committed tree
  clang-tidy        # the static checks of .clang-tidy over src/
  clang-format      # the format check of src/ and tests/ against .clang-format
  bindfs            # a FUSE file system over a collection, for the watch's case of one
  strace            # counts the threads a run over a cold tree starts
)

# What the same needs are called elsewhere, for the message on other systems.
OTHER_BUILD="a C++20 compiler (g++ 12 or clang 14 or later), CMake 3.25 or later, make or ninja, nlohmann-json 3.10 or later (headers and CMake package)"
OTHER_TEST="pkg-config and libnotify (headers and pkg-config file), ninja, GoogleTest and GoogleMock (with their CMake package), D-Bus (dbus-daemon, dbus-run-session), python-dbusmock, valgrind, util-linux (unshare, setpriv) and a kernel that allows overlay mounts in a mount namespace; mandoc and man-db (man page lint); zsh and fish (completion tests); waybar, polybar, i3blocks, sway, Xvfb, xdotool and at-spi2-core (status-bar tests); node_exporter, promtool (Prometheus) and sponge (moreutils) (monitoring tests); git; clang-tidy and clang-format (optional outside CI); bindfs and /dev/fuse (the watch on a FUSE file system); strace (the threads of a cold run)"

if command -v apt-get >/dev/null 2>&1 && command -v dpkg-query >/dev/null 2>&1; then
  wanted=("${DEB_BUILD[@]}")
  if [ "$build_only" -eq 0 ]; then
    wanted+=("${DEB_TEST[@]}")
  fi
  wanted+=("${extra[@]}")

  missing=()
  for pkg in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
    if [ "$status" != "installed" ]; then
      missing+=("$pkg")
    fi
  done

  if [ "${#missing[@]}" -eq 0 ]; then
    echo "install-deps: all required Debian packages are installed"
    exit 0
  fi

  if [ "$(id -u)" -eq 0 ]; then
    as_root=()
  elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "install-deps: missing Debian packages: ${missing[*]}" >&2
    echo "install-deps: not root and no sudo; install them as root and run again" >&2
    exit 1
  fi

  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update
  "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
  exit 0
fi

# Not Debian: check for the tools by name and say what is needed.
echo "install-deps: no apt-get here; install these with the system's own tools:"
echo "  to build: $OTHER_BUILD"
if [ "$build_only" -eq 0 ]; then
  echo "  to test:  $OTHER_TEST"
fi

absent=()
have_cxx=0
for cxx in "${CXX-}" c++ g++ clang++; do
  if [ -n "$cxx" ] && command -v "$cxx" >/dev/null 2>&1; then
    have_cxx=1
    break
  fi
done
[ "$have_cxx" -eq 1 ] || absent+=("C++ compiler")
command -v cmake >/dev/null 2>&1 || absent+=(cmake)
command -v make >/dev/null 2>&1 || command -v ninja >/dev/null 2>&1 || absent+=("make or ninja")

# Looks for a header below the usual include prefixes.
have_header() {
  local dir
  for dir in /usr/include /usr/local/include; do
    [ -e "$dir/$1" ] && return 0
  done
  return 1
}
have_header nlohmann/json.hpp || absent+=(nlohmann-json)

if [ "$build_only" -eq 0 ]; then
  if command -v pkg-config >/dev/null 2>&1; then
    pkg-config --exists libnotify || absent+=("libnotify (pkg-config finds no libnotify)")
  else
    absent+=(pkg-config)
  fi
  have_header gtest/gtest.h || absent+=(googletest)
  have_header gmock/gmock.h || absent+=(googlemock)
  command -v unshare >/dev/null 2>&1 || absent+=("unshare (util-linux)")
  command -v setpriv >/dev/null 2>&1 || absent+=("setpriv (util-linux)")
  command -v dbus-run-session >/dev/null 2>&1 || absent+=("dbus-run-session (D-Bus)")
  command -v bindfs >/dev/null 2>&1 || absent+=(bindfs)
  command -v strace >/dev/null 2>&1 || absent+=(strace)
fi

if [ "${#absent[@]}" -ne 0 ]; then
  printf 'install-deps: not found: %s\n' "${absent[@]}" >&2
  exit 1
fi
echo "install-deps: the tools checked for are present"
