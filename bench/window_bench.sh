#!/usr/bin/env bash
# Whole-system measurements of the real window (WebKitGTK under a private Xvfb and PulseAudio):
#   - the time from process start to the first drawn page (target: under 1 s), over 5 starts,
#     with its two parts: the web process's start, and the page's own load and first paint;
#   - the bridge round trip of get_playback_state from the page (target: median under 1 ms),
#     median and p99 over 1000 sequential calls: first while the page plays with no sound, then
#     after the page's own pause and disconnect-all buttons. Under Xvfb WebKit renders in
#     software, and the bridge's messages wait for any frame in between, so the two match only
#     while a playing page with no sound rests;
#   - the CPU of the window's web processes (every descendant of the program), in cores over
#     CPU_SECONDS (default 10): while the page plays with no sound and nothing on it changes
#     (target: at most 0.10), then with the window unmapped as a window manager does on
#     minimising (target: at most 0.02; GDK reads an unmap it did not ask for as iconified),
#     and, for comparison, mapped again while noise plays (the page's live dots and bars move);
#     with SHOTS=DIR it also saves the screen of the still page there (`import -window root`).
# Usage: [CPU_SECONDS=N] [SHOTS=DIR] bench/window_bench.sh [BUILD_DIR]   (default build/default; needs its
# tests/adapters/linux/window/sonaquill-window-probe, built when the page and WebKitGTK are there)
set -euo pipefail
build=${1:-build/default}
probe=$(realpath "$build/tests/adapters/linux/window/sonaquill-window-probe")

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work XDG_RUNTIME_DIR=$work
unset WAYLAND_DISPLAY

Xvfb -displayfd 9 -screen 0 1600x1000x24 -nolisten tcp 9>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 400); do [[ -s $work/display ]] && break; sleep 0.05; done
[[ -s $work/display ]] || { echo "the virtual display did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  -L "module-native-protocol-unix socket=$work/native auth-anonymous=1" -L "module-null-sink sink_name=bench" \
  2>"$work/pulse.log" &
pids+=($!)
for _ in $(seq 400); do [[ -S $work/native ]] && break; sleep 0.05; done
[[ -S $work/native ]] || { echo "the sound server did not start:" >&2; cat "$work/pulse.log" >&2; exit 1; }
export PULSE_SERVER=unix:$work/native

# One start of the probe: prints its first-draw time; with an argument, also runs that script.
run_probe() {
  coproc PROBE { exec "$probe"; }
  local pid=$PROBE_PID line
  pids+=("$pid")
  read -r -t 30 line <&"${PROBE[0]}"
  echo "$line"
  if [[ $# -gt 0 ]]; then
    echo "$1" >&"${PROBE[1]}"
    read -r -t 120 line <&"${PROBE[0]}"
    echo "$line"
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Each start also says when the page's navigation began (after the web process started), in ms
# after the launch, and when its first contentful paint came, in ms after that.
timing='const paint = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint"); return { origin: performance.timeOrigin, paint: paint ? paint.startTime : null };'
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {printf "median %.0f ms", v[int((NR+1)/2)]}'; }
draws=() navigations=() paints=()
for _ in 1 2 3 4 5; do
  launched=$(date +%s%3N)
  mapfile -t lines < <(run_probe "$timing")
  draws+=("$(sed -E 's/.*"drawn":([0-9.]+).*/\1/' <<<"${lines[0]}")")
  navigations+=("$(sed -E 's/.*"origin":([0-9.]+).*/\1/' <<<"${lines[1]}" | awk -v l="$launched" '{printf "%.0f", $1 - l}')")
  paint=$(sed -E 's/.*"paint":([0-9.]+|null).*/\1/' <<<"${lines[1]}")
  [[ $paint == null ]] || paints+=("$paint")
done
printf 'first drawn page after process start (ms), 5 starts: %s\n  %s\n' "${draws[*]}" "$(median "${draws[@]}")"
printf '  navigation start after launch: %s; first contentful paint after navigation start: %s\n' \
  "$(median "${navigations[@]}")" "$(median "${paints[@]}")"

# The page's clock ticks in whole milliseconds, so each call is timed alone (median and p99
# to that tick) and also in runs of 10 back to back (the per-call mean of each run, to 0.1 ms).
roundtrip='const ipc = window.__SONAQUILL_IPC__; const call = () => ipc.invoke("get_playback_state"); const q = (a, p) => a.sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(p * a.length))]; const measure = async () => { for (let i = 0; i < 50; ++i) await call(); const one = []; for (let i = 0; i < 1000; ++i) { const s = performance.now(); await call(); one.push(performance.now() - s); } const runs = []; for (let r = 0; r < 100; ++r) { const s = performance.now(); for (let i = 0; i < 10; ++i) await call(); runs.push((performance.now() - s) / 10); } return { single_median_ms: q(one, 0.5), single_p99_ms: q(one, 0.99), single_max_ms: q(one, 1), runs_of_10_median_ms: q(runs, 0.5), runs_of_10_p99_ms: q(runs, 0.99) }; }; const playing = await measure(); const pause = document.querySelector("button[title=\"Pause Audio Engine\"]"); if (!pause) throw new Error("the page is not playing"); pause.click(); await new Promise((done) => setTimeout(done, 500)); const all = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Disconnect All"); if (!all) throw new Error("no disconnect-all button"); all.click(); await new Promise((done) => setTimeout(done, 1000)); if (document.getAnimations().length) throw new Error("the page still animates"); const still = await measure(); return { playing_page: playing, still_page: still };'
result=$(run_probe "$roundtrip" | tail -1)
echo "get_playback_state round trip through the window's bridge (2000 calls in each state): $result"

# The web processes' CPU: utime + stime of every descendant of the probe, in clock ticks.
descendants() {
  local parent=$1 child
  for child in $(cat /proc/"$parent"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}
ticks() {
  local total=0 pid fields
  local -a f
  for pid in $(descendants "$1"); do
    fields=$(sed -E 's/.*\) //' /proc/"$pid"/stat 2>/dev/null) || continue
    read -r -a f <<<"$fields"
    total=$((total + f[11] + f[12]))
  done
  echo "$total"
}
cores_over() {
  local pid=$1 seconds=$2 before after
  before=$(ticks "$pid")
  sleep "$seconds"
  after=$(ticks "$pid")
  awk -v d=$((after - before)) -v s="$seconds" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.3f", d / hz / s}'
}

seconds=${CPU_SECONDS:-10}
coproc PROBE { exec "$probe"; }
probe_pid=$PROBE_PID
pids+=("$probe_pid")
ask() {
  local line
  echo "$1" >&"${PROBE[1]}"
  read -r -t 60 line <&"${PROBE[0]}"
  echo "$line"
}
read -r -t 30 _ <&"${PROBE[0]}"
# The first start shows the guide over the mixer: it is closed as a user would, once.
guide=$(ask 'for (let i = 0; i < 100 && !document.querySelector("button[title=\"Pause Audio Engine\"]"); ++i) await new Promise((r) => setTimeout(r, 50)); const steps = document.querySelectorAll("button[title^=\"Go to step\"]"); steps[steps.length - 1]?.click(); await new Promise((r) => setTimeout(r, 200)); [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Start Audio Routing")?.click(); await new Promise((r) => setTimeout(r, 1000)); return { playing: !!document.querySelector("button[title=\"Pause Audio Engine\"]"), guide: !!document.querySelector("[data-ui=\"guide-modal\"]") };')
[[ $guide == *'"guide":false'* ]] || { echo "the guide did not close: $guide" >&2; exit 1; }
state='return { visibility: document.visibilityState, playing: !!document.querySelector("button[title=\"Pause Audio Engine\"]"), animations: document.getAnimations().filter((a) => a.playState === "running").length };'
echo "still page while playing: $(ask "$state")"
if [[ -n ${SHOTS:-} ]]; then
  mkdir -p "$SHOTS"
  sleep 2 # the screen follows the page a moment later on a busy machine
  import -window root "$SHOTS/still-playing.png"
fi
echo "  web processes: $(cores_over "$probe_pid" "$seconds") cores over ${seconds} s"
window=$(xdotool search --onlyvisible --pid "$probe_pid" | head -1)
xdotool windowunmap --sync "$window"
sleep 1
echo "unmapped (minimised) window: $(ask "$state")"
echo "  web processes: $(cores_over "$probe_pid" "$seconds") cores over ${seconds} s"
xdotool windowmap --sync "$window"
sleep 1
echo "mapped again: $(ask "$state")"
# Quiet noise into the default output, which the program made its virtual speaker.
pacat --raw --format=s16le --channels=2 --rate=48000 --volume=32768 /dev/urandom &
tone=$!
pids+=("$tone")
sleep 2
echo "noise playing into $(pactl get-default-sink): $(ask "$state")"
echo "  web processes: $(cores_over "$probe_pid" "$seconds") cores over ${seconds} s"
kill "$tone" 2>/dev/null || true
