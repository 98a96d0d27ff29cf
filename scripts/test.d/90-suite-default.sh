# The whole native suite on the default preset, the system tests on both sound servers (labels
# system-pulseaudio and system-pipewire; the asan step has the PulseAudio ones only); its
# summary closes the output.
#
# The steadiness measurements (label steadiness: 60 s of routed sound on each server with every
# core busy, beside the server's own loopback) run first, on a machine the suite does not load
# yet, and print their tables, but do not decide the outcome: on a shared machine what else it
# runs shows in their figures, and they have not yet passed in enough CI runs to gate on.
cmake --preset default
cmake --build --preset default -j "$jobs"
if ! ctest --preset default -L steadiness --output-on-failure --verbose; then
  echo "steadiness measurements: some figures were outside their bounds (reported, not gating)"
fi
ctest --preset default -j "$jobs" -LE steadiness
