#!/usr/bin/env bash
# Prints the udev rule for the vendor IDs given as the argument (or in
# VORDAQ_USB_VID), one line per distinct ID, from udev/70-vordaq.rules.in;
# with --install, writes it to /etc/udev/rules.d/70-vordaq.rules and has udev
# apply it to the boards plugged in, as root (or with sudo):
#   scripts/udev-rule.sh --install 1234
#   scripts/udev-rule.sh --group plugdev --install 1234   # ssh, services
# --help tells every option. Installed, this script sits beside the template
# in the package's data folder (the build writes that path into the line
# below), and is on the PATH as vordaq-udev-rule, a link to it.
set -euo pipefail
# Byte-wise matching: a letter is an ASCII letter, whatever the user's locale.
export LC_ALL=C
here=$(dirname "$(readlink -f "$0")")
template=$here/../udev/70-vordaq.rules.in
rules_file=etc/udev/rules.d/70-vordaq.rules

# The name the messages give the script: the bare name when that is what
# the PATH finds, so the sudo command suggested below reads as typed.
prog=$0
[ "$(command -v -- "${0##*/}" 2>/dev/null)" = "$0" ] && prog=${0##*/}
synopsis="$prog [--group NAME] [--install [--root DIR]] [VID[,VID...]]"

usage() {
  cat <<EOF
usage: $synopsis
Prints the udev rule that opens the A/D boards with these USB vendor IDs
(hexadecimal, 0x optional, separated by commas; default: VORDAQ_USB_VID) to
the user at the seat, and marks them for the library.
  --group NAME  also give the boards to the group NAME (MODE 0660), for ssh
                sessions and service accounts; plugdev is the usual group
  --install     write the rule to /$rules_file and
                apply it to the boards plugged in (needs root)
  --root DIR    with --install: write under DIR instead of /, and leave udev
                alone unless UDEVADM names the program to run
  -h, --help    print this help
EOF
}
usage_error() {
  echo "$prog: $1" >&2
  echo "usage: $synopsis  (--help tells more)" >&2
  exit 2
}

group="" group_set="" install="" root="" root_set="" ids="" ids_set=""
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help)
      usage
      exit 0
      ;;
    --group | --root)
      [ $# -ge 2 ] || usage_error "$1 needs a value"
      set -- "$1=$2" "${@:3}"
      continue
      ;;
    --group=*)
      [ -z "$group_set" ] || usage_error "--group given twice"
      group=${1#*=} group_set=1
      ;;
    --root=*)
      [ -z "$root_set" ] || usage_error "--root given twice"
      root=${1#*=} root_set=1
      ;;
    --install) install=1 ;;
    --)
      shift
      for arg; do
        [ -z "$ids_set" ] || usage_error "one list of vendor IDs, separated by commas"
        ids=$arg ids_set=1
      done
      break
      ;;
    -*) usage_error "unknown option $1" ;;
    *)
      [ -z "$ids_set" ] || usage_error "one list of vendor IDs, separated by commas"
      ids=$1 ids_set=1
      ;;
  esac
  shift
done
[ -n "$ids_set" ] || ids=${VORDAQ_USB_VID:-}
[ -n "$ids" ] || usage_error "no vendor ID given, and VORDAQ_USB_VID is not set"
[ -z "$root_set" ] || [ -n "$install" ] || usage_error "--root is for --install"
[ -z "$root_set" ] || [ -n "$root" ] || usage_error "--root needs a folder"
# Only a plain group name reaches the rule: nothing else can change what it
# matches or grants.
if [ -n "$group_set" ] && ! [[ "$group" =~ ^[A-Za-z0-9_][A-Za-z0-9_-]{0,31}$ ]]; then
  echo "$prog: \"$group\" is not a group name (up to 32 letters, digits, _ and -, not starting with -)" >&2
  exit 2
fi
if [ ! -r "$template" ]; then
  echo "$prog: cannot read the rule template $template" >&2
  exit 1
fi
body=$(grep -v '^#' "$template")
uaccess='TAG+="uaccess"'
if [[ "$body" != *"$uaccess"* ]]; then
  echo "$prog: the rule template $template has no $uaccess" >&2
  exit 1
fi
access=$uaccess
[ -z "$group_set" ] || access+=", MODE=\"0660\", GROUP=\"$group\""

# The same reading as the library's: IDs separated by commas, blanks allowed
# around each, an optional 0x or 0X; one line only.
if [[ "$ids" == *$'\n'* ]]; then
  echo "$prog: the vendor IDs must be on one line" >&2
  exit 2
fi
rules=()
seen=" "
normalised=()
IFS=',' read -ra items <<<"$ids"
[ "${ids: -1}" = "," ] && items+=("")
for item in "${items[@]}"; do
  id=${item#"${item%%[!$' \t']*}"}
  id=${id%"${id##*[!$' \t']}"}
  id=$(printf '%s' "$id" | tr 'A-FX' 'a-fx')
  id=${id#0x}
  # Only hexadecimal digits reach the rule: nothing else can change what it matches.
  if ! [[ "$id" =~ ^[0-9a-f]{1,4}$ ]]; then
    echo "$prog: \"$item\" is not a hexadecimal vendor ID" >&2
    exit 2
  fi
  printf -v id '%04x' "$((16#$id))"
  # An ID given twice (in another case, with or without 0x, or more leading
  # zeros) gets one rule, where it first appears.
  [[ "$seen" == *" $id "* ]] && continue
  seen+="$id "
  normalised+=("$id")
  rule=${body//@VENDOR_ID@/$id}
  rules+=("${rule//"$uaccess"/"$access"}")
done
text=$(grep '^#' "$template")
[ -z "$group_set" ] || text+=$'\n'"# MODE and GROUP also give the boards to the group $group, in any session."
text+=$'\n'$(printf '%s\n' "${rules[@]}")

if [ -z "$install" ]; then
  printf '%s\n' "$text"
  exit 0
fi

if [ -n "$root_set" ]; then
  if [ ! -d "$root" ]; then
    echo "$prog: --root $root is not a folder" >&2
    exit 1
  fi
  dest=${root%/}/$rules_file
  # A staged root is not the running system's: its udev is not this one.
  udevadm=${UDEVADM:-}
else
  dest=/$rules_file
  udevadm=${UDEVADM:-udevadm}
  # udev ignores a GROUP it cannot resolve, and the rule would give nobody
  # the access it promises.
  if [ -n "$group_set" ] && ! getent group "$group" >/dev/null; then
    as_root=""
    [ "$EUID" = 0 ] || as_root="sudo "
    echo "$prog: there is no group $group on this machine; create it first: ${as_root}groupadd $group" >&2
    exit 1
  fi
  if [ "$EUID" != 0 ]; then
    joined=$(
      IFS=,
      echo "${normalised[*]}"
    )
    command=(sudo "$prog")
    [ -z "$group_set" ] || command+=(--group "$group")
    command+=(--install "$joined")
    # Quoted for the shell only where a word needs it (printf %q would
    # also quote the commas between the IDs).
    suggested=""
    for word in "${command[@]}"; do
      [[ "$word" =~ ^[A-Za-z0-9_./,:=+-]+$ ]] || printf -v word '%q' "$word"
      suggested+=" $word"
    done
    echo "$prog: --install writes $dest, which needs root: run${suggested}" >&2
    exit 1
  fi
fi

# Written beside its place and renamed into it: udev reads the old rule or
# the new one, never half a file (the temporary name does not end in .rules).
dir=${dest%/*}
mkdir -p "$dir" || {
  echo "$prog: cannot create $dir" >&2
  exit 1
}
tmp=$(mktemp "$dir/.70-vordaq.rules.XXXXXX") || {
  echo "$prog: cannot write in $dir" >&2
  exit 1
}
trap 'rm -f "$tmp"' EXIT
if ! printf '%s\n' "$text" >"$tmp" || ! chmod 0644 "$tmp" || ! mv -f "$tmp" "$dest"; then
  echo "$prog: cannot write $dest" >&2
  exit 1
fi
trap - EXIT
printf '%s\n' "$text"
echo "$prog: wrote $dest" >&2

if [ -z "$udevadm" ]; then
  echo "$prog: udev left alone: the rule went under $root, not into this system's udev" >&2
  exit 0
fi
# Without udev (a container, a minimal system) no rule applies, and
# plugging the boards in again cannot help: that is said instead.
if ! command -v -- "$udevadm" >/dev/null 2>&1; then
  echo "$prog: the rule is in $dest, but there is no $udevadm: udev is not installed here (a container?), and without udev no rule applies; install udev (Debian's udev package), or give the boards' device nodes access another way" >&2
  exit 1
fi
# Reloaded, then a change event for every USB device: the rule applies to
# the boards plugged in now, as if they had been plugged in again.
if ! "$udevadm" control --reload || ! "$udevadm" trigger --subsystem-match=usb --action=change; then
  # udevd listens on this socket while it runs.
  if [ ! -S "${UDEV_CONTROL:-/run/udev/control}" ]; then
    echo "$prog: the rule is in $dest, but $udevadm failed: udev is not running here (no ${UDEV_CONTROL:-/run/udev/control}; a container?), and no rule applies until it runs" >&2
  else
    echo "$prog: the rule is in $dest, but $udevadm failed: unplug the boards and plug them in again" >&2
  fi
  exit 1
fi
echo "$prog: udev reloaded its rules and applied them to the USB devices plugged in" >&2
