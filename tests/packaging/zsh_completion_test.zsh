#!/usr/bin/env zsh
# Loads the zsh completion through compinit in an interactive zsh on a
# pseudo-terminal, types each command line of a table followed by a tab, and
# checks which words the completion system offers (every word that reaches
# compadd past the prefix, sorted as zsh lists them).
#
#   zsh_completion_test.zsh COMPLETION_FILE
emulate -L zsh
setopt pipe_fail no_unset
zmodload zsh/zpty || { print "FAIL: no zsh/zpty module"; exit 1 }

completion=$1
[[ -r $completion && ${completion:t} == _dovi ]] ||
  { print "FAIL: $completion is not a readable file named _dovi"; exit 1 }

scratch=$(mktemp -d /tmp/dovi-zsh.XXXXXX) || { print "FAIL: cannot make a temporary directory"; exit 1 }
trap 'rm -rf $scratch' EXIT
cp $completion $scratch/_dovi

# Run by the shell under test: compinit finds _dovi through $fpath alone;
# compadd is wrapped to print the words it adds, and when the completion is
# over the shell prints an end mark and leaves.
cat >$scratch/setup.zsh <<SETUP
PS1=''
fpath=($scratch \$fpath)
autoload -Uz compinit
compinit -u -D
compadd() {
  if (( \${@[(I)-[OAD]*]} )); then builtin compadd "\$@"; return; fi
  local -a hits
  builtin compadd -A hits "\$@"
  (( \$#hits )) && print -rn -- "<hit>\${(pj:<hit>:)hits}"
  builtin compadd "\$@"
}
completion_over() { print -r -- "<end>"; exit }
comppostfuncs=(completion_over)
bindkey '^I' complete-word
SETUP

# Offers for a typed line, one line, space-separated; "TIMEOUT" when the
# shell never finished the completion.
offers() {
  local out= chunk tries=0
  zpty dovi_zsh zsh -f -i
  zpty -w dovi_zsh "source $scratch/setup.zsh"
  zpty -w -n dovi_zsh "$1"$'\t'
  while [[ $out != *'<end>'* ]]; do
    if zpty -r -t dovi_zsh chunk; then
      out+=$chunk
    elif (( ++tries > 300 )); then
      zpty -d dovi_zsh
      print -r -- TIMEOUT
      return
    else
      sleep 0.1
    fi
  done
  zpty -d dovi_zsh
  out=${out%%'<end>'*}
  local -a hits=(${(s:<hit>:)${out#*<hit>}})
  [[ $out == *'<hit>'* ]] || hits=()
  print -r -- ${(o)hits}
}

integer passed=0 failed=0
check() {
  local want=$1 got
  got=$(offers $2)
  if [[ $got == $want ]]; then
    (( passed++ ))
  else
    print -r -- "FAIL: \"$2\": offered [$got], expected [$want]"
    (( failed++ ))
  fi
}

#     expected offers                        typed line
check "help notify print watch"             "dovi "
check "print"                               "dovi pri"
check "notify"                              "dovi n"
check "watch"                               "dovi w"
check ""                                    "dovi x"
check "--help --version -V -h"              "dovi -"
check "--help --version"                    "dovi --"
check "--version"                           "dovi --v"
# Options once a dash is typed, as zsh offers options everywhere.
check ""                                    "dovi print "
check "--icon --json --long --metrics -i -j -l -m"  "dovi print -"
check "--icon --json --long --metrics -i -j -l -m"  "dovi p -"
check "--icon --json --long --metrics"                "dovi print --"
check "--long"                              "dovi print --l"
check "--metrics"                           "dovi print --m"
check "-i"                                  "dovi print -i"
check ""                                    "dovi watch "
check "--icon --json --metrics --notify -i -j"  "dovi watch -"
check "--json"                              "dovi watch --j"
check "--notify"                            "dovi watch --n"
check ""                                    "dovi watch --notify "
check ""                                    "dovi watch -l"
check ""                                    "dovi notify "
check ""                                    "dovi n -"
check ""                                    "dovi help "
check ""                                    "dovi --help -"
check ""                                    "dovi print -i "
check ""                                    "dovi watch -j -"

# The file of watch --metrics, from the working directory.
mkdir $scratch/files $scratch/files/textfile && : >$scratch/files/dovi.prom
cd $scratch/files
check "dovi.prom textfile"                  "dovi watch --metrics "
check ""                                    "dovi print -j "

print "$passed passed, $failed failed"
(( failed == 0 ))
