#!/usr/bin/env bash
# setup_corpus_compare_check.sh COMPARE PROBE RUN_TREE SETUP_CFG
# The corpus comparison on one file: a tree against itself is "no difference" (exit 0), a tree
# whose vigilo behaves otherwise is a difference in that check alone (exit 1), and a tree
# without its auxdesk is the tool failing (exit 2), never "same".
set -u
compare=$1 probe=$2 run=$3 cfg=$4
work=$(mktemp -d /tmp/setup-corpus-check-XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
status=0
expect() {  # expect WHAT CODE PATTERN... : the last run's exit code and lines of its report
  local what=$1 code=$2 p
  shift 2
  if [ "$rc" != "$code" ]; then
    echo "$what: exit $rc, expected $code"; status=1
  fi
  for p in "$@"; do
    if ! grep -qE -- "$p" "$work/report"; then
      echo "$what: no line matching '$p'"; status=1
    fi
  done
  [ $status = 0 ] || cat "$work/report"
}
run_compare() {
  "$compare" --only --no-feedback --jobs 2 --probe "$probe" "$@" "$cfg" > "$work/report" 2>&1
  rc=$?
}

run_compare "$run" "$run"
expect "one tree twice" 0 "^  vigilo-load +same$" "^  save-dvr +same$" \
  "^1 files x 6 checks: 0 differ, 0 failed, 0 not run on either$"

# Another build: its vigilo ends at once with its own exit code.
mkdir "$work/other" "$work/broken"
cp -al "$run/." "$work/other/" && cp -al "$run/." "$work/broken/" || exit 1
rm "$work/other/vigilo" "$work/broken/auxdesk"
printf '#!/bin/sh\necho another build\nexit 3\n' > "$work/other/vigilo"
chmod +x "$work/other/vigilo"
run_compare "$run" "$work/other"
expect "another vigilo" 1 "^  vigilo-load +differs$" "^ *\+ended with exit code 3$" \
  "^  auxdesk-load +same$" "^1 files x 6 checks: 1 differ, 0 failed, 0 not run on either$"

run_compare "$run" "$work/broken"
expect "no auxdesk" 2 "^  auxdesk-load +FAILED" "^  emap-save +FAILED" \
  "^1 files x 6 checks: 0 differ, 5 failed, 0 not run on either$"
exit $status
