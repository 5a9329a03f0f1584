#!/usr/bin/env bash
# Sets up, builds and starts the tool on the simulated board.
# Library settings already in the environment (VORDAQ_SIM_BOARDS, ...) are kept.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export VORDAQ_BACKEND=${VORDAQ_BACKEND:-sim}
exec "${BUILD_DIR:-build}/app/vordaq-sample" "$@"
