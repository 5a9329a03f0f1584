#!/usr/bin/env bash
# The udev rule printed for a vendor setting: one normalised line per ID that
# gives access and sets the mark the library finds boards by, and
# nothing at all for a setting that is not a list of hexadecimal IDs.
set -uo pipefail
script="$1"
# The script falls back to the setting; these cases give their IDs themselves.
unset VORDAQ_USB_VID
fail() { echo "FAIL: $*"; exit 1; }

out=$("$script" $' 0x12AB,\t5 ') || fail "valid IDs refused"
# Each rule gives access and marks the board, on the same match.
match='SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="%s", TAG+="uaccess", ENV{ID_VORDAQ_BOARD}="1"'
for id in 12ab 0005; do
  # shellcheck disable=SC2059 # the match is the format
  rule=$(printf "$match" "$id")
  [ "$(grep -cxF "$rule" <<<"$out")" = 1 ] || fail "$id: $out"
done
[ "$(grep -vc '^#' <<<"$out")" = 2 ] || fail "not one rule per ID: $out"
out=$("$script" "0X1A") || fail "0X1A refused, which the library takes"
grep -qF 'ATTR{idVendor}=="001a"' <<<"$out" || fail "0X1A: $out"

# An ID given more than once gives one rule, in the order first seen.
out=$("$script" '1234,1234,0x1234, 0X1234 ,abcd,0012,ABCD,12,0x0Abc,abc') || fail "repeated IDs refused"
[ "$(grep -v '^#' <<<"$out" | grep -o 'idVendor}=="[0-9a-f]*"' | tr '\n' ' ')" = \
  'idVendor}=="1234" idVendor}=="abcd" idVendor}=="0012" idVendor}=="0abc" ' ] || fail "repeated IDs: $out"
# A repeat does not hide a bad ID after it.
if out=$("$script" '1234,1234,12G4' 2>/dev/null); then fail "accepted a bad ID after a repeat"; fi
[ -z "$out" ] || fail "printed a partial rule after a repeat: $out"

for bad in '12345' '12G4' '1234,' '12"x' '1234", MODE="0666' '' '12 34' $'1234\n5678' \
  $'1234\nMODE="0666"'; do
  if out=$("$script" "$bad" 2>/dev/null); then fail "accepted '$bad'"; fi
  [ -z "$out" ] || fail "printed a partial rule for '$bad': $out"
done
echo "udev rule: ok"
