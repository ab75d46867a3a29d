#!/usr/bin/env bash
# tessera.exe under Wine, with the virtual camera it registers for each
# --emulate run: exit codes, a push and pull across two runs with a state
# folder, pass codes from standard input, the demo, list, and that every run
# took its camera out of the registry again, also when interrupted; --replay
# of a committed recording, its deviation and a file it cannot use.
# Usage: test_tessera_exe.sh WINE_RUN TESSERA_EXE RECORDINGS (WINEPREFIX: the test's own prefix)
set -u
winerun="$1"; exe="$2"; recordings="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
state="$work/state"; mkdir "$state"
passed=0; failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL $*"; }
t() { "$winerun" "$exe" "$@"; }
check() {  # check NAME EXPECTED_STATUS ARGS...
  local name="$1" want="$2"; shift 2
  t "$@" >"$work/out" 2>"$work/err" </dev/null
  local got=$?
  if [ "$got" = "$want" ]; then pass; else fail "$name: status $got, wanted $want"; cat "$work/out" "$work/err"; fi
}
check_in() {  # check_in NAME EXPECTED_STATUS INPUT ARGS...
  local name="$1" want="$2" input="$3"; shift 3
  printf '%s\n' "$input" | t "$@" >"$work/out" 2>"$work/err"
  local got=$?
  if [ "$got" = "$want" ]; then pass; else fail "$name: status $got, wanted $want"; cat "$work/out" "$work/err"; fi
}
expect_in() {  # expect_in NAME TEXT FILE
  if grep -qF -- "$2" "$3"; then pass; else fail "$1: '$2' not in output:"; cat "$3"; fi
}
key='HKLM\Software\Classes\CLSID\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\Instance'
cameras() { WINEDEBUG=-all wine reg query "$key" /s 2>/dev/null | grep -ci 'vid_3a7e'; }

# Two runs on the real cameras take turns (the named mutex): one waiting for
# its pass code on standard input holds it; another says that it waits.
(sleep 8; echo 1234) | t passcode verify >/dev/null 2>&1 &
holder=$!
sleep 4
check "a run on the real camera waits its turn" 1 status
expect_in "and says so" "tessera: waiting for the camera: another tessera run is using it" "$work/err"
if kill -0 "$holder" 2>/dev/null; then fail "the run did not wait for the other"; else pass; fi
wait "$holder" 2>/dev/null
check "an emulated run takes no turn" 0 --emulate status
if grep -q "waiting for the camera" "$work/err"; then fail "an emulated run waited"; else pass; fi

head -c 5000 /dev/urandom >"$work/image.bin"
check "model" 0 --emulate=C model
expect_in "model number" "model: 27931" "$work/out"
check "no camera" 1 model
check "list" 0 --emulate=B list
expect_in "the registered camera is listed" "model B" "$work/out"
check "push" 0 --emulate --emulator-state "$state" push "$work/image.bin"
check "pull in a second run" 0 --emulate --emulator-state "$state" pull "$work/back.bin" --kind arb --name image.bin
if cmp -s "$work/image.bin" "$work/back.bin"; then pass; else fail "round trip differs"; fi
check "unknown camera file" 1 --emulate pull "$work/none.bin" --kind arb --name nothing.here
expect_in "explained result" "0xFFFFFFFE" "$work/out"

check_in "passcode set" 0 'hunter22' --emulate --emulator-state "$state" passcode set
check_in "passcode verify" 0 'hunter22' --emulate --emulator-state "$state" passcode verify
check_in "wrong pass code" 1 'wrong' --emulate --emulator-state "$state" passcode verify
if grep -rq hunter22 "$state" "$work/out" "$work/err"; then fail "pass code stored or shown"; else pass; fi

check "time" 0 --emulate --emulator-state "$state" time "2026-12-22 10:00:00"
check "sysinfo" 0 --emulate --emulator-state "$state" pull "$work/sys.txt" --kind sysinfo
expect_in "clock kept across runs" "clock: 2026-12-22 10:00:00" "$work/sys.txt"
check "json" 0 --emulate --json status
expect_in "json object" '"result":0' "$work/out"

mkdir "$work/bad"; echo abc >"$work/bad/update.txt"
check "corrupt state folder" 2 --emulate --emulator-state "$work/bad" status
expect_in "corrupt file named" "update.txt is corrupt" "$work/err"

check "demo" 0 --emulate demo
expect_in "demo compares" "identical" "$work/out"
expect_in "demo completes" "demo complete" "$work/out"

# A recorded session replayed: the recorded result, and only the recorded
# camera is seen; a camera registered before is there again afterwards.
"$winerun" regsvr32 /s /i:"models=C;tag=ab" "$(dirname "$exe")/TesseraVirtualCamera.dll"
before="$(WINEDEBUG=-all wine reg query "$key" /s 2>/dev/null)"
check "replay" 0 --replay "$recordings/model.json" model
expect_in "recorded result" "model: 27927" "$work/out"
if [ "$(WINEDEBUG=-all wine reg query "$key" /s 2>/dev/null)" = "$before" ] && [ "$(cameras)" != 0 ]; then pass; else
  fail "the cameras registered before the replay are not as they were"; fi
"$winerun" regsvr32 /s /u /i:"tag=ab" "$(dirname "$exe")/TesseraVirtualCamera.dll"
check "replay deviates" 1 --replay "$recordings/status.json" debug-logs
expect_in "deviation reported" "replay deviates at exchange 5 of 6" "$work/err"
check "missing recording" 2 --replay "$work/none.json" status
expect_in "missing recording named" "cannot read the recording" "$work/err"
printf '{"version": 1, "devices": [' >"$work/damaged.json"
check "damaged recording" 2 --replay "$work/damaged.json" status
expect_in "damaged recording named" "cannot be replayed" "$work/err"
check "replay and emulate" 2 --replay "$recordings/model.json" --emulate model
check "replay timing" 2 --replay "$recordings/model.json" --replay-timing model
expect_in "timing refused" "--replay-timing is not available on Windows" "$work/err"

# Destinations: a folder is refused before the camera is asked; a pull
# interrupted with Ctrl+C ends with 130, says so, and leaves DEST as it was.
mkdir "$work/adir"
check "a folder as DEST" 2 --emulate pull "$work/adir" --kind sysinfo
expect_in "a folder as DEST: why" "is a folder" "$work/err"
head -c 40000 /dev/urandom >"$work/long.bin"
check "push for a long pull" 0 --emulate --emulator-state "$state" push "$work/long.bin"
echo important >"$work/keep.txt"
setsid "$winerun" "$exe" --emulate --emulator-state "$state" --json pull "$work/keep.txt" --kind arb --name image.bin \
  >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 80); do ls -A "$work" | grep -q '\.tessera-' && break; sleep 0.25; done
sleep 1
kill -INT -- "-$pid" 2>/dev/null
wait "$pid"; rc=$?
[ "$rc" = 130 ] && pass || fail "interrupted pull: status $rc, wanted 130"
[ "$(cat "$work/keep.txt")" = important ] && pass || fail "an interrupted pull changed its destination"
if ls -A "$work" | grep -q '\.tessera-'; then fail "temporary file left: $(ls -A "$work" | grep tessera-)"; else pass; fi
expect_in "an interruption is said, as JSON" '"error":"interrupted"' "$work/out"

left="$(cameras)"
if [ "$left" = 0 ]; then pass; else fail "$left camera(s) left registered after the runs"; fi

# Interrupted: a watch that never ends, stopped with Ctrl+C (SIGINT, which
# Wine hands the program as a console control event).
setsid "$winerun" "$exe" --emulate=B status --watch 1 >/dev/null 2>&1 &
pid=$!
for _ in $(seq 80); do [ "$(cameras)" != 0 ] && break; sleep 0.25; done
if [ "$(cameras)" != 0 ]; then pass; else fail "the watch did not register its camera"; fi
kill -INT -- "-$pid" 2>/dev/null
wait "$pid" 2>/dev/null
left="$(cameras)"
if [ "$left" = 0 ]; then pass; else fail "$left camera(s) left registered after Ctrl+C"; fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
