# The whole native suite on the default preset, the system tests on both sound servers (labels
# system-pulseaudio and system-pipewire; the asan step has the PulseAudio ones only); its
# summary closes the output.
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"
