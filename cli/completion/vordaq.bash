# bash completion for vordaq, the command-line client of the VORDAQ A/D board.
# The commands and options are those of "vordaq COMMAND --help";
# tests/cli/test_cli.py checks that they stay the same.

# The indices of the boards present, as "vordaq list --format csv" gives them;
# 0 to 7 when no board answers (no library, no access, no board).
_vordaq_devices()
{
    local program=$1 indices
    indices=$("$program" list --format csv 2>/dev/null </dev/null |
        awk -F, 'NR > 1 && $1 ~ /^[0-7]$/ { print $1 }')
    [[ -n $indices ]] || indices="0 1 2 3 4 5 6 7"
    printf '%s\n' $indices
}

_vordaq()
{
    local cur prev words cword split
    # Colons stay in the word, for :AUTO: and :NONE:.
    _init_completion -s -n : || return

    local commands="list on off phase freqcal status read stats config cal test calibrate"
    local command="" i
    for ((i = 1; i < cword; i++)); do
        if [[ " $commands " == *" ${words[i]} "* ]]; then
            command=${words[i]}
            break
        fi
    done

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "-h --help -V --version" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    # The value of the option before the word.
    case $prev in
        --device)
            local devices
            devices=$(_vordaq_devices "$1")
            if [[ ($command == read || $command == stats) && $cur == *,* ]]; then
                # read and stats take several boards, separated by commas, each once.
                local head=${cur%,*} index rest=""
                for index in $devices; do
                    [[ ,$head, == *",$index,"* ]] || rest+=" $index"
                done
                COMPREPLY=($(compgen -P "$head," -W "$rest" -- "${cur##*,}"))
            else
                COMPREPLY=($(compgen -W "$devices" -- "$cur"))
            fi
            return
            ;;
        --format)
            if [[ $command == read || $command == stats ]]; then
                COMPREPLY=($(compgen -W "text csv json influx" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "text csv json" -- "$cur"))
            fi
            return
            ;;
        --qos)
            COMPREPLY=($(compgen -W "0 1" -- "$cur"))
            return
            ;;
        -o | --output | --junit | --report | --cafile)
            _filedir
            return
            ;;
        --count | --interval | --rate | --duration | --block | --low | --high | --before-low | \
            --before-high | --label | --measurement | --every | --publish | --queue | --flush-timeout | \
            --trigger | --pre | --repeat | --trigger-timeout)
            return
            ;;
        --trigger-device)
            COMPREPLY=($(compgen -W "$(seq 0 7)" -- "$cur"))
            return
            ;;
    esac
    $split && return

    local options="-h --help --device"
    case $command in
        list) options+=" --format" ;;
        on | off | phase | config | cal) options+=" --allow-incompatible" ;;
        freqcal) options+=" --format --allow-incompatible" ;;
        status) options+=" --format --allow-incompatible --decode" ;;
        read | stats)
            options+=" --format --allow-incompatible --count --interval --rate --duration"
            options+=" -o --output --meta --label --measurement"
            options+=" --publish --cafile --qos --queue --flush-timeout"
            [[ $command == stats ]] && options+=" --every"
            [[ $command == read ]] && options+=" --trigger --pre --repeat --trigger-timeout --trigger-device"
            ;;
        calibrate)
            options+=" --allow-incompatible --low --high -o --output --count --before-low"
            options+=" --before-high --yes --force"
            ;;
        test) options+=" --allow-incompatible --yes --junit --report --label" ;;
    esac
    case $command in
        config) options+=" --block" ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ $command == cal ]]; then
        # The calibration source: a file, :AUTO: or :NONE:.
        _filedir
        COMPREPLY+=($(compgen -W ":AUTO: :NONE:" -- "$cur"))
        __ltrim_colon_completions "$cur"
    elif [[ $command == test ]]; then
        # The plan: a TOML file.
        _filedir toml
    fi
} &&
    complete -F _vordaq vordaq
