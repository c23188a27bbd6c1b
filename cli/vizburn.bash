# bash completion for vizburn. A test checks its lists against
# 'vizburn COMMAND --help'.
# The words of a blank-separated list that start with $2, one a line.
_vizburn_words() {
  local IFS=$' \t\n'
  compgen -W "$1" -- "$2"
}

# The word under the cursor with the colons put back that bash splits words
# at ("virtual" ":" "0" is virtual:0): its first index, then the word.
_vizburn_joined() {
  local i=$COMP_CWORD word=${COMP_WORDS[COMP_CWORD]}
  while [ "$i" -gt 1 ] && { [ "${COMP_WORDS[i-1]}" = ":" ] || [ "${COMP_WORDS[i]}" = ":" ]; }; do
    i=$((i - 1))
    word=${COMP_WORDS[i]}$word
  done
  printf '%s\n%s\n' "$i" "$word"
}

# The drive the command line names, with a virtual:N put back together.
_vizburn_named_drive() {
  local i drive=""
  for ((i = 2; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --drive|-d)
        drive=${COMP_WORDS[i+1]}
        if [ "${COMP_WORDS[i+2]}" = ":" ]; then drive=$drive:${COMP_WORDS[i+3]}; fi ;;
    esac
  done
  printf '%s' "$drive"
}

# The writers' indexes and device paths (virtual:N among them) as vizburn
# lists them, and the machine's drive devices.
_vizburn_drives() {
  vizburn drives --json 2>/dev/null |
    sed -n 's/.*"index": \([0-9][0-9]*\).*/\1/p; s/.*"device": "\(.*\)".*/\1/p'
  compgen -G '/dev/sr*'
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
  # --drive virtual:<TAB>: bash hands the part after the colon alone.
  local joined start word
  joined=$(_vizburn_joined)
  start=${joined%%$'\n'*}
  word=${joined#*$'\n'}
  if [[ $word == *:* ]] && [ "$start" -gt 1 ]; then
    case ${COMP_WORDS[start-1]} in
      --drive|-d)
        local prefix=${word%"${word##*:}"} candidate
        COMPREPLY=()
        for candidate in $(_vizburn_words "$(_vizburn_drives)" "$word"); do
          COMPREPLY+=("${candidate#"$prefix"}")
        done
        return ;;
    esac
  fi
  case $prev in
    --iso)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    --drive|-d)
      COMPREPLY=($(_vizburn_words "$(_vizburn_drives)" "$cur"))
      return ;;
    --speed)
      # The factors the named drive offers for its disc.
      local drive factors=""
      drive=$(_vizburn_named_drive)
      if [ -n "$drive" ]; then
        factors=$(vizburn speeds --drive "$drive" --json 2>/dev/null |
                  sed -n 's/.*"factor": \([0-9][0-9]*\).*/\1x/p')
      fi
      COMPREPLY=($(_vizburn_words "max $factors" "$cur"))
      return ;;
    --volume|--exclude)
      return ;;
    --checksum)
      COMPREPLY=($(_vizburn_words "sha256 md5" "$cur"))
      return ;;
    --progress)
      COMPREPLY=($(_vizburn_words "text json" "$cur"))
      return ;;
  esac
  local options
  case $cmd in
    write) options="--iso --drive -d --buffer --test --volume --speed --verify --force --no-reserve-track --no-eject --keep-partial --strict --no-follow-links --dry-run --checksum --exclude --quiet -q --progress --trace --json --help -h" ;;
    size) options="--strict --no-follow-links --exclude --list --drive -d --trace --json --help -h" ;;
    erase) options="--drive -d --force --no-eject --quiet -q --progress --trace --json --help -h" ;;
    verify) options="--drive -d --volume --checksum --no-follow-links --quiet -q --trace --json --help -h" ;;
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
