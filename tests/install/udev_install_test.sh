#!/usr/bin/env bash
# The installed vordaq-udev-rule's --install into a staged root (--root): the
# file it writes is the rule it prints, one line per distinct ID, for every
# event but remove, with the group's access; udev is reloaded through
# UDEVADM, and left alone without it; a refused group name writes nothing.
# For the machine's own /etc, the one-line answers to a user who is not root
# and to a group that does not exist, from a real unprivileged user: the test
# runs those as nobody through setpriv when it runs as root, as itself
# otherwise.
#   udev_install_test.sh SCRIPT
set -uo pipefail
script=$1
unset VORDAQ_USB_VID UDEVADM
fail() { echo "FAIL: $*"; exit 1; }
[ -x "$script" ] || fail "no installed script at $script"
work=$(mktemp -d) || fail "no temporary folder"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
rules=etc/udev/rules.d/70-vordaq.rules

# A stand-in for udevadm that logs its arguments, and whether the rule was
# in place when it ran; it fails when told to.
cat >"$work/udevadm" <<'EOF'
#!/bin/sh
state=absent
[ -f "$RULES" ] && state=present
echo "$* ($state)" >>"$LOG"
[ -z "${FAIL:-}" ]
EOF
chmod 755 "$work/udevadm"
export LOG=$work/udevadm.log

# Installed under a staged root: exactly the rule the same options print,
# with duplicates dropped, the group beside uaccess and the event guard first.
root=$work/root
mkdir "$root"
out=$("$script" --group plugdev --install --root "$root" '1234,0x1234,ABCD, abcd ,12' 2>"$work/err") ||
  fail "--install --root: status $?: $(<"$work/err")"
[ -f "$root/$rules" ] || fail "nothing written at $root/$rules"
[ "$(<"$root/$rules")" = "$out" ] || fail "the file is not what was printed: $(<"$root/$rules")"
[ "$("$script" --group plugdev 1234,abcd,12)" = "$out" ] || fail "the file is not the printed rule"
[ "$(stat -c %a "$root/$rules")" = 644 ] || fail "the file's mode is $(stat -c %a "$root/$rules")"
[ "$(ls -A "$root/etc/udev/rules.d")" = 70-vordaq.rules ] ||
  fail "more than the rule in rules.d: $(ls -A "$root/etc/udev/rules.d")"
[ "$(grep -v '^#' "$root/$rules" | grep -o 'idVendor}=="[0-9a-f]*"' | tr '\n' ' ')" = \
  'idVendor}=="1234" idVendor}=="abcd" idVendor}=="0012" ' ] || fail "duplicates: $(<"$root/$rules")"
while IFS= read -r line; do
  [[ $line == 'ACTION!="remove", SUBSYSTEM=="usb", '* ]] || fail "no event guard first: $line"
  [[ $line == *', TAG+="uaccess", MODE="0660", GROUP="plugdev", ENV{ID_VORDAQ_BOARD}="1"' ]] ||
    fail "not the group's access beside uaccess, then the mark: $line"
done < <(grep -v '^#' "$root/$rules")
grep -qxF "$script: wrote $root/$rules" "$work/err" || fail "does not say what it wrote: $(<"$work/err")"
grep -q 'udev left alone' "$work/err" || fail "does not say udev was left alone: $(<"$work/err")"

# A second install replaces the rule (here without the group); under a staged
# root the udevadm on the PATH is not run.
out=$(PATH=$work:$PATH RULES=$root/$rules "$script" --install --root "$root/" 0x5 2>"$work/err") ||
  fail "second install: status $?: $(<"$work/err")"
if [ "$(<"$root/$rules")" != "$out" ] || [ "$(grep -vc '^#' <<<"$out")" != 1 ]; then
  fail "the second install did not replace the rule: $(<"$root/$rules")"
fi
grep -q 'GROUP' "$root/$rules" && fail "the group stayed: $(<"$root/$rules")"
[ ! -e "$LOG" ] || fail "udevadm ran for a staged root: $(<"$LOG")"

# UDEVADM names the program: reload, then a change event on the USB devices,
# both after the rule is in place.
RULES=$root/$rules UDEVADM=$work/udevadm "$script" --install --root "$root" 1234 >/dev/null 2>"$work/err" ||
  fail "UDEVADM: status $?: $(<"$work/err")"
[ "$(<"$LOG")" = "control --reload (present)
trigger --subsystem-match=usb --action=change (present)" ] || fail "udevadm was run as: $(<"$LOG")"
grep -q 'udev reloaded its rules' "$work/err" || fail "does not say udev reloaded: $(<"$work/err")"
# A failing udevadm fails the install, which says the rule is in place.
rm -f "$LOG"
if FAIL=1 RULES=$root/$rules UDEVADM=$work/udevadm "$script" --install --root "$root" 1234 >/dev/null 2>"$work/err"; then
  fail "a failing udevadm was not reported"
fi
grep -qF "the rule is in $root/$rules, but $work/udevadm failed" "$work/err" ||
  fail "a failing udevadm: $(<"$work/err")"
[ "$(<"$LOG")" = "control --reload (present)" ] || fail "went on after udevadm failed: $(<"$LOG")"
rm -f "$LOG"
# udevadm failing with udevd's control socket there: plug the boards in
# again; without it, udev is not running, and plugging in cannot help.
mkfifo "$work/not-a-socket"
FAIL=1 RULES=$root/$rules UDEVADM=$work/udevadm UDEV_CONTROL=$work/not-a-socket \
  "$script" --install --root "$root" 1234 >/dev/null 2>"$work/err"
grep -qF "udev is not running here (no $work/not-a-socket" "$work/err" ||
  fail "udev not running: $(<"$work/err")"
/usr/bin/python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$work/control" ||
  fail "cannot make a socket"
FAIL=1 RULES=$root/$rules UDEVADM=$work/udevadm UDEV_CONTROL=$work/control \
  "$script" --install --root "$root" 1234 >/dev/null 2>"$work/err"
grep -qF "failed: unplug the boards and plug them in again" "$work/err" ||
  fail "udev running, udevadm failing: $(<"$work/err")"
# No udevadm at all: udev is not installed, which is said; the rule is written.
rm -f "$LOG" "$root/$rules"
if RULES=$root/$rules UDEVADM=$work/no-udevadm "$script" --install --root "$root" 1234 >/dev/null 2>"$work/err"; then
  fail "a missing udevadm was not reported"
fi
grep -qF "but there is no $work/no-udevadm: udev is not installed here" "$work/err" ||
  fail "a missing udevadm: $(<"$work/err")"
grep -q "plug them in again" "$work/err" && fail "a missing udev advises plugging in again: $(<"$work/err")"
[ -f "$root/$rules" ] || fail "no rule written without udevadm"
rm -f "$LOG"

# A staged root that is not a folder.
touch "$work/file"
if "$script" --install --root "$work/file" 1234 >/dev/null 2>"$work/err"; then
  fail "--root on a file accepted"
fi
grep -q 'is not a folder' "$work/err" || fail "--root on a file: $(<"$work/err")"

# Group names: only letters, digits, _ and -, not starting with -, at most 32
# characters; anything else is a usage error that prints and writes nothing.
long32=$(printf 'g%.0s' {1..32})
accepted=(plugdev a _x Lab-2 0 "$long32" dialout_)
# shellcheck disable=SC2016,SC2054 # the names are meant literally
refused=('' -plugdev plug.dev 'plug dev' 'plug"dev' 'plugdev", MODE="0666' 'plugdev,' 'plügdev' 'plug$dev'
  'plug/dev' 'plug*' 'plug\dev' $'plugdev\n' $'plug\tdev' "g$long32" $'plugdev\nMODE="0666"')
for name in "${accepted[@]}"; do
  out=$("$script" --group "$name" 1234 2>&1) || fail "group '$name' refused: $out"
  grep -qF ", MODE=\"0660\", GROUP=\"$name\", " <<<"$out" || fail "group '$name': $out"
done
empty=$work/empty
mkdir "$empty"
for name in "${refused[@]}"; do
  for mode in print install; do
    args=(--group "$name" 1234)
    [ $mode = print ] || args+=(--install --root "$empty")
    out=$("$script" "${args[@]}" 2>"$work/err")
    status=$?
    [ "$status" = 2 ] || fail "group '$name' ($mode): status $status, not 2"
    [ -z "$out" ] || fail "group '$name' ($mode): printed $out"
    grep -q 'is not a group name' "$work/err" || fail "group '$name' ($mode): $(<"$work/err")"
    [ -z "$(ls -A "$empty")" ] || fail "group '$name' ($mode): wrote $(find "$empty")"
  done
done

# The machine's own /etc, from a user who is not root. The script is copied
# where that user can read it, and run by its installed name from the PATH.
if [ "$(id -u)" = 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
else
  as_user=()
fi
uid=$("${as_user[@]}" id -u) || fail "cannot run as an unprivileged user (${as_user[*]})"
[ "$uid" != 0 ] || fail "the unprivileged run is root"
installed=$(readlink -f "$script")
if ! mkdir -p "$work/share" "$work/bin" || ! cp "$installed" "$work/share/udev-rule.sh" ||
  ! cp "${installed%/*}/70-vordaq.rules.in" "$work/share/" ||
  ! ln -s ../share/udev-rule.sh "$work/bin/vordaq-udev-rule" || ! chmod -R a+rX "$work"; then
  fail "cannot copy the script"
fi
group=plugdev
getent group plugdev >/dev/null || group=root
getent group vordaq_no_such_group >/dev/null && fail "the group vordaq_no_such_group exists here"
# Each case: the arguments, then the one line the script answers with.
while IFS='|' read -r setting args expected; do
  # shellcheck disable=SC2086 # the arguments are words
  out=$("${as_user[@]}" env PATH="$work/bin:$PATH" VORDAQ_USB_VID="$setting" UDEVADM="$work/udevadm" \
    LOG="$LOG" vordaq-udev-rule $args 2>"$work/err")
  status=$?
  [ "$status" = 1 ] || fail "$args, not root: status $status, not 1"
  [ -z "$out" ] || fail "$args, not root: printed $out"
  [ "$(<"$work/err")" = "$expected" ] || fail "$args, not root: '$(<"$work/err")', not '$expected'"
  [ ! -e "$LOG" ] || fail "$args, not root: udevadm ran: $(<"$LOG")"
done <<EOF
|--install 1234|vordaq-udev-rule: --install writes /$rules, which needs root: run sudo vordaq-udev-rule --install 1234
|--group $group --install 1234,0x1234,ABCD|vordaq-udev-rule: --install writes /$rules, which needs root: run sudo vordaq-udev-rule --group $group --install 1234,abcd
 0X12ab ,12ab|--install|vordaq-udev-rule: --install writes /$rules, which needs root: run sudo vordaq-udev-rule --install 12ab
|--group vordaq_no_such_group --install 1234|vordaq-udev-rule: there is no group vordaq_no_such_group on this machine; create it first: sudo groupadd vordaq_no_such_group
EOF
echo "udev rule install: ok"
