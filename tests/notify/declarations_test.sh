#!/usr/bin/env bash
# Shows that the compile-time check of src/notify/libnotify.h catches a
# declaration that differs from the real headers: the check compiles as the
# header is, and fails, naming what differs, once one parameter type or one
# field type of the header is changed.
#
#   declarations_test.sh SOURCE_DIR CXX [COMPILER_FLAG...]
set -uo pipefail

src_dir=$1
cxx=$2
shift 2
check=$src_dir/tests/notify/libnotify_declarations_check.cpp
header=$src_dir/src/notify/libnotify.h

tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

failed=0
# Compiles the check with the header found first in directory $1.
compile() {
  "$cxx" -std=c++20 -fsyntax-only "$@" "-I$1" "-I$src_dir/src" "$check" >"$tmp/out" 2>&1
}

mkdir -p "$tmp/same/notify"
cp "$header" "$tmp/same/notify/libnotify.h"
if ! compile "$tmp/same" "$@"; then
  echo "FAIL: the check does not compile with the header as it is:"
  cat "$tmp/out"
  exit 1
fi
echo "ok: the header as it is passes the check"

# Each case: a name, the sed expression that changes one declaration, and
# the text the compiler's message must hold.
cases=(
  "parameter|s/NotifyNotification\* notification, gint timeout/NotifyNotification* notification, long timeout/|notify_notification_set_timeout is declared unlike in the real headers"
  "return type|s/X(gboolean, notify_is_initted,/X(gint*, notify_is_initted,/|notify_is_initted is declared unlike in the real headers"
  "error field|s/  gint code;  /  long code;  /|GError::code is declared unlike in the real headers"
  "server capabilities|s/X(GList\*, notify_get_server_caps,/X(GError*, notify_get_server_caps,/|notify_get_server_caps is declared unlike in the real headers"
  "list field|s/  GList\* next;  /  GError* next;  /|GList::next is declared unlike in the real headers"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name expr expected <<<"$entry"
  dir=$tmp/${name// /-}
  mkdir -p "$dir/notify"
  sed "$expr" "$header" >"$dir/notify/libnotify.h"
  if cmp -s "$header" "$dir/notify/libnotify.h"; then
    echo "FAIL: $name: the change '$expr' does not apply to the header"
    failed=1
    continue
  fi
  if compile "$dir" "$@"; then
    echo "FAIL: $name: the check compiles with a changed declaration"
    failed=1
  elif ! grep -qF "$expected" "$tmp/out"; then
    echo "FAIL: $name: the check failed, but not with '$expected':"
    cat "$tmp/out"
    failed=1
  else
    echo "ok: $name changed: $expected"
  fi
done
exit "$failed"
