#!/usr/bin/env bash
# Sets up, builds and starts the tool on the simulated board. It installs only
# what building and running needs, and a build tree it makes is configured
# without the tests and benchmarks (scripts/test.sh turns the tests on later);
# an existing tree keeps its settings.
# Library settings already in the environment (VORDAQ_SIM_BOARDS, ...) are kept.
set -euo pipefail
cd "$(dirname "$0")/.."
# The window needs a display; without one Qt ends the tool with "no Qt
# platform plugin could be initialized". Checked before building, so that a
# headless machine hears it at once: it can still build and test with
# scripts/test.sh, or show the tool on Qt's offscreen platform.
platform=${QT_QPA_PLATFORM:-}
platform=${platform%%:*}
case $platform in
  "") [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || missing="DISPLAY and WAYLAND_DISPLAY are not set" ;;
  xcb) [ -n "${DISPLAY:-}" ] || missing="QT_QPA_PLATFORM is xcb and DISPLAY is not set" ;;
  wayland*) [ -n "${WAYLAND_DISPLAY:-}" ] || missing="QT_QPA_PLATFORM is $platform and WAYLAND_DISPLAY is not set" ;;
esac
if [ -n "${missing:-}" ]; then
  echo "run: no display for the window ($missing): start it in a desktop session (or with ssh -X), or try it without a display: QT_QPA_PLATFORM=offscreen scripts/run.sh" >&2
  exit 1
fi
build_dir=${BUILD_DIR:-build}
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  CMAKE_ARGS="-DVORDAQ_BUILD_TESTS=OFF -DVORDAQ_BUILD_BENCH=OFF ${CMAKE_ARGS:-}"
  export CMAKE_ARGS
fi
SETUP_PACKAGES=run scripts/setup.sh
export VORDAQ_BACKEND=${VORDAQ_BACKEND:-sim}
exec "$build_dir/app/vordaq-sample" "$@"
