# bash completion for tavrel-cli: its commands, each command's options and their values.
_tavrel_cli() {
  local cur prev words cword
  _init_completion || return

  local command="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      detect | set | ports | help) command=${words[i]}; break ;;
    esac
  done

  case $prev in
    --port)
      mapfile -t COMPREPLY < <(compgen -W "$(printf 'COM%d ' {1..20})" -- "${cur^^}")
      return ;;
    --device)
      [[ -z $cur ]] && cur=/dev/
      _filedir
      return ;;
    --trace)
      _filedir
      return ;;
    --baud)
      mapfile -t COMPREPLY < <(compgen -W "110 300 600 1200 2400 4800 9600 19200 38400" -- "$cur")
      return ;;
    --parity)
      mapfile -t COMPREPLY < <(compgen -W "none odd even" -- "$cur")
      return ;;
    --stop)
      mapfile -t COMPREPLY < <(compgen -W "1 2" -- "$cur")
      return ;;
    --data)
      mapfile -t COMPREPLY < <(compgen -W "8" -- "$cur")
      return ;;
  esac

  local options
  case $command in
    "") options="detect set ports help --help --version" ;;
    help) options="detect set ports" ;;
    detect) options="--port --device --json --quiet --trace --help" ;;
    set) options="--port --device --baud --parity --stop --data --json --quiet --trace --help" ;;
    ports) options="--json --help" ;;
  esac
  mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
} &&
  complete -F _tavrel_cli tavrel-cli
