#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time,
# two at a time. Any crash, sanitizer report or differential mismatch fails
# the run; the log then shows the target's output and the input that caused
# it (also kept under build-fuzz/artifacts/).
#
#   scripts/fuzz.sh [seconds per target] [targets at once]
#
# The mutations follow a fixed seed (VEMO_FUZZ_SEED, 1 by default), so that
# a run that fails fails again on the same tree; VEMO_FUZZ_SEED=0 takes a
# new random seed each run, for longer searches.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
parallel=${2:-2}
build=build-fuzz
cxx=$(command -v clang++-14 || command -v clang++)
cc=$(command -v clang-14 || command -v clang)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DVEMO_BUILD_FUZZ=ON -DVEMO_BUILD_TESTS=OFF -DVEMO_BUILD_BENCH=OFF -DVEMO_WERROR=ON >/dev/null
cmake --build "$build" -j "${VEMO_JOBS:-2}" --target vemo_fuzzers

symbolizer=$(command -v llvm-symbolizer-14 || command -v llvm-symbolizer || true)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0${symbolizer:+:external_symbolizer_path=$symbolizer}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

logs=$build/logs
artifacts=$build/artifacts
rm -rf "$logs" "$artifacts"
mkdir -p "$logs" "$artifacts"

run_one() {
  local name=$1
  local exe=$build/fuzz/${name}_fuzz
  # New inputs go to a scratch corpus; the committed seeds stay as they are.
  local work=$build/corpus/$name
  mkdir -p "$work"
  "$exe" -seed="${VEMO_FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$name-" "$work" "fuzz/corpus/$name" >"$logs/$name.log" 2>&1
}

targets=()
for src in fuzz/*_fuzz.cpp; do
  name=$(basename "$src" _fuzz.cpp)
  targets+=("$name")
done

declare -A pid_of
failed=()
running=0
for name in "${targets[@]}"; do
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$name" &
  pid_of[$name]=$!
  running=$((running + 1))
done

for name in "${targets[@]}"; do
  if wait "${pid_of[$name]}"; then
    stats=$(grep -E '^stat::(average_exec_per_sec|number_of_executed_units)' "$logs/$name.log" | awk '{print $2}' | paste -sd' ')
    corpus=$(find "$build/corpus/$name" "fuzz/corpus/$name" -type f | wc -l)
    echo "fuzz $name: ok (executions, per second: $stats; corpus files: $corpus)"
  else
    failed+=("$name")
  fi
done

for name in "${failed[@]}"; do
  echo "==== fuzz target $name FAILED; its output:"
  tail -n 120 "$logs/$name.log"
  for f in "$artifacts/$name"-*; do
    [ -e "$f" ] || continue
    echo "==== reproducer $f ($(wc -c <"$f") bytes), replay with: $build/fuzz/${name}_fuzz $f"
    echo "base64: $(base64 -w0 "$f" | head -c 20000)"
    od -A x -t x1z -v "$f" | head -n 64
  done
done
[ ${#failed[@]} -eq 0 ]
