#!/usr/bin/env bash
# Installs what is missing, builds dovi with its tests and runs the whole suite.
#
#   scripts/test.sh [BUILD_DIR [CMAKE_OPTION...]]
#
# BUILD_DIR defaults to build/. Further arguments go to CMake as they are,
# for example: scripts/test.sh build-asan -DDOVI_SANITIZE=ON
# Exits non-zero when the build or any test fails. CI=true is passed on as it
# is, so that the end-to-end tests run instead of skipping.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

build_dir=${1:-build}
shift || true

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build_dir" -DBUILD_TESTING=ON "$@"
cmake --build "$build_dir" -j "$jobs"
ctest --test-dir "$build_dir" --output-on-failure
