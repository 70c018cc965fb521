#!/usr/bin/env bash
# setup_corpus_compare_check.sh COMPARE PROBE RUN_TREE SETUP_CFG
# The corpus comparison on the demo file: a tree against itself is "no difference" (exit 0)
# and runs what its saves wrote too, a tree whose vigilo behaves otherwise is a difference in
# that check alone (exit 1) but times and process ids are not, and a tree without its auxdesk
# is the tool failing (exit 2), never "same".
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
  "$compare" --jobs 2 --probe "$probe" "$@" > "$work/report" 2>&1
  rc=$?
}

# A file the first no-change save writes otherwise is run as a further entry.
run_compare --only --keep "$work/kept" "$run" "$run" "$cfg"
if cmp -s "$cfg" "$work/kept/out/A/001/save-system.setup.cfg"; then
  expect "one tree twice" 0 "^  save-dvr +same$" \
    "^1 files x 6 checks: 0 differ, 0 failed, 0 not run on either$"
else
  expect "one tree twice" 0 "^  save-dvr +same$" "^== .*setup.cfg as A's save-system wrote it$" \
    "^2 files x 6 checks: 0 differ, 0 failed, 0 not run on either$"
fi

# Another build: its vigilo ends at once with its own exit code, saying when and as which
# process; a third tree has the same stand-in.
mkdir "$work/other" "$work/same" "$work/broken"
for t in other same broken; do cp -al "$run/." "$work/$t/" || exit 1; done
rm "$work/other/vigilo" "$work/same/vigilo" "$work/broken/auxdesk"
printf '#!/bin/sh\necho "another build, $(date +%%T.%%N), pid $$"\nexit 3\n' > "$work/other/vigilo"
cp "$work/other/vigilo" "$work/same/vigilo"
chmod +x "$work/other/vigilo" "$work/same/vigilo"
run_compare --only --no-feedback "$run" "$work/other" "$cfg"
expect "another vigilo" 1 "^  vigilo-load +differs$" "^ *\+ended with exit code 3$" \
  "^  auxdesk-load +same$" "^1 files x 6 checks: 1 differ, 0 failed, 0 not run on either$"
# Its time and process id differ from run to run, and are no difference.
run_compare --only --no-feedback "$work/other" "$work/same" "$cfg"
expect "times and pids" 0 "^  vigilo-load +same$" \
  "^1 files x 6 checks: 0 differ, 0 failed, 0 not run on either$"

run_compare --only --no-feedback "$run" "$work/broken" "$cfg"
expect "no auxdesk" 2 "^  auxdesk-load +FAILED" "^  emap-save +FAILED" \
  "^1 files x 6 checks: 0 differ, 5 failed, 0 not run on either$"
exit $status
