#!/bin/sh
# The command-line client with VORDAQ_SIM_STATE: a phase set by one run is
# the phase the next run reads; without the setting each run starts fresh.
set -eu
cli=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset VORDAQ_SIM_BOARDS
export VORDAQ_BACKEND=sim VORDAQ_SIM_STATE="$tmp/state"

expect() { # WHAT LINE: status --decode shows LINE
    out=$("$cli" status --decode)
    if ! printf '%s\n' "$out" | grep -qx "$2"; then
        printf 'FAIL: %s: no line "%s" in:\n%s\n' "$1" "$2" "$out" >&2
        exit 1
    fi
}

"$cli" phase 150
expect "the phase of the run before" "phase: 150"
"$cli" on
expect "PYX_ELM of the run before" "pyx_elm_on: 1"
expect "the phase two runs before" "phase: 150"
unset VORDAQ_SIM_STATE
expect "without the setting" "phase: 0"
echo "ok"
