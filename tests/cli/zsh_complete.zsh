#!/usr/bin/zsh -f
# zsh_complete.zsh COMPLETION_DIR LINE: types LINE and a TAB into an
# interactive zsh (no start-up files, compinit with COMPLETION_DIR first in
# fpath) on a pseudo-terminal, and prints each candidate the completion
# offers, one a line. The zsh on the terminal ends after that one completion.
zmodload zsh/zpty || exit 3
local dir=$1 typed=$2 line
integer marks=0
zpty vz zsh -f -i || exit 3
zpty -w vz "PROMPT= RPROMPT= PS2=; unsetopt beep; fpath=(${(q)dir} \$fpath)"
zpty -w vz 'autoload -Uz compinit && compinit -u -D && bindkey "^I" complete-word'
# Each match the completion functions add is printed between two marker
# lines; a compadd that only collects matches (-O, -A, -D) is left alone.
zpty -w vz 'compadd() { if [[ ${@[1,(i)(-|--)]} == *-[OAD]* ]]; then builtin compadd "$@"; return; fi; local -a hits; builtin compadd -A hits "$@"; local h; for h in $hits; print -r -- "VZMATCH:$h"; builtin compadd "$@"; }'
# The markers are typed split by '' so that the echo of what is typed never reads as one.
zpty -w vz "vz-mark() { print -r -- VZ''MARK }; compprefuncs=(vz-mark); comppostfuncs=(vz-mark exit)"
zpty -w vz "print -r -- VZ''READY"
while zpty -r vz line; do
  [[ $line == VZREADY$'\r'* ]] && break
done
zpty -w -n vz "$typed"$'\t'
while zpty -r vz line; do
  line=${line%$'\n'}
  line=${line%$'\r'}
  if [[ $line == *VZMARK* ]]; then
    (( ++marks == 2 )) && break
  elif [[ $line == *VZMATCH:* ]]; then
    print -r -- ${line#*VZMATCH:}
  fi
done
zpty -d vz
(( marks == 2 )) || exit 4
