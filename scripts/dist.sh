#!/usr/bin/env bash
# Makes the source tarball dovi-VERSION.tar.gz from the committed files.
#
#   scripts/dist.sh [OUT_DIR]
#
# The tarball holds the files of HEAD below the directory dovi-VERSION/;
# uncommitted changes and untracked files are not in it. VERSION is the one in
# the project() line of HEAD's CMakeLists.txt, the only place it is kept.
# OUT_DIR defaults to the current directory. Prints the tarball's path.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out_dir=${1:-.}

if ! git -C "$root" rev-parse --verify --quiet HEAD >/dev/null; then
  echo "dist: $root is not a git checkout with a commit; the tarball is made from git" >&2
  exit 1
fi

version=$(git -C "$root" show HEAD:CMakeLists.txt |
  sed -n 's/^project(dovi VERSION \([0-9][0-9.]*\)[ )].*/\1/p')
if [ -z "$version" ]; then
  echo "dist: no 'project(dovi VERSION ...)' line in HEAD's CMakeLists.txt" >&2
  exit 1
fi

if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
  echo "dist: note: uncommitted changes are not in the tarball, which holds HEAD" >&2
fi

mkdir -p "$out_dir"
tarball=$(cd "$out_dir" && pwd)/dovi-$version.tar.gz
git -C "$root" archive --format=tar.gz --prefix="dovi-$version/" -o "$tarball" HEAD
echo "$tarball"
