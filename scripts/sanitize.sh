#!/usr/bin/env bash
# Builds the project with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs the whole test suite there. Any finding fails its test,
# leaks included, except the platform's own leaks listed in
# tests/lsan.supp.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# umockdev-wrapper preloads its library ahead of the sanitizer runtime; that
# order is harmless here, so the runtime's check of it is off. The options are
# set before building as well: test discovery runs the test programs.
export ASAN_OPTIONS="detect_leaks=1:verify_asan_link_order=0:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

export BUILD_DIR=build-asan
export CMAKE_ARGS="-DVORDAQ_SANITIZE=ON -DVORDAQ_BUILD_TESTS=ON ${CMAKE_ARGS:-}"
scripts/setup.sh
ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
