#!/usr/bin/env bash
# Runs the Windows test program under wine, with a private PulseAudio daemon behind wine's
# audio (its null sinks are the render endpoints that wine_machine.h names; keep the two in
# step). Everything lives in BUILD_DIR/wine-run, made afresh; the daemon and wine's server are
# stopped when this script ends, also when a test fails.
#
#   tests/adapters/win32/wine_fixture.sh BUILD_DIR [arguments for test_win32.exe...]
set -euo pipefail

build=$(realpath "$1")
shift
work=$build/wine-run
rm -rf "$work"
mkdir -p "$work/runtime" "$work/home"
chmod 700 "$work/runtime"

export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime
export WINEPREFIX=$work/prefix WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs .NET or the old HTML engine.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY PULSE_SERVER

# Unix paths as wine's Windows paths (drive Z: is the root).
wine_path() { echo "Z:$1" | tr / '\\'; }

pulse_pid=
busy_pids=()
stop_busy() {
  if ((${#busy_pids[@]})); then kill "${busy_pids[@]}" 2>/dev/null || true; wait "${busy_pids[@]}" 2>/dev/null || true; fi
  busy_pids=()
}
cleanup() {
  stop_busy
  if [[ -n $pulse_pid ]]; then kill "$pulse_pid" 2>/dev/null || true; wait "$pulse_pid" 2>/dev/null || true; fi
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

cat >"$work/sinks.pa" <<'PA'
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=speakers rate=48000 format=float32le channels=2 sink_properties='device.description="Speakers (Test)" device.form_factor=speaker'
load-module module-null-sink sink_name=usb_dac rate=44100 format=s16le channels=2 sink_properties='device.description="USB DAC"'
load-module module-null-sink sink_name=cable rate=48000 format=float32le channels=2 sink_properties='device.description="Virtual Cable A"'
load-module module-null-sink sink_name=line16 rate=48000 format=float32le channels=2 sink_properties='device.description="Line 1 (16ch)"'
load-module module-null-sink sink_name=unplug_test rate=48000 format=float32le channels=2 sink_properties='device.description="Unplug Test"'
set-default-sink speakers
PA
pulseaudio -n -F "$work/sinks.pa" --daemonize=no --exit-idle-time=-1 --system=false --use-pid-file=false \
  --log-level=error >"$work/pulseaudio.log" 2>&1 &
pulse_pid=$!
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null

unplug_module=$(pactl list short modules | awk '/sink_name=unplug_test/ { print $1 }')
export SONAQUILL_UNPLUG_COMMAND="$(wine_path "$(command -v pactl)") unload-module $unplug_module"

export SONAQUILL_EXE=$(wine_path "$build/src/adapters/win32/sonaquill.exe")
# The page the executable embeds, to compare its start page with (none in a build without it).
dist=$(sed -n 's/^SONAQUILL_WEB_DIST:PATH=//p' "$build/CMakeCache.txt")
if [[ -f $dist/index.html ]]; then export SONAQUILL_WEB_DIST=$(wine_path "$dist"); fi

wineboot -i >"$work/wineboot.log" 2>&1
# Let the new prefix settle (its set-up processes end) before the tests start.
wineserver -w
tone_test='WasapiAudioIo.RenderedToneIsRecordedWithoutGapsOnABusyMachine*'
# The device-loss test unloads a sink for good, so it runs on its own, after all the others.
wine "$build/tests/adapters/win32/test_win32.exe" --gtest_filter="-WasapiDeviceLoss.*:$tone_test" "$@"

# The tone test on a busy machine. On Windows the audio engine and the stream's MMCSS thread
# run above ordinary programs; wine maps no thread priority to Linux, so PulseAudio (the
# engine here), the test's wine and its own wineserver run at SCHED_RR 1, and the load is
# three busy Linux processes per core at normal priority (never busy loops at a real-time
# priority: they would starve the machine).
wineserver -k 2>/dev/null || true
wineserver -w
if chrt -r 1 true 2>/dev/null; then
  chrt -a -r -p 1 "$pulse_pid" >/dev/null
  for _ in $(seq $((3 * $(nproc)))); do
    bash -c 'while :; do :; done' &
    busy_pids+=($!)
  done
  SONAQUILL_MACHINE_LOAD=outside chrt -r 1 wine "$build/tests/adapters/win32/test_win32.exe" "$@" \
    --gtest_filter="$tone_test"
  stop_busy
  chrt -a -o -p 0 "$pulse_pid" >/dev/null
  # Back to a wineserver at normal priority for the tests after this one.
  wineserver -k 2>/dev/null || true
  wineserver -w
else
  echo "chrt -r 1 is not permitted here: the tone test runs without the busy load" >&2
  SONAQUILL_MACHINE_LOAD=none wine "$build/tests/adapters/win32/test_win32.exe" "$@" --gtest_filter="$tone_test"
fi

wine "$build/tests/adapters/win32/test_win32.exe" --gtest_filter=WasapiDeviceLoss.* "$@"

# sonaquill.exe itself: start-up runs up to the window, which finds no WebView2 runtime under
# wine. It tells the user in a message box (without a display wine answers the box at once) and
# ends with its own exit code, 2: no hang, no crash.
set +e
timeout 60 wine "$build/src/adapters/win32/sonaquill.exe"
code=$?
set -e
if [[ $code -ne 2 ]]; then
  echo "sonaquill.exe ended with exit code $code; expected 2 (no WebView2 runtime)" >&2
  exit 1
fi
echo "sonaquill.exe without a WebView2 runtime: message box, exit code 2"

# The window itself, on a stand-in WebView2 runtime registered as the installed one: after the
# test program, which checks that wine has none.
bash "$(dirname "$0")/webview2_standin/window_test.sh" "$build" "$work"
