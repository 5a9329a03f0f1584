#!/usr/bin/env bash
# The udev rule printed for a vendor setting: one normalised line per ID that
# gives access and sets the mark the library finds boards by, on every event
# but remove; with --group, the group's access as well; nothing at all for a
# setting that is not a list of hexadecimal IDs; and the options' help and
# usage errors.
set -uo pipefail
script="$1"
# The script falls back to the setting; these cases give their IDs themselves.
unset VORDAQ_USB_VID
fail() { echo "FAIL: $*"; exit 1; }

out=$("$script" $' 0x12AB,\t5 ') || fail "valid IDs refused"
# Each rule gives access and marks the board, on the same match.
match='ACTION!="remove", SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="%s", TAG+="uaccess", ENV{ID_VORDAQ_BOARD}="1"'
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
# --group puts the group's access beside uaccess on every line, and says so in
# a comment; the option may come before or after the IDs, with = or without.
group_rule='ACTION!="remove", SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="%s", TAG+="uaccess", MODE="0660", GROUP="plugdev", ENV{ID_VORDAQ_BOARD}="1"'
plain=$("$script" 1234,abcd) || fail "1234,abcd refused"
for args in "--group plugdev 1234,abcd" "1234,abcd --group plugdev" "--group=plugdev 1234,abcd" \
  "--group plugdev -- 1234,abcd"; do
  # shellcheck disable=SC2086 # the arguments are words
  out=$("$script" $args) || fail "$args refused"
  for id in 1234 abcd; do
    # shellcheck disable=SC2059 # the rule is the format
    rule=$(printf "$group_rule" "$id")
    [ "$(grep -cxF "$rule" <<<"$out")" = 1 ] || fail "$args: no line for $id: $out"
  done
  [ "$(grep -vc '^#' <<<"$out")" = 2 ] || fail "$args: not one rule per ID: $out"
  grep -q '^#.*GROUP.*plugdev' <<<"$out" || fail "$args: no comment on the group: $out"
  # The same text as without the group, but for the group's words.
  [ "$(grep -v '^# MODE and GROUP' <<<"$out" | sed 's/, MODE="0660", GROUP="plugdev"//')" = "$plain" ] ||
    fail "$args: differs from the rule without a group by more than the group: $out"
done
# With --group and no argument, the IDs still come from the setting.
out=$(VORDAQ_USB_VID=5 "$script" --group plugdev) || fail "--group with VORDAQ_USB_VID refused"
grep -qF 'ATTR{idVendor}=="0005", TAG+="uaccess", MODE="0660", GROUP="plugdev"' <<<"$out" ||
  fail "--group with VORDAQ_USB_VID: $out"

# --help and -h print the usage on stdout and succeed, whatever IDs are given.
for args in "--help" "-h" "1234 --help" "--group plugdev -h" "12G4 --help"; do
  # shellcheck disable=SC2086 # the arguments are words
  out=$("$script" $args 2>/dev/null) || fail "$args: status $?"
  for word in usage: --group --install --root --help VORDAQ_USB_VID; do
    grep -qF -- "$word" <<<"$out" || fail "$args: the help does not name $word: $out"
  done
done

# Usage errors: status 2, the reason and the usage on stderr, nothing on stdout.
errfile=$(mktemp) || fail "no temporary file"
trap 'rm -f "$errfile"' EXIT
while IFS='|' read -r args reason; do
  # shellcheck disable=SC2086 # the arguments are words
  out=$("$script" $args 2>"$errfile" </dev/null)
  status=$?
  err=$(<"$errfile")
  [ "$status" = 2 ] || fail "$args: status $status, not 2"
  [ -z "$out" ] || fail "$args: printed $out"
  grep -qF -- "$reason" <<<"$err" || fail "$args: stderr does not say '$reason': $err"
  grep -q '^usage: ' <<<"$err" || fail "$args: no usage on stderr: $err"
done <<'EOF'
--frobnicate 1234|unknown option --frobnicate
-x 1234|unknown option -x
--install=yes 1234|unknown option --install=yes
1234 5678|one list of vendor IDs
1234 -- 5678|one list of vendor IDs
1234 --group|--group needs a value
--group plugdev --group staff 1234|--group given twice
--root /tmp 1234|--root is for --install
--install --root= 1234|--root needs a folder
--group plugdev|no vendor ID
EOF
echo "udev rule: ok"
