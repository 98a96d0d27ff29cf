# The Windows product: the mingw-w64 cross build (sonaquill.exe and the test program), the test
# program run under wine against a private PulseAudio daemon (tests/adapters/win32/wine_fixture.sh),
# and the web view's page-side transport in node.
cmake --preset windows
cmake --build --preset windows -j "$jobs"
bash tests/adapters/win32/wine_fixture.sh build/windows
node --test tests/adapters/win32/window/webview2_transport.test.mjs
