# Bash completion for rytrace: its commands, each command's options and their values, the names
# of the running sessions (from `rytrace list`) for stop and update, and the command to run and
# its files for run. Installed as share/bash-completion/completions/rytrace.

# The names of the running sessions: the first column of `rytrace list`, below its header.
_rytrace_sessions() {
  "$1" list 2>/dev/null | {
    read -r _ || return 0
    while read -r name _; do printf '%s\n' "$name"; done
  }
}

_rytrace() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local tool=${COMP_WORDS[0]}
  local commands="run start stop update list format export catalogue help"
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "$commands --help --version" -- "$cur")
    return 0
  fi
  local command=${COMP_WORDS[1]}
  local show="--component --pid --json --summary --color --colour --time --catalogue"
  local session="--level --flags --output --force"
  local options
  case $command in
    run | start) options="$session $show" ;;
    stop) options="" ;;
    update) options="--level --flags" ;;
    list) options="--json" ;;
    format) options="--follow --level $show" ;;
    export) options="--chrome --ctf --force --catalogue" ;;
    catalogue) options="--catalogue" ;;
    help)
      ((COMP_CWORD == 2)) && mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
      return 0
      ;;
    *) return 0 ;;
  esac
  options+=" --help --version"

  # run: the options end at the command to run, or at "--"; what follows is the command's.
  if [[ $command == run ]]; then
    local i word
    for ((i = 2; i < COMP_CWORD; i++)); do
      word=${COMP_WORDS[i]}
      case $word in
        --) ;;
        --level | -l | --flags | --output | -o | --component | -c | --pid | -p | --color | \
          --colour | --time | --catalogue)
          ((i++))
          continue
          ;;
        -*) continue ;;
      esac
      # The command to run starts at i (after "--", the word after it).
      [[ $word == -- ]] && ((i++))
      if ((i == COMP_CWORD)); then
        mapfile -t COMPREPLY < <(compgen -c -- "$cur" | sort -u)
      fi
      return 0  # its arguments: files, by the default completion
    done
  fi

  case $prev in
    --level | -l)
      mapfile -t COMPREPLY < <(compgen -W "1 2 3 4 5" -- "$cur")
      return 0
      ;;
    --color | --colour)
      mapfile -t COMPREPLY < <(compgen -W "auto always never" -- "$cur")
      return 0
      ;;
    --time)
      mapfile -t COMPREPLY < <(compgen -W "local utc relative" -- "$cur")
      return 0
      ;;
    --flags | --pid | -p | --component | -c) return 0 ;;
    --output | -o | --catalogue | --chrome | --ctf) return 0 ;;  # files, by the default
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return 0
  fi
  case $command in
    stop | update)
      mapfile -t COMPREPLY < <(compgen -W "$(_rytrace_sessions "$tool")" -- "$cur")
      ;;
    run) mapfile -t COMPREPLY < <(compgen -c -- "$cur" | sort -u) ;;  # the command to run
  esac
  return 0
}

complete -o default -F _rytrace rytrace
