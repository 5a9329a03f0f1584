#!/usr/bin/env bash
# Prints the udev rule for the vendor IDs in VORDAQ_USB_VID (or the first
# argument), one line per distinct ID, from udev/70-vordaq.rules.in. Install it with:
#   scripts/udev-rule.sh 1234 | sudo tee /etc/udev/rules.d/70-vordaq.rules
# Installed, this script sits beside the template in the package's data
# folder (the build writes that path into the line below), and is on the
# PATH as vordaq-udev-rule, a link to it.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
template=$here/../udev/70-vordaq.rules.in

ids=${1:-${VORDAQ_USB_VID:-}}
if [ -z "$ids" ]; then
  echo "usage: $0 VID[,VID...]   (or set VORDAQ_USB_VID)" >&2
  exit 2
fi
if [ ! -r "$template" ]; then
  echo "$0: cannot read the rule template $template" >&2
  exit 1
fi

# The same reading as the library's: IDs separated by commas, blanks allowed
# around each, an optional 0x or 0X; one line only.
if [[ "$ids" == *$'\n'* ]]; then
  echo "$0: the vendor IDs must be on one line" >&2
  exit 2
fi
rules=()
seen=" "
IFS=',' read -ra items <<<"$ids"
[ "${ids: -1}" = "," ] && items+=("")
for item in "${items[@]}"; do
  id=${item#"${item%%[!$' \t']*}"}
  id=${id%"${id##*[!$' \t']}"}
  id=$(printf '%s' "$id" | tr 'A-FX' 'a-fx')
  id=${id#0x}
  # Only hexadecimal digits reach the rule: nothing else can change what it matches.
  if ! [[ "$id" =~ ^[0-9a-f]{1,4}$ ]]; then
    echo "$0: \"$item\" is not a hexadecimal vendor ID" >&2
    exit 2
  fi
  printf -v id '%04x' "$((16#$id))"
  # An ID given twice (in another case, with or without 0x, or more leading
  # zeros) gets one rule, where it first appears.
  [[ "$seen" == *" $id "* ]] && continue
  seen+="$id "
  rules+=("$(grep -v '^#' "$template" | sed "s/@VENDOR_ID@/$id/")")
done
grep '^#' "$template"
printf '%s\n' "${rules[@]}"
