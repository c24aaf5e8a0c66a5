#!/usr/bin/env bash
# Runs every libFuzzer target of build-fuzz/ (made by `scripts/build.sh fuzz`)
# for SECONDS each, two at a time, and fails if any of them finds a crash.
#   scripts/fuzz.sh [SECONDS] [TARGET...]   (default 60, every target)
# FUZZ_PARALLEL=1 runs one target at a time (a machine shared with others).
# New corpus entries, logs and crash inputs go to a scratch folder
# (FUZZ_SCRATCH, default build-fuzz/fuzz-scratch), never into the repository;
# the seed corpora under tests/fuzz/corpus/ are only read. A crash input
# worth keeping is copied by hand to tests/fuzz/regressions/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${FUZZ_BUILD:-build-fuzz}
scratch=${FUZZ_SCRATCH:-$build/fuzz-scratch}
parallel=${FUZZ_PARALLEL:-2}
targets=(fuzz_y4m fuzz_yc48 fuzz_args fuzz_plugin fuzz_chain fuzz_preset_file fuzz_noise fuzz_cuts
  fuzz_tune)
if [ $# -gt 1 ]; then targets=("${@:2}"); fi

if [ ! -d "$build/bin" ]; then
  echo "fuzz.sh: $build/bin does not exist; run scripts/build.sh fuzz first" >&2
  exit 2
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# run_target NAME: one fuzzing run; its output goes to scratch/NAME.log.
run_target() {
  local name=$1
  local work=$scratch/$name
  mkdir -p "$work/corpus" "$work/crashes"
  local seeds=tests/fuzz/corpus/$name regressions=tests/fuzz/regressions/$name
  local dirs=("$work/corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  [ -d "$regressions" ] && dirs+=("$regressions")
  "$build/bin/$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
    -print_final_stats=1 -artifact_prefix="$work/crashes/" "${dirs[@]}" \
    >"$work.log" 2>&1
}

found=()
for t in "${targets[@]}"; do
  [ -x "$build/bin/$t" ] && found+=("$t")
done
if [ ${#found[@]} -eq 0 ]; then
  echo "fuzz.sh: no fuzz targets in $build/bin" >&2
  exit 2
fi
mkdir -p "$scratch"

failed=()
# `parallel` at a time, two by default: the machine has two cores.
for ((i = 0; i < ${#found[@]}; i += parallel)); do
  pids=() names=()
  for t in "${found[@]:i:parallel}"; do
    echo "fuzzing $t for ${seconds}s"
    run_target "$t" &
    pids+=($!) names+=("$t")
  done
  for k in "${!pids[@]}"; do
    if ! wait "${pids[$k]}"; then
      failed+=("${names[$k]}")
    fi
  done
done

for t in "${found[@]}"; do
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/$t.log" | grep -o '[0-9]*$' || true)
  speed=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$scratch/$t.log" | grep -o '[0-9]*$' || true)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$scratch/$t.log" | tail -n 1 || true)
  echo "$t: ${runs:-?} inputs run (${speed:-?}/s), ${cov:-cov: ?}, corpus $(ls "$scratch/$t/corpus" | wc -l) entries"
done
if [ ${#failed[@]} -gt 0 ]; then
  for t in "${failed[@]}"; do
    echo "==== $t failed; crash inputs in $scratch/$t/crashes/" >&2
    tail -n 40 "$scratch/$t.log" >&2
  done
  exit 1
fi
echo "no crashes"
