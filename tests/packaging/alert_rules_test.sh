#!/usr/bin/env bash
# Checks the alerting rules of docs/monitoring.md, as the reader copies them
# from the Markdown, with promtool from Debian: `promtool check rules`
# passes, and `promtool test rules` passes on alert_rules_test.yml, which
# shows each rule firing, not firing one evaluation before its `for:`, and
# leaving alone the machines it must (in error, with a count of 0 or of
# every package; a watch that rewrites its file; an error that went away).
#
#   alert_rules_test.sh SOURCE_DIR
set -uo pipefail

src_dir=$1

# shellcheck source=harness.sh
. "$(dirname "${BASH_SOURCE[0]}")/harness.sh"
require_commands promtool

tmp=$(mktemp -d "${TMPDIR:-/tmp}/dovi-rules.XXXXXX") || { echo "FAIL: cannot make a temporary directory"; exit 1; }
trap 'rm -rf "$tmp"' EXIT
extract_recipes "$src_dir/docs/monitoring.md" "$tmp/recipes" alert-rules
# The test file names the rules as dovi.rules.yml beside it.
cp "$tmp/recipes/alert-rules" "$tmp/dovi.rules.yml"
cp "$src_dir/tests/packaging/alert_rules_test.yml" "$tmp/"

failed=0
if ! promtool check rules "$tmp/dovi.rules.yml" >"$tmp/out" 2>&1; then
  echo "FAIL: promtool check rules:"
  cat "$tmp/out"
  failed=1
fi
if ! (cd "$tmp" && promtool test rules alert_rules_test.yml) >"$tmp/out" 2>&1; then
  echo "FAIL: promtool test rules:"
  cat "$tmp/out"
  failed=1
fi
[ "$failed" -eq 0 ] && echo "the rules of docs/monitoring.md: promtool checks them, and its tests of each rule pass"
exit "$failed"
