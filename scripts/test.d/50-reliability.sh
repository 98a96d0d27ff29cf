# Reliability: SIGKILL during saves (SONAQUILL_KILL_TRIALS trials, default 200) on the default
# build, then the soak (SONAQUILL_SOAK_SECONDS, default 60) with the simulation host under
# ThreadSanitizer. The suites run both tests too, briefly.
jobs=${jobs:-$(nproc)}
cmake --preset default
cmake --build --preset default -j "$jobs" --target test_reliability
SONAQUILL_KILL_TRIALS=${SONAQUILL_KILL_TRIALS:-200} build/default/tests/test_reliability --gtest_filter='KillDuringSave.*'

cmake --preset tsan
cmake --build --preset tsan -j "$jobs" --target test_reliability
SONAQUILL_SOAK_SECONDS=${SONAQUILL_SOAK_SECONDS:-60} TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  build/tsan/tests/test_reliability --gtest_filter='Soak.*'
