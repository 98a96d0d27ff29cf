#!/usr/bin/env bash
# Builds the fuzz targets (the `fuzz` preset) and runs each on its corpus for SECONDS
# (default 60), JOBS targets at once (default: the number of processors). Fails when any
# target finds a crash, a leak, a timeout or a broken check.
#
#   fuzz/run.sh [SECONDS] [TARGET...]   targets: settings_file update_settings dispatch bridge_message
#
# New inputs go to build/fuzz/corpus/<target>/ and are kept for the next run; a finding's
# input to build/fuzz/findings/<target>/. Reproduce one with
#   build/fuzz/fuzz/fuzz_<target> build/fuzz/findings/<target>/crash-...
# and once it is fixed, copy it into fuzz/corpus/<target>/ so that every later run and the
# corpus replay tests of the ordinary builds try it again.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(settings_file update_settings dispatch bridge_message)
jobs=${JOBS:-${jobs:-$(nproc)}}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

# The dictionary and extra flags of each target. The dispatch target keeps one application
# from input to input, so its heap grows between inputs: libFuzzer would take every input for
# a leak and run the leak checker each time. Its corpus replay under the asan preset checks
# for leaks instead.
declare -A dict=([settings_file]=settings [update_settings]=settings [dispatch]=dispatch [bridge_message]=bridge_message)
declare -A extra=([dispatch]="-detect_leaks=0")

run_one() {
  local name=$1
  local work=build/fuzz/corpus/$name findings=build/fuzz/findings/$name
  mkdir -p "$work" "$findings"
  # shellcheck disable=SC2086
  build/fuzz/fuzz/fuzz_"$name" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
    -dict=fuzz/dict/"${dict[$name]}".dict -artifact_prefix="$findings"/ ${extra[$name]:-} \
    "$work" fuzz/corpus/"$name" >build/fuzz/"$name".log 2>&1
}

pids=()
names=()
status=0
for name in "${targets[@]}"; do
  [[ -n ${dict[$name]:-} ]] || { echo "fuzz/run.sh: no target $name" >&2; exit 2; }
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  run_one "$name" &
  pids+=($!)
  names+=("$name")
done
for i in "${!pids[@]}"; do
  name=${names[$i]}
  log=build/fuzz/$name.log
  if wait "${pids[$i]}"; then
    done_line=$(grep -a 'DONE   cov:' "$log" | tail -1)
    execs=$(grep -a '^stat::number_of_executed_units:' "$log" | awk '{print $2}')
    rate=$(grep -a '^stat::average_exec_per_sec:' "$log" | awk '{print $2}')
    cov=$(sed -E 's/.* cov: ([0-9]+) ft: ([0-9]+) corp: ([^ ]+).*/edges \1, features \2, corpus \3/' <<<"$done_line")
    echo "fuzz $name: ok, $execs executions in ${seconds} s ($rate/s), $cov"
  else
    status=1
    echo "fuzz $name: FAILED; the end of $log:"
    grep -a -v '^#' "$log" | tail -40
    ls "build/fuzz/findings/$name"
  fi
done
exit $status
