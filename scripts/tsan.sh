#!/usr/bin/env bash
# Builds the library and its threading tests with ThreadSanitizer into
# build-tsan/ and runs them: readers on every simulated board while the board
# set changes, a call on a board while the board table's lock is held,
# threads sharing the simulated boards' state file, and emulated USB boards unplugged and plugged back while every index is read
# (umockdev's preload library and the sanitizer's runtime get along), and the
# monitor's recording loader handing chunks to the thread that takes them. Only
# these tests run here; the whole suite runs under AddressSanitizer in
# scripts/sanitize.sh. Any finding fails its test, except those inside
# libudev, libusb, and the emulator's libumockdev and GLib, which are not
# built with the sanitizer (tests/tsan.supp).
set -euo pipefail
cd "$(dirname "$0")/.."

root=$(pwd)
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp"
export BUILD_DIR=build-tsan
export CMAKE_ARGS="-DVORDAQ_TSAN=ON ${CMAKE_ARGS:-}"
export BUILD_TARGETS="vordaq_threading_tests vordaq_usb_tests monitor_loader_threading_tests"
scripts/setup.sh
ctest --test-dir build-tsan --output-on-failure -j 4 -R '^(threading\.|usb\.Usb\.UnderChurn)'
