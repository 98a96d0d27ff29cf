# The concurrency stress tests under ThreadSanitizer.
cmake --preset tsan
if cmake --build --preset tsan --target help | grep -q '^test_stress:'; then
  cmake --build --preset tsan -j "$jobs" --target test_stress
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --preset tsan -L stress -j "$jobs"
fi
