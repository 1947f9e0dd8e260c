#!/usr/bin/env bash
# Loads the fish completion into a fish without configuration and checks
# what `complete -C` offers on a table of command lines, as fish lists the
# words at a tab (in its own order).
#
#   fish_completion_test.sh COMPLETION_FILE
set -uo pipefail

completion=$(realpath "$1")
command -v fish >/dev/null 2>&1 || { echo "FAIL: fish is not installed (scripts/install-deps.sh installs it)"; exit 1; }
[ -r "$completion" ] || { echo "FAIL: cannot read $completion"; exit 1; }

# Offers for the typed line, one line, space-separated. The line travels in
# an argument, so no quoting of fish's is needed.
offers() {
  # $argv is fish's, expanded by fish.
  # shellcheck disable=SC2016
  fish --no-config -c 'source $argv[1]; or exit 1; complete -C $argv[2]' "$completion" "$1" |
    cut -f1 | paste -sd' '
}

failed=0
passed=0
check() {
  local got
  got=$(offers "$2")
  if [ "$got" = "$1" ]; then
    passed=$((passed + 1))
  else
    printf 'FAIL: "%s": offered [%s], expected [%s]\n' "$2" "$got" "$1"
    failed=$((failed + 1))
  fi
}

#     expected offers                  typed line
check "help notify print watch"        "dovi "
check "print"                          "dovi pri"
check "notify"                         "dovi n"
check "watch"                          "dovi w"
check ""                               "dovi x"
check "-h -V --help --version"         "dovi -"
check "--help --version"               "dovi --"
check "--version"                      "dovi --v"
check "-V"                             "dovi -V"
# Options once a dash is typed, as fish offers options everywhere; no
# mode, and no file, in their place.
check ""                               "dovi print "
check "-i -j -l -m --icon --json --long --metrics"  "dovi print -"
check "-i -j -l -m --icon --json --long --metrics"  "dovi p -"
check "--icon --json --long --metrics"           "dovi print --"
check "--long"                         "dovi print --l"
check "--metrics"                      "dovi print --m"
# One option alone: fish offers no -il or -ij.
check "-i"                             "dovi print -i"
check ""                               "dovi watch "
check "-i -j --icon --json --metrics --notify"  "dovi watch -"
check "--json"                         "dovi watch --j"
check "--notify"                       "dovi watch --n"
check ""                               "dovi watch --notify "
check ""                               "dovi watch -l"
check ""                               "dovi notify "
check ""                               "dovi n -"
check ""                               "dovi help "
check ""                               "dovi --help -"
check ""                               "dovi print -i "
check ""                               "dovi watch -j -"

# The file of watch --metrics, from the working directory.
dir=$(mktemp -d) || { echo "FAIL: mktemp"; exit 1; }
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/textfile" && : >"$dir/dovi.prom" && cd "$dir" || { echo "FAIL: setting up $dir"; exit 1; }
check "dovi.prom textfile/"            "dovi watch --metrics "
check ""                               "dovi print -j "

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
