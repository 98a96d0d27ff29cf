# The page: its build (whose script must stay under 250 KB), its lint (ESLint, no warning
# allowed), its Vitest tests, and its browser tests in Debian's Chromium against the native core:
# the simulation host serving this build.
(cd web && npm run build)
script_bytes=$(stat -c %s web/dist/assets/index-*.js)
echo "page script: ${script_bytes} bytes"
if ((script_bytes >= 250000)); then
  echo "the page script is over its 250 KB budget" >&2
  exit 1
fi
cmake --preset default
cmake --build --preset default -j "$jobs" --target sonaquill-sim
cd web
npm run lint
npx vitest run
npx vitest run -c vitest.e2e.config.ts
