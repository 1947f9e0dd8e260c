#!/usr/bin/env bash
# One system's measurements, run by bench/run.sh inside the private mount
# namespace, as the benchmark user, with the system laid over the real paths.
# All rounds run in this one namespace: a fresh overlay starts with a cold
# directory-entry cache, so single runs through new namespaces would not
# compare.
#
#   inside.sh BIN OUT ROUNDS RUNS WARMUP CPUS KIND [LABEL=DOVI]...
#
# BIN holds floor and zero; OUT receives counts.txt, round<N>.json
# (hyperfine's export) and peak.txt ("label KiB" per run). KIND is "system"
# (dovi against the floor) or "empty" (dovi against zero). Each LABEL=DOVI is
# a dovi binary timed under that label; the first is the one the targets are
# for.
set -euo pipefail

bin=$1 out=$2 rounds=$3 runs=$4 warmup=$5 cpus=$6 kind=$7
shift 7
dovis=("$@")
cache=$HOME/.cache
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")

# Caches in place, and the counts every program gives, cold and warm.
"$bin/floor" warm >/dev/null
counts=()
if [ "$kind" = system ]; then
  for v in "" --list --adapt --abs; do counts+=("floor warm${v:+ $v}=$("$bin/floor" warm $v)"); done
  for v in "" --list --adapt; do counts+=("floor cold${v:+ $v}=$("$bin/floor" cold $v)"); done
else
  counts+=("zero=$("$bin/zero")")
fi
for d in "${dovis[@]}"; do
  rm -f "$cache/dovi.json"
  counts+=("${d%%=*} cold=$("${d#*=}" print)")
  counts+=("${d%%=*} warm=$("${d#*=}" print)")
done
printf '%s\n' "${counts[@]}" >"$out/counts.txt"

# The commands of a round: name, prepare step ("true" for none), command.
names=() preps=() cmds=()
add() { names+=("$1"); preps+=("$2"); cmds+=("$3"); }
if [ "$kind" = system ]; then
  add "floor warm" true "$bin/floor warm"
  add "floor warm --list" true "$bin/floor warm --list"
  add "floor warm --adapt" true "$bin/floor warm --adapt"
  add "floor warm --abs" true "$bin/floor warm --abs"
  add "floor cold --list" true "$bin/floor cold --list"
  add "floor cold --adapt" true "$bin/floor cold --adapt"
  add "floor rebuild" "rm -f $cache/floor.cache" "$bin/floor warm"
  add "floor rebuild --adapt" "rm -f $cache/floor.cache" "$bin/floor warm --adapt"
else
  add "zero" true "$bin/zero"
fi
for d in "${dovis[@]}"; do
  add "${d%%=*} warm" true "${d#*=} print"
  add "${d%%=*} cold" "rm -f $cache/dovi.json" "${d#*=} print"
done

for ((round = 1; round <= rounds; round++)); do
  args=()
  n=${#names[@]}
  for ((k = 0; k < n; k++)); do
    i=$k
    ((round % 2 == 0)) && i=$((n - 1 - k))  # every second round in reverse order
    args+=(--command-name "${names[i]}" --prepare "${preps[i]}" "${cmds[i]}")
  done
  "${pin[@]}" hyperfine -N --style none --warmup "$warmup" --runs "$runs" \
    --export-json "$out/round$round.json" "${args[@]}" >/dev/null 2>>"$out/hyperfine.log"
  # A run with the cache removed leaves a new one; put the floor's back.
  "$bin/floor" warm >/dev/null
done

# Peak memory: the largest maximum resident set size of five runs.
peak() {  # label, prepare command, command...
  local label=$1 prep=$2 i kb
  shift 2
  for i in 1 2 3 4 5; do
    $prep
    kb=$(/usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/^.*Maximum resident set size (kbytes): //p')
    echo "$label $kb" >>"$out/peak.txt"
  done
}
: >"$out/peak.txt"
if [ "$kind" = system ]; then
  peak "floor warm --adapt" true "$bin/floor" warm --adapt
  peak "floor rebuild --adapt" "rm -f $cache/floor.cache" "$bin/floor" warm --adapt
else
  peak "zero" true "$bin/zero"
fi
for d in "${dovis[@]}"; do
  "${d#*=}" print >/dev/null
  peak "${d%%=*} warm" true "${d#*=}" print
  peak "${d%%=*} cold" "rm -f $cache/dovi.json" "${d#*=}" print
done
"${dovis[0]#*=}" print >/dev/null
