# The Windows product: the mingw-w64 cross build (sonaquill.exe and the test program) and the
# test program run under wine against a private PulseAudio daemon (tests/win32/wine_fixture.sh).
cmake --preset windows
cmake --build --preset windows -j "$jobs"
bash tests/win32/wine_fixture.sh build/windows
