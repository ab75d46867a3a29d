#!/usr/bin/env bash
# The DLL's calls on its way to the camera stay as they were: every
# subcommand of tessera.exe, and every fault the Windows suites inject into
# the virtual camera (the faulted sessions of tests/win/test_wine_record.cpp),
# recorded through tessera.exe's tap (it sees every COM call the DLL makes)
# and compared with the recordings committed in sessions/, which this DLL
# made before its system calls were put behind the platform port. Only the
# times may differ. Each run's exit status, standard output and the DLL's own
# lines (--verbose) are compared too (NAME.out).
# Usage: test_dll_sessions.sh WINE_RUN TESSERA_EXE WINE_RECORD_SUITE [--update]
# (WINEPREFIX: the test's own prefix); --update writes sessions/ anew.
set -u
winerun="$1"; exe="$2"; suite="$3"; update="${4:-}"
here="$(cd "$(dirname "$0")" && pwd)"
fixtures="$here/sessions"
work="$(mktemp -d)"
# Only this shell removes it: a background job signalled before it has started its program is
# still a copy of this shell, and would run this trap too.
trap '[ "$BASHPID" = "$$" ] && rm -rf "$work"' EXIT
cd "$work"
passed=0; failed=0
ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAIL $*"; }
win() { "$winerun" "$exe" "$@"; }
mkdir now
# Inputs that are the same every run.
python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7) & 255 for i in range(1500)))' >image.bin
printf 'status,percent\n1,50\n' >backendsimfile.txt

# run NAME STDIN ARGS...: one subcommand recorded against the emulated camera
# (of the model MODEL names, else A). Of standard error, only the DLL's lines.
run() {
  local name="$1" input="$2"; shift 2
  printf '%s' "$input" | win --record "now/$name.json" --emulate "${MODEL:-A}" --verbose "$@" >out 2>err
  local rc=$?
  { echo "exit $rc"; tr -d '\r' <out; echo "--- the library's lines"; tr -d '\r' <err | grep '^  | '; } \
    >"now/$name.out"
}
# The subcommands, as the recording rows list them; then the runs only this
# test makes: a pull of a file the camera keeps, and the other models.
. "$here/../recording/replay_rows.sh"
each_subcommand run
mkdir st && win --emulate --emulator-state st push image.bin >/dev/null 2>&1
run pull-arb "" --emulator-state st pull pulled.bin --kind arb --name image.bin
MODEL=B run model-b "" model
MODEL=C run status-c "" status

# The faulted sessions, each with the result its call gave.
mkdir faulted
TESSERA_FAULTED_OUT="Z:$work/faulted" TESSERA_DLL="$(dirname "$exe")/TesseraBackEndDLL.dll" \
  TESSERA_CAMERA="$(dirname "$exe")/TesseraVirtualCamera.dll" "$winerun" "$suite" --gtest_brief=1 \
  --gtest_filter='*FaultedSessions*' >suite.out 2>&1 && ok || { bad "the Wine recording suite"; cat suite.out; }
for rec in faulted/*.json; do
  [ -f "$rec" ] || continue
  name="faulted-$(basename "$rec" .json)"
  cp "$rec" "now/$name.json"
  { printf 'result '; tr -d '\r' <"${rec%.json}.run"; } >"now/$name.out"
done

if [ "$update" = "--update" ]; then
  rm -rf "$fixtures" && cp -r now "$fixtures"
  echo "wrote $(ls "$fixtures" | wc -l) files into $fixtures"
  exit 0
fi
for want in "$fixtures"/*.json; do
  name="$(basename "$want" .json)"
  if [ ! -f "now/$name.json" ]; then bad "$name: not recorded now"; continue; fi
  python3 "$here/same_sessions.py" "$want" "now/$name.json" >cmp.out 2>&1 && ok ||
    { bad "$name: the DLL's session differs"; cat cmp.out; }
  cmp -s "$fixtures/$name.out" "now/$name.out" && ok ||
    { bad "$name: the run differs"; diff "$fixtures/$name.out" "now/$name.out"; }
done
for got in now/*.json; do
  [ -f "$fixtures/$(basename "$got")" ] || bad "$(basename "$got"): no recording of it before"
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
