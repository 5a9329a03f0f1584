#!/usr/bin/env bash
# Installs the build tree into STAGE with cmake --install, at a prefix that is
# not the configured one, then moves the tree: whatever still works there was
# installed with relative paths only.
#   stage.sh CMAKE BUILD_DIR STAGE
set -euo pipefail
cmake=$1 build=$2 stage=$3
rm -rf "$stage" "$stage.tmp"
"$cmake" --install "$build" --prefix "$stage.tmp" >"$stage.log"
mv "$stage.tmp" "$stage"
echo "staged into $stage (installed at $stage.tmp)"
