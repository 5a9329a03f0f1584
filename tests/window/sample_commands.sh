# shellcheck shell=bash
# Sourced by the tests that drive the tool's commands in a real window (it
# sources x_session.sh for them): the simulated board they run on, the tool's
# log read back through the clipboard, and the lines their sequence of
# commands must leave in it.
#   read_log WID X Y FILE     the log's text in FILE, clicked at X,Y to copy it
#   check_log PREFIX FILE     the checks; the status line's 16 words in s

# shellcheck source=x_session.sh
. "${BASH_SOURCE[0]%/*}/x_session.sh"

# One simulated board, calibrations quick enough for a test.
export VORDAQ_BACKEND=sim VORDAQ_SIM_CAL_MS=100 VORDAQ_SIM_AUTOCAL_MS=100
unset VORDAQ_SIM_BOARDS VORDAQ_SIM_CAL_FAULT

# Selects all of the log and copies it until the last command's line is in,
# as the commands answer some time after their keys or clicks.
read_log() {
  local wid=$1 x=$2 y=$3 file=$4 log="" _
  for _ in $(seq 1 40); do
    xdotool mousemove --window "$wid" "$x" "$y" click 1
    xdotool key ctrl+a ctrl+c
    log=$(timeout 5 xclip -o -selection clipboard 2>/dev/null || true)
    [ "$(tail -n 1 <<<"$log")" = "Disabled" ] && [ "$(wc -l <<<"$log")" -ge 17 ] && break
    sleep 0.25
  done
  printf '%s\n' "$log" >"$file"
}

# The lines after the 11 the tool starts with, for: the configuration, the
# calibration set to :AUTO:, PYX_ELM on, the frequency calibration, Phase +++,
# an A/D snapshot, the status dump and PYX_ELM off. PREFIX starts every
# failure's message.
check_log() {
  local prefix=$1 log new status
  log=$(<"$2")
  new=$(tail -n +12 <<<"$log")
  [ "$(head -n 2 <<<"$new")" = $'Disabled\nCalibrated' ] || fail "${prefix}calibration lines: $new"
  grep -Eq '^Calibration Results: 01 00 01 2[BCD] $' <<<"$new" ||
    fail "${prefix}no calibration result: $new"
  grep -qx 'Phase adjust set to 100%' <<<"$new" || fail "${prefix}no phase line: $new"
  status=$(grep -E '^([0-9A-F]{2} ){16}$' <<<"$new") || fail "${prefix}no status line: $new"
  read -ra s <<<"$status"
  [ "${s[0]}" = 01 ] || fail "${prefix}PYX_ELM not on in the status: $status"
  # The configuration (from button 1) and the calibration reached the board.
  [ "${s[11]} ${s[12]} ${s[13]}" = "01 01 05" ] ||
    fail "${prefix}configuration and calibration: $status"
  [ "$(tail -n 1 <<<"$new")" = "Disabled" ] || fail "${prefix}last line: $new"
}
