# Bash completion for rysign: its commands, each command's options, and files and folders as
# their values. Installed as share/bash-completion/completions/rysign.

_rysign() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local commands="keygen sign verify show trust help"
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "$commands --help --version" -- "$cur")
    return 0
  fi
  local options
  case ${COMP_WORDS[1]} in
    keygen | show) options="" ;;
    sign) options="--key" ;;
    verify) options="--trust --pub" ;;
    trust) options="--trust" ;;
    help)
      ((COMP_CWORD == 2)) && mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
      return 0
      ;;
    *) return 0 ;;
  esac
  options+=" --help --version"
  case $prev in
    --trust | -t)
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return 0
      ;;
    --key | -k | --pub | -p) return 0 ;;  # files, by the default completion
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  fi
  return 0
}

complete -o default -F _rysign rysign
