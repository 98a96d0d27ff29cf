#!/usr/bin/env bash
# Sonaquill's routing side by side with the sound server's own modules, on one server, with
# as many busy loops as the machine has cores running throughout:
#   (a) steadiness: a bus null sink whose channel pairs (module-remap-sink) are the virtual
#       speaker, out_1 and out_2 (same delay), out_3 (100 ms later; --no-delayed leaves it
#       out) and the output of module-loopback (latency_msec=30) from the virtual speaker's
#       monitor. Noise played to the virtual speaker; one recording of the bus's monitor.
#       Per output: gaps (silence >= 1 ms the input did not have), silent ms, latency p50,
#       p95, min, max, first and last (ms); out_2's largest difference from out_1; out_3's
#       error against out_1 + 100 ms.
#   (b) CPU: ms of CPU per second of audio (server + Sonaquill, /proc ticks; Sonaquill's own
#       share in brackets) for 1, 2, 4 and 8 outputs: Sonaquill (bench/pulse/route_harness
#       route), module-combine-sink, and N x module-loopback (latency_msec=30) from the
#       virtual speaker's monitor. The virtual speaker is a plain null sink here, as the
#       product's is, and the player asks for 30 ms as a desktop application does: the combine
#       sink then runs its outputs at about the latency Sonaquill keeps. A last column gives
#       the combine sink for a player that leaves the latency to the server (blocks of about
#       100 ms, too late to be in step with a picture). The player is not counted.
#
#   bash bench/steadiness_vs_server_modules.sh [SECONDS] [CPU_SECONDS] [--no-delayed]
#                                        (defaults: 180 and 20)
#
# With PULSE_SERVER set it uses that server (PulseAudio or pipewire-pulse) instead of a
# private PulseAudio daemon; SONAQUILL_SERVER_PIDS then names the server's processes for (b).
# Not a test: it prints a table and passes or fails nothing. Whatever it starts is stopped by
# process id when it ends, also on Ctrl-C, and the modules it loaded are unloaded.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=180
cpu_seconds=20
delayed=yes
positional=()
for arg in "$@"; do
  case $arg in
    --no-delayed) delayed=no ;;
    *) positional+=("$arg") ;;
  esac
done
[ "${#positional[@]}" -ge 1 ] && seconds=${positional[0]}
[ "${#positional[@]}" -ge 2 ] && cpu_seconds=${positional[1]}

cmake --preset release >/dev/null
cmake --build --preset release --target route_harness >/dev/null
harness=build/release/bench/route_harness

dir=$(mktemp -d)
pids=()
busy=()
modules=()
cleanup() {
  for pid in "${busy[@]}" "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}" "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "${external:-}" ]; then
    for ((i = ${#modules[@]} - 1; i >= 0; i--)); do pactl unload-module "${modules[i]}" 2>/dev/null || true; done
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -n "${PULSE_SERVER:-}" ]; then
  external=yes
  read -r -a server_pids <<<"${SONAQUILL_SERVER_PIDS:-}"
else
  external=
  mkdir -p "$dir/runtime" "$dir/home"
  chmod 700 "$dir/runtime"
  HOME=$dir/home XDG_RUNTIME_DIR=$dir/runtime XDG_CONFIG_HOME=$dir/home/.config \
    pulseaudio -n --daemonize=no --system=false --exit-idle-time=-1 --use-pid-file=no --realtime=no \
    --high-priority=no --no-cpu-limit=yes \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$dir/native" >"$dir/daemon.log" 2>&1 &
  pids+=("$!")
  server_pids=("$!")
  export PULSE_SERVER=unix:$dir/native
fi
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl info | grep -E '^Server (Name|Version)' >&2
mkdir -p "$dir/config"

# Loads a module; its index is left in $loaded.
load() {
  loaded=$(pactl load-module "$@")
  modules+=("$loaded")
}
unload() {
  local index=$1 i
  pactl unload-module "$index"
  for i in "${!modules[@]}"; do [ "${modules[i]}" = "$index" ] && unset 'modules[i]'; done
  modules=("${modules[@]}")
}

# The bus: pairs for the virtual speaker, the outputs and the loopback's output.
pairs=(sonaquill_virtual_speaker out_1 out_2)
[ "$delayed" = yes ] && pairs+=(out_3)
pairs+=(loopback_out)
channels=$((2 * ${#pairs[@]}))
map=$(seq -s, -f 'aux%g' 0 $((channels - 1)))
load module-null-sink sink_name=steadiness_bus rate=48000 format=float32le channels="$channels" \
  channel_map="$map" sink_properties=device.description=Bus
tracks=input:0
for i in "${!pairs[@]}"; do
  name=${pairs[i]}
  description=$name
  [ "$name" = sonaquill_virtual_speaker ] && description="Sonaquill Virtual Speaker"
  load module-remap-sink sink_name="$name" master=steadiness_bus channels=2 \
    master_channel_map="aux$((2 * i)),aux$((2 * i + 1))" channel_map=front-left,front-right remix=no \
    "sink_properties='device.description=\"$description\"'"
  [ "$i" -eq 0 ] && speaker_module=$loaded
  [ "$i" -gt 0 ] && tracks+=",$name:$((2 * i))"
done
for n in 1 2 3 4 5 6 7 8; do
  load module-null-sink sink_name="cpu_$n" rate=48000 format=float32le channels=2 \
    "sink_properties='device.description=\"Load $n\"'"
done
pactl set-default-sink out_1

nproc=$(nproc)
for _ in $(seq "$nproc"); do
  bash -c 'while :; do :; done' &
  busy+=("$!")
done
echo "$nproc busy loops running" >&2

# Starts Sonaquill routing to the sinks given; sets $router.
start_router() {
  pactl set-default-sink "$1"
  : >"$dir/route.out"
  XDG_CONFIG_HOME=$dir/config "$harness" route "$@" >"$dir/route.out" &
  router=$!
  pids+=("$router")
  for _ in $(seq 200); do grep -q routing "$dir/route.out" 2>/dev/null && break; sleep 0.05; done
  grep -q routing "$dir/route.out" || { echo "Sonaquill did not route" >&2; exit 1; }
}
stop_router() {
  kill "$router"
  wait "$router" || true
}

echo "(a) steadiness, ${seconds} s" >&2
outputs=(out_1 out_2)
pair_spec=out_1:out_2:0
if [ "$delayed" = yes ]; then
  outputs+=(out_3@100)
  pair_spec+=,out_1:out_3:100
fi
start_router "${outputs[@]}"
load module-loopback source=sonaquill_virtual_speaker.monitor sink=loopback_out latency_msec=30
loopback=$loaded
steadiness=$("$harness" steadiness "$seconds" steadiness_bus.monitor "$channels" "$tracks" "$pair_spec")
unload "$loopback"
stop_router

hz=$(getconf CLK_TCK)
ticks() {
  local total=0 pid
  for pid in "$@"; do total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat"))); done
  echo "$total"
}
now() { date +%s.%N; }
per_second() { awk -v t0="$1" -v t1="$2" -v s0="$3" -v s1="$4" -v hz="$hz" 'BEGIN { printf "%.1f", (t1 - t0) * 1000 / hz / (s1 - s0) }'; }

# ms of CPU per second of audio of the server and the processes given, while a player plays
# to sink $1 for cpu_seconds (after 3 s to settle: an idle monitor's capture is slow to start);
# with processes given, their own share follows in brackets.
measure() {
  local sink=$1 latency=$2 player t0 t1 s0 s1 own0 own1
  shift 2
  pactl set-default-sink "$sink"
  "$harness" play $((cpu_seconds + 5)) "$latency" >/dev/null 2>&1 &
  player=$!
  pids+=("$player")
  sleep 3
  t0=$(ticks "${server_pids[@]}" "$@") own0=$(ticks "$@") s0=$(now)
  sleep "$cpu_seconds"
  t1=$(ticks "${server_pids[@]}" "$@") own1=$(ticks "$@") s1=$(now)
  wait "$player" || true
  per_second "$t0" "$t1" "$s0" "$s1"
  [ "$#" -gt 0 ] && printf ' (%s)' "$(per_second "$own0" "$own1" "$s0" "$s1")"
  return 0
}

if [ "${#server_pids[@]}" -eq 0 ]; then
  echo "(b) skipped: SONAQUILL_SERVER_PIDS names no server process" >&2
  cpu_rows=()
else
  echo "(b) CPU, ${cpu_seconds} s per figure" >&2
  # The virtual speaker as the product has it: a null sink of its own, off the bus.
  unload "$speaker_module"
  load module-null-sink sink_name=sonaquill_virtual_speaker rate=48000 format=float32le channels=2 \
    "sink_properties='device.description=\"Sonaquill Virtual Speaker\"'"
  baseline=$(measure sonaquill_virtual_speaker 30)
  cpu_rows=()
  for n in 1 2 4 8; do
    sinks=()
    for k in $(seq "$n"); do sinks+=("cpu_$k"); done
    slaves=$(IFS=,; echo "${sinks[*]}")

    start_router "${sinks[@]}"
    sonaquill=$(measure sonaquill_virtual_speaker 30 "$router")
    stop_router

    load module-combine-sink sink_name=combined slaves="$slaves" rate=48000 format=float32le channels=2
    combine=$loaded
    combined=$(measure combined 30)
    combined_late=$(measure combined 0)
    unload "$combine"

    loops=()
    for s in "${sinks[@]}"; do
      load module-loopback source=sonaquill_virtual_speaker.monitor sink="$s" latency_msec=30
      loops+=("$loaded")
    done
    looped=$(measure sonaquill_virtual_speaker 30)
    for m in "${loops[@]}"; do unload "$m"; done
    cpu_rows+=("$(printf '%-8s %12s %14s %14s %20s' "$n" "$sonaquill" "$combined" "$looped" "$combined_late")")
  done
fi

echo
echo "== (a) steadiness, ${seconds} s, $nproc busy loops (latency in ms from the virtual speaker) =="
echo "$steadiness"
if [ "${#cpu_rows[@]}" -gt 0 ]; then
  echo
  echo "== (b) CPU ms per s of audio (server + Sonaquill), ${cpu_seconds} s each, $nproc busy loops =="
  echo "player (30 ms) alone into the virtual speaker, no fan-out: $baseline"
  printf '%-8s %12s %14s %14s %20s\n' outputs Sonaquill combine-sink "N x loopback" "combine, server's"
  printf '%-8s %12s %14s %14s %20s\n' "" "(its own)" "" "" "latency (player"
  printf '%-8s %12s %14s %14s %20s\n' "" "" "" "" "without a request)"
  printf '%s\n' "${cpu_rows[@]}"
fi
