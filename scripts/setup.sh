#!/usr/bin/env bash
# Installs the Debian packages the build needs (only what is missing), then
# configures and builds.
# Environment:
#   BUILD_DIR       build tree (default build)
#   BUILD_TYPE      CMake build type (default RelWithDebInfo)
#   CMAKE_ARGS      more arguments for the configure step
#   BUILD_TARGETS   build only these targets (default: everything)
#   SETUP_PACKAGES  run: only what building and running the programs needs
#                   (scripts/run.sh); all (the default): also what the tests,
#                   benchmarks, packaging and CI need
#   EXTRA_PACKAGES  more Debian packages (the fuzzing build adds clang)
#   CI              when set, compiler warnings are errors
set -euo pipefail
cd "$(dirname "$0")/.."

# Building the programs and the library, and running them.
run_packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  # the monitor's pictures of its chart in SVG
  qt6-svg-dev
  # Qt's Gui looks for xkbcommon's headers at every configure and prints
  # "Could NOT find XKB" without them (harmless, but it reads like a missing
  # dependency); small, and its library is Qt's already
  libxkbcommon-dev
  libusb-1.0-0-dev libudev-dev
  # the command-line client: its parser, JSON output and man page (built
  # whenever help2man is there), and where bash-completion looks
  libcli11-dev nlohmann-json3-dev help2man bash-completion
  # test plans (TOML) for the client's test command
  libtomlplusplus-dev
  # the client's --publish: MQTT through libmosquitto
  libmosquitto-dev
  # the Python package, built as a wheel with Debian's interpreter so that it
  # installs with its metadata
  python3-setuptools python3-pip python3-wheel
  # the window's fonts
  fonts-dejavu-core fontconfig
)
# The tests, benchmarks, packaging and CI, besides.
test_packages=(
  # unit tests, emulated USB boards, the real-window test
  libgtest-dev libgmock-dev
  # the record tests run in a zone far from UTC
  tzdata
  umockdev libumockdev-dev
  xvfb xauth xdotool xclip x11-utils imagemagick
  # the keyboard test reads the window through its accessibility tree
  dbus at-spi2-core python3-gi gir1.2-atspi-2.0
  # the Python package: NumPy for its blocks, a virtual environment for the
  # README's install, its tests
  python3-pytest python3-numpy python3-venv
  # vordaq.Block.to_dataframe, and the benchmark that opens a recording
  # against pandas' read_csv
  python3-pandas
  # the client's tests read its JUnit XML back with a JUnit parser, and
  # check that the zsh and fish completions parse
  python3-junitparser zsh fish
  # the client's line protocol is written into a real InfluxDB, and the
  # telemetry guide's curl recipe run as it is written
  influxdb curl
  # --publish's tests and benchmark: a real broker, its command-line clients
  # and a Python subscriber
  mosquitto mosquitto-clients python3-paho-mqtt
  # benchmarks (the monitor's chart is measured against Qt Charts), and the
  # style check
  libbenchmark-dev qt6-charts-dev clang-format
  # install tests (validators, dpkg-parsechangelog), and the Debian package
  # with its lintian check
  desktop-file-utils appstream dpkg-dev file lintian
)

case ${SETUP_PACKAGES:-all} in
  run) packages=("${run_packages[@]}") ;;
  all) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "setup: SETUP_PACKAGES is '$SETUP_PACKAGES', not run or all" >&2
    exit 2
    ;;
esac
# shellcheck disable=SC2206 # EXTRA_PACKAGES is a word list
packages+=(${EXTRA_PACKAGES:-})

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

build_dir=${BUILD_DIR:-build}
werror=OFF
[ -n "${CI:-}" ] && werror=ON
# shellcheck disable=SC2086 # CMAKE_ARGS and BUILD_TARGETS are word lists
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DVORDAQ_WERROR="$werror" ${CMAKE_ARGS:-}
targets=()
for t in ${BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build_dir" "${targets[@]}"
