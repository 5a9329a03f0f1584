#!/usr/bin/env bash
# The udev rule printed for a vendor setting: one normalised line per ID, and
# nothing at all for a setting that is not a list of hexadecimal IDs.
set -uo pipefail
script="$1"
fail() { echo "FAIL: $*"; exit 1; }

out=$("$script" "0x12AB, 5") || fail "valid IDs refused"
[ "$(grep -c 'ATTR{idVendor}=="12ab", TAG+="uaccess"' <<<"$out")" = 1 ] || fail "12ab: $out"
[ "$(grep -c 'ATTR{idVendor}=="0005", TAG+="uaccess"' <<<"$out")" = 1 ] || fail "0005: $out"
[ "$(grep -vc '^#' <<<"$out")" = 2 ] || fail "not one rule per ID: $out"

for bad in '12345' '12G4' '1234,' '12"x' '1234", MODE="0666' ''; do
  if out=$("$script" "$bad" 2>/dev/null); then fail "accepted '$bad'"; fi
  [ -z "$out" ] || fail "printed a partial rule for '$bad': $out"
done
echo "udev rule: ok"
