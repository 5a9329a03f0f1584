#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for a
# bounded time (default 60 s each):
#   scripts/fuzz.sh [SECONDS] [TARGET[=SECONDS]...]
# A target given as TARGET=SECONDS runs for its own time (CI gives the slower
# tool targets longer, so that each tries at least 10 000 inputs).
# Targets: cal_file_fuzz, settings_fuzz, state_file_fuzz, recording_file_fuzz, tool_startup_fuzz,
# tool_commands_fuzz.
# Each starts from its seeds in fuzz/corpus/ and keeps what it finds in
# build-fuzz/corpus/; a crash is written to build-fuzz/artifacts/ and fails
# the run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(cal_file_fuzz settings_fuzz state_file_fuzz recording_file_fuzz tool_startup_fuzz tool_commands_fuzz)
names=()
for t in "${targets[@]}"; do names+=("${t%%=*}"); done

export ASAN_OPTIONS="detect_leaks=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

EXTRA_PACKAGES="clang libclang-rt-14-dev" BUILD_DIR=build-fuzz \
  CMAKE_ARGS="-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVORDAQ_FUZZ=ON -DVORDAQ_BUILD_BENCH=OFF" \
  BUILD_TARGETS="${names[*]}" scripts/setup.sh

for entry in "${targets[@]}"; do
  target=${entry%%=*}
  time=$seconds
  [ "$entry" = "$target" ] || time=${entry#*=}
  corpus=build-fuzz/corpus/${target%_fuzz}
  artifacts=build-fuzz/artifacts/${target%_fuzz}
  mkdir -p "$corpus" "$artifacts"
  cp -n fuzz/corpus/"${target%_fuzz}"/* "$corpus"/ 2>/dev/null || true
  log=build-fuzz/$target.log
  echo "fuzz: $target for ${time} s"
  status=0
  build-fuzz/fuzz/"$target" -max_total_time="$time" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 || status=$?
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" >&2
    echo "fuzz: $target failed (exit $status); the input is in $artifacts/" >&2
    exit 1
  fi
done
echo "fuzz: no crash"
