#!/usr/bin/env bash
# Checks the include direction under src/ against docs/layers.txt: every
# `#include "folder/file.h"` names the file's own folder or one of a lower
# layer. A unit test (*_test.cpp) may also include the tests' own support
# headers, from folders outside src/. Names each include that breaks the
# rule and exits 1 when there is one.
#
#   scripts/check-layers.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

awk '
  FNR == NR {
    sub(/#.*/, "")
    if (NF == 0) next
    ++layer
    for (i = 1; i <= NF; ++i) layer_of[$i] = layer
    next
  }
  FNR == 1 {
    file = FILENAME
    split(file, part, "/")
    own = part[2]
    if (!(own in layer_of)) {
      printf "%s: its folder %s/ is not in docs/layers.txt\n", file, own
      bad = 1
    }
  }
  /^[[:space:]]*#[[:space:]]*include[[:space:]]*"/ {
    target = $0
    sub(/^[^"]*"/, "", target)
    sub(/".*/, "", target)
    top = target
    if (index(top, "/") == 0) {
      printf "%s:%d: \"%s\" names no folder\n", file, FNR, target
      bad = 1
      next
    }
    sub(/\/.*/, "", top)
    if (!(top in layer_of)) {
      if (file ~ /_test\.cpp$/) next
      printf "%s:%d: \"%s\": %s/ is not in docs/layers.txt\n", file, FNR, target, top
      bad = 1
    } else if (top != own && layer_of[top] >= layer_of[own]) {
      printf "%s:%d: \"%s\": %s/ may not include from %s/, %s\n", file, FNR, target, own, top,
             layer_of[top] == layer_of[own] ? "a neighbour" : "a layer above"
      bad = 1
    }
  }
  END { exit bad }
' docs/layers.txt $(find src \( -name '*.h' -o -name '*.cpp' \) | sort)
