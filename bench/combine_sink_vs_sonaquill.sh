#!/usr/bin/env bash
# Side by side on one private PulseAudio daemon with four 48 kHz null sinks:
#   (a) the server's own module-combine-sink playing a tone to all four, once for a player
#       that leaves the latency to the server (as most do) and once for one that asks for
#       30 ms (the combine sink then runs in small blocks, as Sonaquill's sinks always do);
#   (b) Sonaquill (bench/pulse/route_harness) routing the virtual speaker to the same four.
# Prints the CPU time per second of audio (server, plus Sonaquill in (b); the player is the
# same program in both and not counted), and Sonaquill's capture-to-output latency from
# clicks heard on the virtual speaker's monitor and on the first output's monitor.
#
#   bash bench/combine_sink_vs_sonaquill.sh [SECONDS]      (default 20)
#
# Not a test: it reports figures and passes or fails nothing. Everything it starts is
# stopped by process id when it ends, also on Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}

cmake --preset release >/dev/null
cmake --build --preset release --target route_harness >/dev/null
harness=build/release/bench/route_harness

dir=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$dir/runtime" "$dir/home" "$dir/config"
chmod 700 "$dir/runtime"
HOME=$dir/home XDG_RUNTIME_DIR=$dir/runtime XDG_CONFIG_HOME=$dir/home/.config \
  pulseaudio -n --daemonize=no --system=false --exit-idle-time=-1 --use-pid-file=no --realtime=no \
  --high-priority=no --no-cpu-limit=yes \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$dir/native" >"$dir/daemon.log" 2>&1 &
daemon=$!
pids+=("$daemon")
export PULSE_SERVER=unix:$dir/native
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl info >/dev/null

sink() {
  pactl load-module module-null-sink sink_name="$1" rate=48000 format=float32le channels=2 \
    "sink_properties='device.description=\"$2\"'" >/dev/null
}
sink sonaquill_virtual_speaker "Sonaquill Virtual Speaker"
for n in 1 2 3 4; do sink "out$n" "Output $n"; done

hz=$(getconf CLK_TCK)
# CPU ticks (user + system) of the processes so far.
ticks() {
  local total=0 pid
  for pid in "$@"; do total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat"))); done
  echo "$total"
}
now() { date +%s.%N; }
# ms of CPU per second of audio from two tick counts and two times.
per_second() { awk -v t0="$1" -v t1="$2" -v s0="$3" -v s1="$4" -v hz="$hz" 'BEGIN { printf "%.1f", (t1 - t0) * 1000 / hz / (s1 - s0) }'; }

# Server CPU per second of audio while the combine sink plays for a player asking for $1 ms
# of latency (0: the server's choice).
combine_sink_cpu() {
  local combine player t0 t1 s0 s1
  combine=$(pactl load-module module-combine-sink sink_name=combined slaves=out1,out2,out3,out4 rate=48000 \
    format=float32le channels=2)
  pactl set-default-sink combined
  "$harness" play $((seconds + 2)) "$1" &
  player=$!
  pids+=("$player")
  sleep 1
  t0=$(ticks "$daemon") s0=$(now)
  sleep "$seconds"
  t1=$(ticks "$daemon") s1=$(now)
  wait "$player"
  pactl unload-module "$combine"
  per_second "$t0" "$t1" "$s0" "$s1"
}

echo "(a) module-combine-sink to 4 null sinks, ${seconds} s, twice" >&2
combine_cpu=$(combine_sink_cpu 0)
combine_low_cpu=$(combine_sink_cpu 30)

echo "(b) Sonaquill routing the virtual speaker to the same sinks, ${seconds} s" >&2
pactl set-default-sink out1
XDG_CONFIG_HOME=$dir/config "$harness" route out1 out2 out3 out4 >"$dir/route.out" &
router=$!
pids+=("$router")
for _ in $(seq 100); do grep -q routing "$dir/route.out" 2>/dev/null && break; sleep 0.05; done
grep routing "$dir/route.out" >&2
"$harness" play $((seconds + 4)) &
player=$!
pids+=("$player")
sleep 3  # a capture of an idle sink's monitor takes about 2 s to deliver
t0=$(ticks "$daemon") r0=$(ticks "$router") s0=$(now)
sleep "$seconds"
t1=$(ticks "$daemon") r1=$(ticks "$router") s1=$(now)
wait "$player"
server_cpu=$(per_second "$t0" "$t1" "$s0" "$s1")
router_cpu=$(per_second "$r0" "$r1" "$s0" "$s1")
total_cpu=$(awk -v a="$server_cpu" -v b="$router_cpu" 'BEGIN { printf "%.1f", a + b }')

echo "latency: clicks on the virtual speaker's monitor against out1's monitor" >&2
latency=$("$harness" latency 10 sonaquill_virtual_speaker.monitor out1.monitor)

printf '%-44s %s\n' "CPU ms per s of audio, combine sink (server)" "$combine_cpu"
printf '%-44s %s\n' "  the same for a player asking for 30 ms" "$combine_low_cpu"
printf '%-44s %s (server %s + Sonaquill %s)\n' "CPU ms per s of audio, Sonaquill (total)" "$total_cpu" "$server_cpu" "$router_cpu"
printf '%-44s %s\n' "Sonaquill capture-to-output latency (ms)" "$latency"
