# bash completion for vizburn. A test checks its lists against
# 'vizburn COMMAND --help'.
# The words of a blank-separated list that start with $2, one a line.
_vizburn_words() {
  local IFS=$' \t\n'
  compgen -W "$1" -- "$2"
}

_vizburn() {
  local cur prev cmd
  # One candidate a line, so that names with spaces stay whole.
  local IFS=$'\n'
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="write size erase verify watch drives disc speeds eject load"
  if [ "$COMP_CWORD" -eq 1 ]; then
    COMPREPLY=($(_vizburn_words "$commands --help --version" "$cur"))
    return
  fi
  cmd=${COMP_WORDS[1]}
  case $prev in
    --iso)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    --drive|-d)
      # The writers' indexes and device paths (virtual:N among them) as
      # vizburn lists them, and the machine's drive devices.
      local listed devices
      listed=$(vizburn drives --json 2>/dev/null |
               sed -n 's/.*"index": \([0-9][0-9]*\).*/\1/p; s/.*"device": "\(.*\)".*/\1/p')
      devices=$(compgen -G '/dev/sr*')
      COMPREPLY=($(_vizburn_words "$listed $devices" "$cur"))
      return ;;
    --speed)
      COMPREPLY=($(_vizburn_words "max" "$cur"))
      return ;;
    --volume)
      return ;;
  esac
  local options
  case $cmd in
    write) options="--iso --drive -d --test --volume --speed --verify --force --no-reserve-track --no-eject --keep-partial --strict --no-follow-links --quiet -q --trace --json --help -h" ;;
    size) options="--strict --no-follow-links --trace --json --help -h" ;;
    erase) options="--drive -d --force --no-eject --quiet -q --trace --json --help -h" ;;
    verify) options="--drive -d --no-follow-links --quiet -q --trace --json --help -h" ;;
    watch|eject|load) options="--drive -d --trace --help -h" ;;
    drives) options="--all -a --trace --json --help -h" ;;
    disc|speeds) options="--drive -d --trace --json --help -h" ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(_vizburn_words "$options" "$cur"))
  else
    case $cmd in
      write|size|verify) COMPREPLY=($(compgen -f -- "$cur")) ;;
    esac
  fi
}
complete -o filenames -F _vizburn vizburn
