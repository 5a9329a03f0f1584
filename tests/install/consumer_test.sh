#!/usr/bin/env bash
# Builds tests/install/consumer.c against the staged library, as another
# project would, and runs it on the simulated board:
#   consumer_test.sh pkg-config STAGE LIBDIR SOURCE_DIR WORK_DIR VERSION CC [CFLAGS]
#   consumer_test.sh find_package STAGE LIBDIR SOURCE_DIR WORK_DIR VERSION CC [CFLAGS]
# LIBDIR is the library folder relative to STAGE; CFLAGS are added to the
# compile and link (the sanitizer build passes its own).
set -uo pipefail
mode=$1 stage=$2 libdir=$3 source=$4 work=$5 version=$6 cc=$7 cflags=${8:-}
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$work" && mkdir -p "$work" || fail "cannot make $work"

case $mode in
pkg-config)
  # Only the staged tree's pkg-config folder, not the system's.
  export PKG_CONFIG_LIBDIR=$stage/$libdir/pkgconfig PKG_CONFIG_PATH=
  found=$(pkg-config --modversion vordaq) || fail "pkg-config does not find vordaq"
  [ "$found" = "$version" ] || fail "pkg-config: version $found, expected $version"
  pc_libdir=$(pkg-config --variable=libdir vordaq)
  [ "$(readlink -f "$pc_libdir")" = "$(readlink -f "$stage/$libdir")" ] ||
    fail "pkg-config: libdir $pc_libdir is not the staged $stage/$libdir"
  # shellcheck disable=SC2046,SC2086 # pkg-config output and CFLAGS are word lists
  "$cc" -std=c99 -Wall -Wextra -Werror $cflags $(pkg-config --cflags vordaq) \
    "$source/consumer.c" -o "$work/consumer" $(pkg-config --libs vordaq) ||
    fail "cannot build with pkg-config: cflags '$(pkg-config --cflags vordaq)', libs '$(pkg-config --libs vordaq)'"
  # The run path is the user's business with pkg-config.
  export LD_LIBRARY_PATH=$pc_libdir
  ;;
find_package)
  cmake -S "$source/find_package" -B "$work" -G Ninja -DCMAKE_PREFIX_PATH="$stage" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" -DEXPECTED_VERSION="$version" \
    -DEXPECTED_DIR="$stage/$libdir/cmake/vordaq" >"$work.log" 2>&1 ||
    { cat "$work.log"; fail "configure with find_package(vordaq) failed"; }
  cmake --build "$work" >>"$work.log" 2>&1 || { cat "$work.log"; fail "build failed"; }
  ;;
*) fail "unknown mode $mode" ;;
esac

# The program runs on the staged library, not on the build tree's.
resolved=$(ldd "$work/consumer" | awk '$1 == "libvordaq.so.1" { print $3 }')
[ "$(readlink -f "$resolved")" = "$(readlink -f "$stage/$libdir/libvordaq.so.1")" ] ||
  fail "consumer loads libvordaq.so.1 from '$resolved', not from the staged tree"

out=$(VORDAQ_BACKEND=sim VORDAQ_SIM_BOARDS= "$work/consumer" 2>&1) && fail "ran without a board: $out"
out=$(env -u VORDAQ_SIM_BOARDS VORDAQ_BACKEND=sim "$work/consumer" 2>&1) || fail "consumer failed: $out"
echo "$out"
grep -qx 'devices 0x01' <<<"$out" || fail "devices: $out"
grep -qx 'product 0x8040 name "VORDAQ simulated A/D board"' <<<"$out" || fail "device info: $out"
grep -qE '^R-AD 32 bytes:( [0-9a-f]{4}){16}$' <<<"$out" || fail "snapshot: $out"
echo "$mode: ok"
