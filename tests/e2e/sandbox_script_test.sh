#!/usr/bin/env bash
# scripts/sandbox.sh itself: its exit status is the command's, and a root it
# cannot lay, or options it cannot take, stop it with status 125 and a
# message before anything is mounted; for another user it lays the root in
# a user namespace, or says plainly that it cannot.
#
#   sandbox_script_test.sh SOURCE_DIR
#
# Needs root (the cases for another user run as nobody); exits 77 (skipped)
# otherwise, except under CI=true, where that fails.
set -uo pipefail

src_dir=$1
if [ "$(id -u)" -ne 0 ]; then
  [ "${CI-}" = true ] && { echo "FAIL: needs root (CI=true: this test must run)"; exit 1; }
  echo "SKIP: needs root"
  exit 77
fi

tmp=$(mktemp -d /tmp/dovi-sandbox-script.XXXXXX) || exit 1
trap 'chmod -R u+rwx "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
# A copy that the user nobody can read, wherever the clone lies.
cp "$src_dir/scripts/sandbox.sh" "$tmp/sandbox.sh" && chmod 644 "$tmp/sandbox.sh" || exit 1
mkdir -p "$tmp/root/etc" "$tmp/covering/tmp" "$tmp/unknown/no-such-top-level-dir" || exit 1
echo fixture >"$tmp/root/etc/dovi-sandbox-probe"
# The user's own root: its work directories are made by that user.
cp -R "$tmp/root" "$tmp/user-root" && chown -R 65534:65534 "$tmp/user-root" || exit 1

failed=0
# check NAME EXPECTED_STATUS EXPECTED_OUTPUT COMMAND...: the command's
# standard output and error together, and its status.
check() {
  local name=$1 status=$2 expected=$3
  shift 3
  local out rc=0
  out=$("$@" 2>&1) || rc=$?
  if [ "$rc" -ne "$status" ] || [ "$out" != "$expected" ]; then
    echo "FAIL: $name: status $rc, output [$out]; expected status $status, output [$expected]"
    failed=1
  else
    echo "ok: $name"
  fi
}
sandbox() { bash "$tmp/sandbox.sh" "$@"; }

check "the command's status" 7 "fixture" \
  sandbox "$tmp/root" /bin/sh -c 'cat /etc/dovi-sandbox-probe; exit 7'
check "a missing root" 125 "sandbox: ROOT $tmp/none does not exist" \
  sandbox "$tmp/none" /bin/true
check "a root inside a directory it covers" 125 \
  "sandbox: ROOT $tmp/covering lies inside /tmp, which it would cover" \
  sandbox "$tmp/covering" /bin/true
check "a top-level directory the host lacks" 125 \
  "sandbox: ROOT/no-such-top-level-dir has no directory /no-such-top-level-dir to lie over on this system" \
  sandbox "$tmp/unknown" /bin/true
check "a uid that is no number" 125 \
  "sandbox: usage: sandbox.sh [--uid N] [--gid G] [--tmpfs PATH[:OPTIONS]]... [--chdir DIR] [--error-fd FD] ROOT CMD [ARG...] (--uid and --gid take a number)" \
  sandbox --uid nobody "$tmp/root" /bin/true
check "a command that does not exist" 125 "sandbox: cannot run /nonexistent/cmd: No such file or directory" \
  sandbox "$tmp/root" /nonexistent/cmd

as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin)
check "another user asking for a uid" 125 "sandbox: --uid and --gid need root" \
  "${as_nobody[@]}" bash "$tmp/sandbox.sh" --uid 1 "$tmp/user-root" /bin/true
check "a work directory the caller cannot replace" 125 \
  "sandbox: cannot make a fresh work directory $tmp/root/.work/etc: rm: cannot remove '$tmp/root/.work/etc/work': Permission denied" \
  "${as_nobody[@]}" bash "$tmp/sandbox.sh" "$tmp/root" /bin/true
if "${as_nobody[@]}" unshare --user --map-root-user --mount true 2>/dev/null; then
  check "another user in a user namespace" 0 $'fixture\n65534' \
    "${as_nobody[@]}" bash "$tmp/sandbox.sh" "$tmp/user-root" /bin/sh -c 'cat /etc/dovi-sandbox-probe; id -u'
else
  check "another user without user namespaces" 125 \
    "sandbox: this user may not create user and mount namespaces here; run as root" \
    "${as_nobody[@]}" bash "$tmp/sandbox.sh" "$tmp/user-root" /bin/true
fi
exit "$failed"
