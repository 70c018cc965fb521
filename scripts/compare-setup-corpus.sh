#!/usr/bin/env bash
# Compares how two builds read and write stored setup.cfg (and emap.cfg) files. Run it before
# a change to how a file is read or written lands: build A (before) and build B (after) each
# take every file of a corpus, and for each file the report tells, per check, "same" or the
# unified diff of what the two showed.
#
#   scripts/compare-setup-corpus.sh [options] RUN_TREE_A RUN_TREE_B [FILE|FOLDER ...]
#   e.g. scripts/compare-setup-corpus.sh ../base/build/run build/run
#
# The checks, each in a scratch copy of the run tree on a private X server (the programs read
# the files beside themselves), run by build/tests/bin/setup_corpus_probe (target
# setup_corpus_probe; build it in this checkout, it drives the programs of either tree):
#   vigilo-load   vigilo -A DVR-1 -u admin,admin: exit code or "window up", stdout, boxes
#   auxdesk-load  auxdesk setup admin admin: the same
#   save-system   the System page's OK with nothing changed: boxes, the bytes written
#   save-email    then the E-mail page's OK, likewise
#   save-dvr      then the first DVR's Edit and OK with nothing typed (emap.cfg follows it)
#   emap-save     auxdesk emap: the first map's Edit and OK with nothing changed
# The corpus: tree A's setup.cfg, assets/config/setup.cfg, the reproducers
# ($VIGILO_REPRO_DIR, else shared/repro one or two folders above the checkout), the writer's
# stored files (tests/tool/fuzz/corpus/setup_writer), every FILE or FOLDER given, and then,
# as further entries, each setup.cfg a save of build A wrote (identical files are run once).
# emap.cfg is tree A's for every entry (--emap FILE for another).
#
# Options: --jobs N (runs at once, default 4), --only (just the FILEs and FOLDERs given),
# --no-feedback (no entries from A's saves), --emap FILE, --probe PATH, --keep DIR (leave
# every run's output there).
# Times, process ids and scratch paths are made alike before comparing. The last line reads
# "N files x M checks: K differ, F failed, S not run on either" (S: steps the programs left
# no way to happen on both sides, such as the saves after a refused login). Exit 0: no
# difference; 1: a difference; 2: the tool failed (a check that could not be run is never
# counted as "same").
set -uo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
jobs=4 only=0 feedback=1 emap="" probe="$here/build/tests/bin/setup_corpus_probe" keep=""
while [ $# -gt 0 ]; do
  case $1 in
    --jobs) jobs=$2; shift 2 ;;
    --only) only=1; shift ;;
    --no-feedback) feedback=0; shift ;;
    --emap) emap=$2; shift 2 ;;
    --probe) probe=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -uo/p' "$0" | sed '$d;s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -lt 2 ]; then
  echo "usage: $0 [options] RUN_TREE_A RUN_TREE_B [FILE|FOLDER ...] (--help)" >&2
  exit 2
fi
tree_a=$(cd "$1" 2> /dev/null && pwd) || { echo "no run tree $1" >&2; exit 2; }
tree_b=$(cd "$2" 2> /dev/null && pwd) || { echo "no run tree $2" >&2; exit 2; }
shift 2
[ -x "$probe" ] || { echo "no probe $probe: build the target setup_corpus_probe" >&2; exit 2; }
[ -n "$emap" ] || emap=$tree_a/emap.cfg
[ -f "$emap" ] || { echo "no emap.cfg $emap" >&2; exit 2; }
# The runs are handed to xargs as lines of blank-separated fields.
case "$tree_a$tree_b$probe$emap$keep" in
  *" "*) echo "paths with blanks are not supported" >&2; exit 2 ;;
esac

if [ -n "$keep" ]; then
  mkdir -p "$keep" && work=$(cd "$keep" && pwd) || exit 2
  rm -rf "$work/in" "$work/out" "$work/sums" "$work/labels" "$work/round"
else
  work=$(mktemp -d /tmp/setup-corpus-compare-XXXXXX) || exit 2
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/in" "$work/out"
: > "$work/labels"

# The programs are sanitizer builds: the test command's settings, and no machine restart.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/tests/lsan.supp}
export VIGILO_REBOOT_COMMAND=$here/scripts/reboot-recorder.sh

checks="vigilo-load auxdesk-load save-system save-email save-dvr emap-save"
count=0

# add_entry FILE LABEL: a corpus entry, unless a file of the same bytes is one already.
add_entry() {
  local file=$1 label=$2 sum id
  [ -f "$file" ] && [ -r "$file" ] || return 0
  sum=$(sha256sum < "$file" | cut -c1-64)
  grep -q "^$sum " "$work/sums" 2> /dev/null && return 0
  count=$((count + 1))
  id=$(printf '%03d' "$count")
  cp "$file" "$work/in/$id.cfg" || exit 2
  echo "$sum $id" >> "$work/sums"
  echo "$id $label" >> "$work/labels"
  echo "$id" >> "$work/round"
}
# add_source PATH [LABEL]: a file, or every regular file of a folder, named LABEL/<file>.
add_source() {
  local f
  if [ -d "$1" ]; then
    for f in "$1"/*; do [ -f "$f" ] && add_entry "$f" "${2:-$1}/$(basename "$f")"; done
  else
    add_entry "$1" "${2:-$1}"
  fi
}

# run_round: every entry of the round through both trees, $jobs at once.
run_round() {
  local id
  [ -s "$work/round" ] || return 0
  while read -r id; do
    printf '%s\n' "A $tree_a $id" "B $tree_b $id"
  done < "$work/round" | xargs -P "$jobs" -L 1 sh -c '
    out="$1/out/$4/$6"; mkdir -p "$out"
    "$2" "$5" "$1/in/$6.cfg" "$3" "$out" > "$out/probe.log" 2>&1; echo $? > "$out/probe.rc"
  ' _ "$work" "$probe" "$emap"
  : > "$work/round"
}

: > "$work/round"
if [ "$only" = 0 ]; then
  repro=${VIGILO_REPRO_DIR:-$here/../shared/repro}
  [ -d "$repro" ] || repro=${VIGILO_REPRO_DIR:-$here/../../shared/repro}
  add_entry "$tree_a/setup.cfg" "tree A setup.cfg"
  add_entry "$here/assets/config/setup.cfg" "assets/config/setup.cfg"
  if [ -d "$repro" ]; then
    add_source "$repro" repro
  else
    echo "(no reproducers: no folder $repro)"
  fi
  add_source "$here/tests/tool/fuzz/corpus/setup_writer" tests/tool/fuzz/corpus/setup_writer
fi
for source in "$@"; do
  [ -e "$source" ] || { echo "no file or folder $source" >&2; exit 2; }
  add_source "$source"
done
[ "$count" -gt 0 ] || { echo "the corpus is empty" >&2; exit 2; }


started=$(date +%s)
run_round
if [ "$feedback" = 1 ]; then
  while read -r id label; do
    for check in save-system save-email save-dvr; do
      add_entry "$work/out/A/$id/$check.setup.cfg" "$label as A's $check wrote it"
    done
  done < <(cat "$work/labels")
  run_round
fi

# What a run showed, with what differs between any two runs made alike.
normalise() {
  sed -E \
    -e 's#/tmp/[A-Za-z0-9._-]+#<tmp>#g' \
    -e 's/[0-9]{4}[-/][0-9]{2}[-/][0-9]{2}/<date>/g' \
    -e 's/[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?/<time>/g' \
    -e 's/(sys|evt|event)[0-9]{8}/\1<date>/g' \
    -e 's/([Pp]id|PID|process) [0-9]+/\1 <pid>/g' \
    -e 's/==[0-9]+==/==<pid>==/g' \
    -e 's/(port|PORT)([ =:]+)[0-9]{4,5}/\1\2<port>/g' "$1"
}
# status_of SIDE ID CHECK: the check's first line, or why there is none.
status_of() {
  local d="$work/out/$1/$2"
  if [ -f "$d/$3.txt" ]; then head -n 1 "$d/$3.txt"; return; fi
  echo "FAILED: the probe wrote nothing (exit $(cat "$d/probe.rc" 2> /dev/null || echo none):" \
    "$(tail -n 1 "$d/probe.log" 2> /dev/null))"
}

differ=0 failed=0 skipped=0 nchecks=$(echo $checks | wc -w)
while read -r id label; do
  echo "== $label"
  for check in $checks; do
    sa=$(status_of A "$id" "$check") sb=$(status_of B "$id" "$check")
    if [[ $sa == FAILED* || $sb == FAILED* ]]; then
      failed=$((failed + 1))
      printf '  %-13s FAILED (A: %s; B: %s)\n' "$check" "$sa" "$sb"
      continue
    fi
    a="$work/out/A/$id/$check.txt" b="$work/out/B/$id/$check.txt"
    if d=$(diff -u --label "A/$check" --label "B/$check" <(normalise "$a") <(normalise "$b")); then
      if [[ $sa == n/a* ]]; then
        skipped=$((skipped + 1))
        printf '  %-13s not run on either: %s\n' "$check" "${sa#n/a: }"
      else
        printf '  %-13s same\n' "$check"
      fi
    else
      differ=$((differ + 1))
      printf '  %-13s differs\n' "$check"
      printf '%s\n' "$d" | sed 's/^/      /'
    fi
  done
done < "$work/labels"
echo "(A: $tree_a, B: $tree_b; $(($(date +%s) - started)) s)"
echo "$count files x $nchecks checks: $differ differ, $failed failed, $skipped not run on either"
[ "$failed" -gt 0 ] && exit 2
[ "$differ" -gt 0 ] && exit 1
exit 0
