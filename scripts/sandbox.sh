#!/usr/bin/env bash
# Runs a command with a fixture system laid over the real one. This is the
# one place that lays a system over the real paths; the demo, the screenshot
# script, the status-bar test, the benchmark and the end-to-end harness all
# call it.
#
#   scripts/sandbox.sh [--uid N] [--gid G] [--tmpfs PATH[:OPTIONS]]...
#                      [--chdir DIR] [--error-fd FD] ROOT CMD [ARG...]
#
# In a private mount namespace (/ made recursively private, so that no mount
# reaches the host), every top-level directory of ROOT whose name does not
# start with a dot (ROOT/usr, ROOT/etc, ROOT/var, ROOT/opt, ...) is laid as
# an overlay over the directory of the same name (/usr, /etc, /var, /opt):
# the real directory is the lower layer, ROOT/<dir> the upper one, so reads
# see the fixture where it has a file and the real system elsewhere, and
# writes land in ROOT/<dir>. ROOT/.work/<dir> is the overlay's work directory,
# made fresh on each call. Then each --tmpfs is mounted, in the order given,
# with its mount options (for example --tmpfs /run or --tmpfs /x:size=8k).
# Then CMD runs, with exactly the caller's environment, as root, or with
# --uid as uid N and gid G (default N) with no supplementary groups.
#
#   --chdir DIR    the working directory of CMD, as seen in the namespace
#                  (default: the caller's)
#   --error-fd FD  the sandbox's own failure messages go to descriptor FD
#                  instead of standard error, and FD is closed before CMD
#                  starts, so that a caller can tell a failed setup from
#                  CMD's output: FD reaches its end with no bytes when CMD
#                  was started
#
# The exit status is CMD's; a failure of the sandbox itself exits 125 with a
# message that begins with "sandbox: ".
#
# As root the namespace is a mount namespace only. Any other user gets a user
# namespace in which it is root while the mounts are made; CMD then runs in a
# further user namespace as the caller's own uid and gid, so it has no more
# rights than the caller. --uid and --gid need root.
set -euo pipefail
shopt -s nullglob

# The caller's environment exactly, as this process received it: bash adds
# variables of its own (SHLVL, PWD, _) to whatever it runs.
mapfile -d '' environ </proc/$$/environ
caller_env=()
for entry in "${environ[@]}"; do
  # env(1) would take an entry without a name and "=" for the command.
  case $entry in [!=]*=*) caller_env+=("$entry") ;; esac
done
unset environ entry

error_fd=
fail() {
  if [ -n "$error_fd" ]; then
    printf 'sandbox: %s\n' "$*" >&"$error_fd"
  else
    printf 'sandbox: %s\n' "$*" >&2
  fi
  exit 125
}
usage() {
  fail "usage: sandbox.sh [--uid N] [--gid G] [--tmpfs PATH[:OPTIONS]]... [--chdir DIR] [--error-fd FD] ROOT CMD [ARG...]${1:+ ($1)}"
}

uid= gid= chdir=
tmpfs=()
while [ $# -gt 0 ]; do
  case $1 in
    --uid | --gid | --tmpfs | --chdir | --error-fd)
      [ $# -ge 2 ] || usage "$1 needs a value"
      case $1 in
        --uid) uid=$2 ;;
        --gid) gid=$2 ;;
        --tmpfs) tmpfs+=("$2") ;;
        --chdir) chdir=$2 ;;
        --error-fd)
          [[ $2 =~ ^[0-9]+$ ]] || usage "--error-fd takes a descriptor number"
          { true >&"$2"; } 2>/dev/null || usage "--error-fd $2 is not open"
          error_fd=$2
          ;;
      esac
      shift 2
      ;;
    --) shift; break ;;
    -*) usage "unknown option $1" ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || usage "ROOT and CMD are needed"
for id in "$uid" "$gid"; do
  [ -z "$id" ] || [[ $id =~ ^[0-9]+$ ]] || usage "--uid and --gid take a number"
done
[ -n "$uid" ] && [ -z "$gid" ] && gid=$uid

root=$(realpath -e -- "$1" 2>/dev/null) || fail "ROOT $1 does not exist"
[ -d "$root" ] || fail "ROOT $1 is not a directory"
shift
# The mount options cannot carry these characters in a path.
case $root in *[,:\\]* | *[[:space:]]*) fail "ROOT $root may not contain a comma, colon, backslash or white space" ;; esac
# env(1) would take a command name containing "=" for a variable.
case $1 in *=*) fail "CMD $1 may not contain =" ;; esac

# The directories to lay, each checked before anything is mounted.
tops=()
for path in "$root"/*/; do
  top=${path%/}
  top=${top##*/}
  [ -d "/$top" ] && [ ! -L "/$top" ] ||
    fail "ROOT/$top has no directory /$top to lie over on this system"
  case $top in proc | sys | dev) fail "ROOT/$top: /$top is not a directory tree to lay over" ;; esac
  # An upper layer inside the directory it covers would be hidden by it.
  case "$root/" in "/$top/"*) fail "ROOT $root lies inside /$top, which it would cover" ;; esac
  tops+=("$top")
done

if [ "$(id -u)" -eq 0 ]; then
  namespace=(unshare --mount)
  as_caller=()
else
  [ -z "$uid" ] && [ -z "$gid" ] || fail "--uid and --gid need root"
  namespace=(unshare --user --map-root-user --mount)
  as_caller=(unshare --user "--map-user=$(id -u)" "--map-group=$(id -g)")
  "${namespace[@]}" true 2>/dev/null ||
    fail "this user may not create user and mount namespaces here; run as root"
fi

for top in "${tops[@]}"; do
  chmod -R u+rwx "$root/.work/$top" 2>/dev/null || true
  out=$(rm -rf "$root/.work/$top" 2>&1 && mkdir -p "$root/.work/$top" 2>&1) ||
    fail "cannot make a fresh work directory $root/.work/$top: $out"
done

# The part that runs inside the namespace, with fail() as defined above. Its
# arguments: the error descriptor (or ""), the uid and gid (or ""), the
# directory, ROOT, the counts of layers, tmpfs mounts, environment entries
# and words of the command that drops back to the caller's uid, those items,
# then CMD.
inside="set -euo pipefail
$(declare -f fail)"'
error_fd=$1 uid=$2 gid=$3 chdir=$4 root=$5 ntops=$6 ntmpfs=$7 nenv=$8 ncaller=$9
shift 9
out=$(mount --make-rprivate / 2>&1) || fail "mount --make-rprivate /: $out"
for ((i = 0; i < ntops; i++)); do
  top=$1
  shift
  out=$(mount -t overlay overlay \
    -o "lowerdir=/$top,upperdir=$root/$top,workdir=$root/.work/$top" "/$top" 2>&1) ||
    fail "cannot lay $root/$top over /$top: $out"
done
for ((i = 0; i < ntmpfs; i++)); do
  mount_arg=$1
  shift
  target=${mount_arg%%:*}
  options=()
  [ "$target" = "$mount_arg" ] || options=(-o "${mount_arg#*:}")
  out=$(mount -t tmpfs "${options[@]}" tmpfs "$target" 2>&1) ||
    fail "cannot mount a tmpfs on $target: $out"
done
env=("${@:1:nenv}")
shift "$nenv"
as_caller=("${@:1:ncaller}")
shift "$ncaller"
if [ -n "$chdir" ]; then
  cd -- "$chdir" 2>/dev/null || fail "cannot change to $chdir"
fi
# What exec would fail on most often, said here while it can be told apart.
if [ -z "$uid" ]; then
  case $1 in
    */*) [ -e "$1" ] || fail "cannot run $1: No such file or directory" ;;
    *) command -v -- "$1" >/dev/null || fail "cannot run $1: command not found" ;;
  esac
fi
as=()
if [ -n "$uid" ]; then
  as=(setpriv "--reuid=$uid" "--regid=$gid" --clear-groups --)
elif [ -n "$gid" ]; then
  as=(setpriv "--regid=$gid" --clear-groups --)
fi
if [ -n "$error_fd" ]; then
  exec {error_fd}>&-
fi
exec "${as_caller[@]}" "${as[@]}" env -i -- "${env[@]}" "$@"
'

exec "${namespace[@]}" bash -c "$inside" sandbox \
  "$error_fd" "$uid" "$gid" "$chdir" "$root" "${#tops[@]}" "${#tmpfs[@]}" "${#caller_env[@]}" \
  "${#as_caller[@]}" "${tops[@]}" "${tmpfs[@]}" "${caller_env[@]}" "${as_caller[@]}" "$@"
