# Shared by the shell tests that run recipes in a namespace as root
# (bars_test.sh, bars_inner.sh, monitoring_test.sh); sourced, not run.

# Ends the test as skipped (77), or as failed under CI=true, where every
# case must run.
skip() {
  if [ "${CI-}" = true ]; then
    echo "FAIL: $* (CI=true: this test must run)"
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}

# Root, and a mount and PID namespace to be had; $1 says why root is needed.
require_root_and_namespaces() {
  [ "$(id -u)" -eq 0 ] || skip "$1: run as root"
  unshare --mount --pid --fork true 2>/dev/null || skip "cannot create a mount and PID namespace here"
}

# Fails naming each of the commands "$@" not on PATH.
require_commands() {
  local missing=() tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  if [ "${#missing[@]}" -ne 0 ]; then
    echo "FAIL: not installed: ${missing[*]} (scripts/install-deps.sh installs them)"
    exit 1
  fi
}

# The recipes of Markdown file $1, as the reader copies them, into
# directory $2, one file a recipe named by its marker; fails when one of
# the names after them is not there.
extract_recipes() {
  local markdown=$1 dir=$2 name
  shift 2
  mkdir -p "$dir" || { echo "FAIL: cannot make $dir"; exit 1; }
  awk -v dir="$dir" '
    /^<!-- recipe: [^ ]+ -->$/ { name = $3; next }
    name != "" && /^```/ { if (file == "") { file = dir "/" name; next } close(file); file = ""; name = ""; next }
    file != "" { print > file }
  ' "$markdown"
  for name in "$@"; do
    [ -s "$dir/$name" ] || { echo "FAIL: no recipe '$name' in $markdown"; exit 1; }
  done
}

# Runs "${@:3}" every $2 seconds until it succeeds; gives up after $1 tries.
wait_tries() {
  local tries=$1 interval=$2 i
  shift 2
  for ((i = 0; i < tries; i++)); do
    "$@" && return 0
    sleep "$interval"
  done
  return 1
}
