#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite. The tests are turned on
# whatever the build tree had (one that scripts/run.sh made has them off).
set -euo pipefail
cd "$(dirname "$0")/.."
SETUP_PACKAGES=all CMAKE_ARGS="-DVORDAQ_BUILD_TESTS=ON ${CMAKE_ARGS:-}" scripts/setup.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j "$(nproc)"
