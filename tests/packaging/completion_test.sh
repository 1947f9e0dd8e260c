#!/usr/bin/env bash
# Sources the bash completion and checks what it offers on a table of
# command lines. Each case is the words typed so far; the last one is the
# word being completed ("" right after a space).
#
#   completion_test.sh COMPLETION_FILE
set -uo pipefail

completion=$1
# shellcheck source=/dev/null
source "$completion" || { echo "FAIL: cannot source $completion"; exit 1; }

registered=$(complete -p dovi 2>/dev/null) || { echo "FAIL: no completion registered for dovi"; exit 1; }
function=$(sed -n 's/.*-F \([^ ]*\) .*/\1/p' <<<"$registered")
[ -n "$function" ] || { echo "FAIL: the completion for dovi is not a function: $registered"; exit 1; }

# Offers for the given words, one line, space-separated, as bash would list them.
offers() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$function" dovi "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s' "${COMPREPLY[*]}"
}

failed=0
passed=0
check() {
  local want=$1
  shift
  local got
  got=$(offers "$@")
  if [ "$got" = "$want" ]; then
    passed=$((passed + 1))
  else
    printf 'FAIL: "%s": offered [%s], expected [%s]\n' "$*" "$got" "$want"
    failed=$((failed + 1))
  fi
}

#     expected offers                  words typed
check "help notify print watch"        dovi ""
check "print"                          dovi p
check "print"                          dovi pri
check "notify"                         dovi n
check "help"                           dovi h
check "watch"                          dovi w
check ""                               dovi x
check "--help -h --version -V"         dovi -
check "--help --version"               dovi --
check "--version"                      dovi --v
check "-V"                             dovi -V
check "-i --icon -l --long -j --json -m --metrics"  dovi print ""
check "-i --icon -l --long -j --json -m --metrics"  dovi print -
check "--icon --long --json --metrics"           dovi print --
check "--long"                         dovi print --l
check "--json"                         dovi print --j
check "--metrics"                      dovi print --m
check "-i"                             dovi print -i
check "-i --icon -l --long -j --json -m --metrics"  dovi p -
check "-i --icon -j --json --notify --metrics"  dovi watch ""
check "--icon --json --notify --metrics"        dovi watch --
check "--notify"                       dovi watch --n
check "--metrics"                      dovi watch --m
check "-j"                             dovi watch -j
check ""                               dovi watch -l
check ""                               dovi notify ""
check ""                               dovi notify -
check ""                               dovi n -
check ""                               dovi help ""
check ""                               dovi --help -
check ""                               dovi --version ""
check ""                               dovi print -i ""
check ""                               dovi print -j -
check ""                               dovi watch -i ""
check ""                               dovi watch --notify ""
check ""                               dovi watch --metrics dovi.prom ""

# The file of watch --metrics, from the working directory.
dir=$(mktemp -d) || { echo "FAIL: mktemp"; exit 1; }
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/textfile" && : >"$dir/dovi.prom" && cd "$dir" || { echo "FAIL: setting up $dir"; exit 1; }
check "dovi.prom textfile"             dovi watch --metrics ""
check "textfile"                       dovi watch --metrics t
check ""                               dovi print --metrics ""

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
