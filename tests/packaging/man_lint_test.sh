#!/usr/bin/env bash
# Lints the man page with groff's warnings (through man) and with mandoc;
# any message from either fails the test.
#
#   man_lint_test.sh MAN_PAGE
set -uo pipefail

page=$1
failed=0

for tool in man mandoc; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAIL: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 1
  fi
done

# man formats with groff; --warnings=w turns on all of groff's warnings,
# which go to standard error. A fixed width keeps line breaking the same
# everywhere.
if ! groff_out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -E UTF-8 -l "$page" 2>&1 >/dev/null); then
  echo "FAIL: man could not format $page"
  failed=1
fi
if [ -n "$groff_out" ]; then
  echo "FAIL: groff warnings for $page:"
  printf '%s\n' "$groff_out"
  failed=1
fi

# mandoc exits non-zero for warnings as well as errors; -W all adds its
# style checks.
if ! mandoc_out=$(mandoc -T lint -W all "$page" 2>&1) || [ -n "$mandoc_out" ]; then
  echo "FAIL: mandoc -T lint for $page:"
  printf '%s\n' "$mandoc_out"
  failed=1
fi

[ "$failed" -eq 0 ] && echo "man page lints clean: $page"
exit "$failed"
