# The libFuzzer targets (fuzz/), each for SONAQUILL_FUZZ_SECONDS (default 60) on its corpus;
# any finding fails the run.
jobs=${jobs:-$(nproc)}
JOBS=$jobs bash fuzz/run.sh "${SONAQUILL_FUZZ_SECONDS:-60}"
