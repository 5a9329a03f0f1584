# fish completion for vordaq, the command-line client of the VORDAQ A/D board.
# The commands and options are those of "vordaq COMMAND --help";
# tests/cli/test_cli.py checks that they stay the same.

# The indices of the boards present, as "vordaq list --format csv" gives them;
# 0 to 7 when no board answers (no library, no access, no board).
function __vordaq_devices
    set -l program (commandline -opc)[1]
    set -l indices ($program list --format csv 2>/dev/null </dev/null | string match -r '^[0-7](?=,)')
    if test (count $indices) -eq 0
        set indices 0 1 2 3 4 5 6 7
    end
    printf '%s\n' $indices
end

# read and stats take several boards, separated by commas, each once: after
# the indices typed so far, the indices present that are not among them.
function __vordaq_device_list
    # Quoted: string reads its standard input (the terminal) when given no argument.
    set -l token (commandline -t)
    set -l typed (string match -r -- '^.*,' "$token")
    set -l given (string replace -r -- '^-[^=]*=' '' "$typed" | string split -n ,)
    for index in (__vordaq_devices)
        contains -- $index $given; or printf '%s%s\n' "$typed" $index
    end
end

set -l commands list on off phase freqcal status read stats config cal test calibrate
set -l in_command "__fish_seen_subcommand_from $commands"
complete -c vordaq -f

complete -c vordaq -n "not $in_command" -s h -l help -d 'print the help and exit'
complete -c vordaq -n "not $in_command" -s V -l version -d 'print the version and exit'
complete -c vordaq -n "not $in_command" -a list -d 'list the boards present'
complete -c vordaq -n "not $in_command" -a on -d 'switch PYX_ELM on (W-ON)'
complete -c vordaq -n "not $in_command" -a off -d 'switch PYX_ELM off (W-OFF)'
complete -c vordaq -n "not $in_command" -a phase -d 'set the phase adjustment (W-PHASE)'
complete -c vordaq -n "not $in_command" -a freqcal -d 'frequency calibration: W-ON, then R-CAL'
complete -c vordaq -n "not $in_command" -a status -d 'print the 16 status bytes (R-STATUS)'
complete -c vordaq -n "not $in_command" -a read -d 'A/D snapshots of all 16 channels (R-AD)'
complete -c vordaq -n "not $in_command" -a stats -d 'statistics of each channel over a run'
complete -c vordaq -n "not $in_command" -a config -d 'load an A/D configuration block'
complete -c vordaq -n "not $in_command" -a cal -d 'select the A/D calibration'
complete -c vordaq -n "not $in_command" -a test -d 'run a test plan (TOML) and report'
complete -c vordaq -n "not $in_command" -a calibrate -d 'two-point calibration: writes a calibration file'

complete -c vordaq -n "$in_command" -s h -l help -d 'print the help of the command and exit'
complete -c vordaq -n "$in_command; and not __fish_seen_subcommand_from read stats" -l device -x \
    -a '(__vordaq_devices)' -d 'device index 0 to 7'
# read and stats take several boards, separated by commas.
complete -c vordaq -n '__fish_seen_subcommand_from read stats' -l device -x \
    -a '(__vordaq_device_list)' -d 'device indices 0 to 7 (0,2,5)'
complete -c vordaq -n '__fish_seen_subcommand_from list freqcal status' -l format -x \
    -a 'text csv json' -d 'output format'
complete -c vordaq -n '__fish_seen_subcommand_from read stats' -l format -x \
    -a 'text csv json influx' -d 'output format'
complete -c vordaq -n '__fish_seen_subcommand_from on off phase freqcal status read stats config cal test calibrate' \
    -l allow-incompatible -d 'also address a board the tool does not work with'
complete -c vordaq -n '__fish_seen_subcommand_from status' -l decode -d 'also name the fields'
complete -c vordaq -n '__fish_seen_subcommand_from read' -l count -x -d 'snapshots to take; 0: no limit'
complete -c vordaq -n '__fish_seen_subcommand_from stats' -l count -x -d 'snapshots to take (default 1000)'
complete -c vordaq -n '__fish_seen_subcommand_from read stats' -l interval -x -d 'milliseconds from one snapshot to the next'
complete -c vordaq -n '__fish_seen_subcommand_from read stats' -l rate -x -d 'snapshots per second'
complete -c vordaq -n '__fish_seen_subcommand_from read stats' -l duration -x -d 'how long the run lasts (90s, 1.5min)'
complete -c vordaq -n '__fish_seen_subcommand_from read stats' -s o -l output -r -F -d 'write the data to FILE'
complete -c vordaq -n '__fish_seen_subcommand_from read stats' -l meta -d 'write what produced the data before it'
complete -c vordaq -n '__fish_seen_subcommand_from read' -l trigger -x -d 'keep the snapshots from a level crossing (CHANNEL:EDGE:VOLTS[:HYSTERESIS], 0:rising:1.5)'
complete -c vordaq -n '__fish_seen_subcommand_from read' -l pre -x -d 'snapshots kept from before the trigger'
complete -c vordaq -n '__fish_seen_subcommand_from read' -l repeat -x -d 'captures to take; 0: no limit'
complete -c vordaq -n '__fish_seen_subcommand_from read' -l trigger-timeout -x -d 'end with exit 4 when no trigger came within the time'
complete -c vordaq -n '__fish_seen_subcommand_from read' -l trigger-device -x -a '0 1 2 3 4 5 6 7' -d 'the board whose channel triggers'
complete -c vordaq -n '__fish_seen_subcommand_from read stats' -l label -x -d 'a name for the board or station'
complete -c vordaq -n '__fish_seen_subcommand_from read stats' -l measurement -x -d 'the measurement of influx lines'
complete -c vordaq -n '__fish_seen_subcommand_from stats' -l every -x -d 'write the statistics of each window of time (1s)'
complete -c vordaq -n '__fish_seen_subcommand_from read stats' -l publish -x -d 'also publish each line to an MQTT broker (mqtt://HOST/TOPIC)'
complete -c vordaq -n '__fish_seen_subcommand_from read stats' -l cafile -r -F -d 'the CA certificate the broker'\''s is checked against'
complete -c vordaq -n '__fish_seen_subcommand_from read stats' -l qos -x -a '0 1' -d 'the MQTT quality of service'
complete -c vordaq -n '__fish_seen_subcommand_from read stats' -l queue -x -d 'messages kept while the broker does not take them'
complete -c vordaq -n '__fish_seen_subcommand_from read stats' -l flush-timeout -x -d 'how long the end waits for the broker'
complete -c vordaq -n '__fish_seen_subcommand_from config' -l block -x -d 'the 21 bytes in hexadecimal'
complete -c vordaq -n '__fish_seen_subcommand_from cal' -F -a ':AUTO: :NONE:' -d 'calibration source'
complete -c vordaq -n '__fish_seen_subcommand_from test' -F -d 'test plan (TOML)'
complete -c vordaq -n '__fish_seen_subcommand_from test' -l yes -d 'show each prompt without waiting for Enter'
complete -c vordaq -n '__fish_seen_subcommand_from test' -l junit -r -F -d 'also write the results as JUnit XML'
complete -c vordaq -n '__fish_seen_subcommand_from test' -l report -r -F -d 'also write the results as JSON'
complete -c vordaq -n '__fish_seen_subcommand_from test' -l label -x -d 'the board'\''s label, in every report'
complete -c vordaq -n '__fish_seen_subcommand_from calibrate' -l low -x -d 'the low input on every channel, in volts'
complete -c vordaq -n '__fish_seen_subcommand_from calibrate' -l high -x -d 'the high input on every channel, in volts'
complete -c vordaq -n '__fish_seen_subcommand_from calibrate' -s o -l output -r -F -d 'the calibration file to write'
complete -c vordaq -n '__fish_seen_subcommand_from calibrate' -l count -x -d 'snapshots to take of each input (default 2000)'
complete -c vordaq -n '__fish_seen_subcommand_from calibrate' -l before-low -x -a '(__fish_complete_command)' -d 'a command that sets up the low input'
complete -c vordaq -n '__fish_seen_subcommand_from calibrate' -l before-high -x -a '(__fish_complete_command)' -d 'a command that sets up the high input'
complete -c vordaq -n '__fish_seen_subcommand_from calibrate' -l yes -d 'measure each input without asking for it'
complete -c vordaq -n '__fish_seen_subcommand_from calibrate' -l force -d 'replace the file if it exists'
