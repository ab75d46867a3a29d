#!/usr/bin/env bash
# The bash completion of tessera offers what tessera --help lists.
set -u
completion="$1" tessera="$2"
# shellcheck disable=SC1090
source "$completion"
failed=0
complete_words() {  # complete_words WORD...: the completions of the last word
  COMP_WORDS=(tessera "$@"); COMP_CWORD=$#; COMPREPLY=()
  _tessera
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}
expect() {  # expect WANT WORD...
  local want="$1"; shift
  local got; got="$(complete_words "$@")"
  [ "$got" = "$want" ] || { echo "FAIL completing '$*': '$got', wanted '$want'"; failed=1; }
}
expect "pull push " pu
expect "set verify " passcode ""
expect "arb debug file sysinfo " pull x --kind ""
expect "--raw --record --replay --replay-timing " time --r
expect "A B C " --emulate=
# After an option's value, the subcommands again.
for option in "--emulator-state DIR" "--record FILE" "--device /dev/video0" "--replay FILE"; do
  # shellcheck disable=SC2086
  expect "debug-logs demo " $option de
done
expect "--name " pull --kind arb --n
expect "--count " sim-status --co
expect "--listen " serve --l
# Every subcommand and global option of --help is offered.
subs=$("$tessera" --help | awk '/^Subcommands:/{on=1; next} /^[A-Z]/{on=0} on && NF {print $1}' | sort | tr '\n' ' ')
expect "$subs" ""
for opt in $("$tessera" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  case " $(complete_words "$opt") " in
    *" $opt "*) ;;
    *) echo "FAIL global option $opt not offered"; failed=1 ;;
  esac
done
[ $failed = 0 ] && echo "completion offers what --help lists"
exit $failed
