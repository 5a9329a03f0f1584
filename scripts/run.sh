#!/usr/bin/env bash
# Sets up, builds and starts the tool on the simulated board. It installs only
# what building and running needs, and a build tree it makes is configured
# without the tests and benchmarks (scripts/test.sh turns the tests on later);
# an existing tree keeps its settings.
# Library settings already in the environment (VORDAQ_SIM_BOARDS, ...) are kept.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  CMAKE_ARGS="-DVORDAQ_BUILD_TESTS=OFF -DVORDAQ_BUILD_BENCH=OFF ${CMAKE_ARGS:-}"
  export CMAKE_ARGS
fi
SETUP_PACKAGES=run scripts/setup.sh
export VORDAQ_BACKEND=${VORDAQ_BACKEND:-sim}
exec "$build_dir/app/vordaq-sample" "$@"
