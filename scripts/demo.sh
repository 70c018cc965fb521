#!/usr/bin/env bash
# The main job: builds what the demo runs (not the tests, benchmarks or fuzz targets), starts
# two simulated 'Q' DVRs on 127.0.0.1:9101 and :9102 (16 channels each), a simulated SDK DVR
# on 9110, a simulated 'I' DVR on 9120-9122 and a simulated 'S' DVR on 9130 (4 channels
# each), and runs vigilo against the first 'Q' one, on link port 6780 or, when another
# station holds that, a free one (VIGILO_LINK_PORT). With no display it runs under a private
# Xvfb, waits for the client's first picture on screen, writes a screenshot into the run tree
# and quits the client on its own.
# One line per step; each step's own output goes to a log under build/.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
logs=$top/build/demo
mkdir -p "$logs"
started=$SECONDS

# step TEXT LOG COMMAND...: one line for the step, its output in LOG, the log's end on failure.
# COMMAND may be a function of this script: it runs in this shell.
step() {
  local text=$1 log=$2 t0=$SECONDS
  shift 2
  printf 'demo: %s ...' "$text"
  if "$@" > "$log" 2>&1; then
    printf ' done (%d s)\n' $((SECONDS - t0))
  else
    printf ' failed; the end of %s:\n' "$log"
    tail -n 30 "$log" >&2
    exit 1
  fi
}

step "installing missing Debian packages" "$logs/install.log" bash scripts/install-deps.sh
step "configuring the build in build/" "$logs/configure.log" cmake -S . -B build
step "building vigilo, its tools and the simulated DVRs ($(nproc) jobs)" "$logs/build.log" \
  cmake --build build --target demo -j"$(nproc)"

run=$top/build/run
# A build left by the test command carries the sanitizers; keep their exit report to our code.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/tests/lsan.supp}
# The watchdog's restart only records a line: the demo never reboots this machine.
export VIGILO_REBOOT_COMMAND=$top/scripts/reboot-recorder.sh
peers=$top/build/peers
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
  wait 2> /dev/null || true
}
trap cleanup EXIT

# Waits up to 10 s for something to listen on each of the given local ports.
listening() {
  local port
  for port in "$@"; do
    for _ in $(seq 100); do
      (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null && continue 2
      sleep 0.1
    done
    echo "nothing listens on port $port"
    return 1
  done
}
start_peers() {
  "$peers/qdvr_sim" --port 9101 --port 9102 --channels 16 --events 20 > "$logs/qdvr_sim.log" 2>&1 &
  pids+=($!)
  # DVR-3 of the demo configuration: the simulated SDK DVR ('W'), ports 9110-9117.
  "$peers/wdvr_sim" --port 9110 --channels 16 > "$logs/wdvr_sim.log" 2>&1 &
  pids+=($!)
  # DVR-4: the simulated 'I' DVR (live 9120, control 9121, playback 9122); DVR-5: the
  # simulated 'S' DVR on 9130. Both take the demo's admin/admin.
  "$peers/idvr_sim" --live 9120 --control 9121 --playback 9122 --password admin \
    > "$logs/idvr_sim.log" 2>&1 &
  pids+=($!)
  "$peers/sdvr_sim" --port 9130 --password admin > "$logs/sdvr_sim.log" 2>&1 &
  pids+=($!)
  listening 9101 9102 9110 9120 9130
}
step "starting the simulated DVRs (DVR-1/2 on 9101/9102, DVR-3 9110, DVR-4 9120, DVR-5 9130)" \
  "$logs/peers.log" start_peers

# The main window's link port: 6780 unless another program (another station on this
# machine) holds it, then one the system has free.
link_port() {
  python3 - << 'PY'
import socket
for port in (6780, 0):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    print(s.getsockname()[1])
    break
PY
}
VIGILO_LINK_PORT=$(link_port)
export VIGILO_LINK_PORT
if [ "$VIGILO_LINK_PORT" != 6780 ]; then
  echo "demo: port 6780 is held by another program (another station?); vigilo links on port $VIGILO_LINK_PORT (VIGILO_LINK_PORT)."
fi

if [ -n "${DISPLAY:-}" ]; then
  echo "demo: vigilo runs against DVR-1 (ready after $((SECONDS - started)) s); quit it with Esc or by closing its window."
  "$run/vigilo" -A DVR-1 -u admin,admin
  exit 0
fi

. scripts/private-xvfb.sh
step "no display: starting a private Xvfb" "$logs/xvfb-start.log" \
  start_private_xvfb 1280x1024x24 "$logs/xvfb.log"
pids+=("$xvfb_pid")

# Whether window $1 shows a picture: a cell of a 6 x 6 grid over its video area (the "main"
# line of skin.cfg) at least half lit. An empty tile is near black (its camera mark, texts and
# "CONNECTING" badge light less than a fifth of any cell); the simulated cameras' pictures are
# grey to bright all over.
shows_picture() {
  local shot=$logs/probe.ppm
  xwd -id "$1" -silent 2> /dev/null | xwdtopnm 2> /dev/null | pamdepth 255 > "$shot" 2> /dev/null ||
    return 1
  python3 - "$run/skin.cfg" "$shot" << 'PY'
import re, sys
skin = open(sys.argv[1]).read()
m = re.search(r"^main\s*=\s*\d+\s*,\s*[^,]+,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)",
              skin[skin.find("[SKINS]"):], re.M)
data = open(sys.argv[2], "rb").read()
head = re.match(rb"P6\s+(?:#[^\n]*\s+)*(\d+)\s+(\d+)\s+(\d+)\s", data)
if not m or not head or head.group(3) != b"255":
    sys.exit(2)
x0, y0, w, h = map(int, m.groups())
width, height = int(head.group(1)), int(head.group(2))
px = data[head.end():]
if x0 + w > width or y0 + h > height or len(px) < width * height * 3:
    sys.exit(2)
n = 6
for r in range(n):
    for c in range(n):
        lit = total = 0
        for y in range(y0 + r * h // n, y0 + (r + 1) * h // n, 3):
            row = y * width * 3
            for x in range(x0 + c * w // n, x0 + (c + 1) * w // n, 3):
                k = row + x * 3
                total += 1
                lit += px[k] + px[k + 1] + px[k + 2] >= 90
        if total and 2 * lit >= total:
            sys.exit(0)
sys.exit(1)
PY
}

# A client that ended early would leave a screenshot of an empty screen: say so and fail,
# with why: its boxes and sanitizer reports are on its standard error, kept in vigilo.err.
fail_if_ended() {
  kill -0 "$vpid" 2> /dev/null && return 0
  local code=0
  wait "$vpid" || code=$?
  printf ' failed: vigilo ended early (exit code %d); the end of %s:\n' "$code" "$logs/vigilo.err"
  tail -n 30 "$logs/vigilo.err" >&2
  echo "demo: the end of $logs/vigilo.log:" >&2
  tail -n 30 "$logs/vigilo.log" >&2
  exit 1
}

# Unattended: the exit question at the end is answered by VIGILO_BOX_ANSWER.
VIGILO_BOX_ANSWER=yes "$run/vigilo" -A DVR-1 -u admin,admin > "$logs/vigilo.log" \
  2> "$logs/vigilo.err" &
vpid=$!
pids+=("$vpid")
printf 'demo: vigilo started against DVR-1 (%d s after the start); waiting for its first picture ...' \
  $((SECONDS - started))
t0=$SECONDS
until win=$(xdotool search --name "ZOL Main" 2> /dev/null | head -n 1) && [ -n "$win" ] &&
  shows_picture "$win"; do
  fail_if_ended
  if [ $((SECONDS - t0)) -ge 60 ]; then
    printf ' failed: no picture on screen within 60 s; its output is in %s and vigilo.err\n' "$logs/vigilo.log"
    xwd -root -silent | xwdtopnm 2> /dev/null | pnmtopng > "$run/screenshot.png"
    echo "demo: the screen as it was: $run/screenshot.png" >&2
    exit 1
  fi
  sleep 0.2
done
printf ' on screen (%d s after the start)\n' $((SECONDS - started))
# The simulated DVRs' first motion event comes 20 s after they started and fills the video
# area with one camera for 5 s: a screenshot 5 s after the first picture shows every tile
# running, unless this machine took more than 10 s to bring that picture up.
printf 'demo: letting its tiles run for 5 s ...'
sleep 5
fail_if_ended
echo " done"
shot=$run/screenshot.png
xwd -root -silent | xwdtopnm 2> /dev/null | pnmtopng > "$shot"
echo "demo: screenshot of the main window with the live tiles: $shot"
# Esc to the window itself (Xvfb has no window manager to activate it): the first clears the
# selected tiles, if any, the next asks the exit question.
win=$(xdotool search --name "ZOL Main" 2> /dev/null | head -n 1)
for _ in 1 2; do
  [ -n "$win" ] && xdotool key --window "$win" Escape > /dev/null 2>&1
  for _ in $(seq 50); do kill -0 "$vpid" 2> /dev/null || break 2; sleep 0.1; done
done
if kill -0 "$vpid" 2> /dev/null; then
  kill "$vpid" 2> /dev/null || true
  wait "$vpid" 2> /dev/null || true
  echo "demo: vigilo did not end within 10 s of two Esc presses and was stopped; its output is in $logs/vigilo.log and vigilo.err" >&2
  exit 1
fi
code=0
wait "$vpid" || code=$?
if [ "$code" -ne 0 ]; then
  echo "demo: vigilo ended with exit code $code; its output is in $logs/vigilo.log and vigilo.err" >&2
  exit 1
fi
echo "demo: vigilo ended; its output is in $logs/vigilo.log and vigilo.err, its system log in $run/logs/"
