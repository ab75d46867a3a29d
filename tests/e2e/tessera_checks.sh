# The checks that the tests of tessera as a program share, sourced by each:
# the program run on Linux or, as tessera.exe, under Wine; a scratch folder
# with a state folder and a 5000-byte image in it; pass and fail counted, and
# `finish` to say the counts and end with the verdict.
# Arguments: TESSERA                        (Linux)
#            TESSERA_EXE WINE_RUN RECORDINGS  (Windows; WINEPREFIX: the test's own prefix)
set -u
tessera="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
if [ $# -ge 3 ]; then
  target=windows winerun="$2" recordings="$3"
  t() { "$winerun" "$tessera" "$@"; }
else
  target=linux
  t() { "$tessera" "$@"; }
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
# Only this shell removes it: a background job signalled before it has started its program is
# still a copy of this shell, and would run this trap too.
trap '[ "$BASHPID" = "$$" ] && rm -rf "$work"' EXIT
state="$work/state"; mkdir "$state"
head -c 5000 /dev/urandom >"$work/image.bin"
passed=0; failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL $*"; }
finish() { echo "$passed passed, $failed failed"; [ "$failed" = 0 ]; }
check() {  # check NAME EXPECTED_STATUS COMMAND...
  local name="$1" want="$2"; shift 2
  "$@" >"$work/out" 2>"$work/err" </dev/null
  local got=$?
  if [ "$got" = "$want" ]; then pass; else fail "$name: status $got, wanted $want"; cat "$work/out" "$work/err"; fi
}
check_in() {  # check_in NAME EXPECTED_STATUS INPUT COMMAND...: the same, INPUT (a printf format) on standard input
  local name="$1" want="$2" input="$3"; shift 3
  # shellcheck disable=SC2059
  printf "$input" | "$@" >"$work/out" 2>"$work/err"
  local got=$?
  if [ "$got" = "$want" ]; then pass; else fail "$name: status $got, wanted $want"; cat "$work/out" "$work/err"; fi
}
expect_in() {  # expect_in NAME TEXT FILE
  if grep -qF -- "$2" "$3"; then pass; else fail "$1: '$2' not in output:"; cat "$3"; fi
}
expect_not_in() {  # expect_not_in NAME TEXT FILE
  if grep -qF -- "$2" "$3"; then fail "$1: '$2' in output:"; cat "$3"; else pass; fi
}
json() {  # json NAME [KEY=VALUE...]: the last output is JSON objects, one a line, holding these
  local name="$1"; shift
  if python3 "$here/json_lines.py" "$@" <"$work/out" >"$work/json" 2>&1; then pass; else
    fail "$name: $(cat "$work/json")"; fi
}
no_temp_beside() {  # no_temp_beside NAME DIR
  if ls -A "$2" | grep -q '\.tessera-'; then fail "$1: temporary file left in $2"; ls -A "$2"; else pass; fi
}
pushed() {  # pushed: the state folder's camera holds the image as image.bin
  check "push the image into the state folder" 0 t --emulate --emulator-state "$state" push "$work/image.bin"
}
# The virtual cameras registered in the prefix (Windows).
key='HKLM\Software\Classes\CLSID\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\Instance'
cameras() { "${winerun:-wine}" reg query "$key" /s 2>/dev/null | grep -ci 'vid_3a7e'; }
