#!/usr/bin/env bash
# tessera --record and --replay as a program: every subcommand recorded
# against the emulator replays with the same output and exit status; a
# deviation, a damaged file and a failed recording are reported; the pass
# code stays out of the file; the committed recordings replay.
set -u
tessera="$1"
fixtures="$2"
work="$(mktemp -d)"
# Only this shell removes it: a background job signalled before it has started its program is
# still a copy of this shell, and would run this trap too.
trap '[ "$BASHPID" = "$$" ] && rm -rf "$work"' EXIT
cd "$work"
passed=0; failed=0
ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAIL $*"; }

head -c 1500 /dev/urandom >image.bin
printf 'status,percent\n1,50\n' >backendsimfile.txt

# same NAME STDIN ARGS...: recorded with the emulator, then replayed.
same() {
  local name="$1" input="$2"; shift 2
  printf '%s' "$input" | "$tessera" --record "rec-$name.json" --emulate "$@" >out1 2>err1; local rc1=$?
  printf '%s' "$input" | "$tessera" --replay "rec-$name.json" "$@" >out2 2>err2; local rc2=$?
  if [ "$rc1" = "$rc2" ] && cmp -s out1 out2 && ! grep -q deviates err2 && ! grep -q 'not asked for' err2; then ok; else
    bad "$name: record exit $rc1, replay exit $rc2"; diff out1 out2; cat err1 err2; fi
  grep -q "session recorded in rec-$name.json" err1 && ok || bad "$name: no word of the recording"
  # The exchanges were spooled beside the file, and the spool is gone.
  [ -z "$(ls -A | grep -e '\.tessera-spool$' -e '\.tessera-new$')" ] && ok || { bad "$name: left beside the recording"; ls -A; }
}
same model "" model
same status "" status
same push "" push image.bin
same pull-file "" pull pulled.bin
same pull-debug "" pull pulled.bin --kind debug
same pull-sysinfo "" pull pulled.txt --kind sysinfo
same pull-missing "" pull pulled.bin --kind arb --name missing.bin
same time "" time "2026-12-23 05:00:00"
same passcode-verify $'0000\n' passcode verify
same passcode-set $'n3w-code\n' passcode set
same debug-logs "" debug-logs
same soft-update "" soft-update
same toggle-ssl "" toggle-ssl
same sim-status "" sim-status
same json "" --json status

# The pulled file is the same when replayed.
"$tessera" --record pull.json --emulate pull a.txt --kind sysinfo >/dev/null 2>&1
"$tessera" --replay pull.json pull b.txt --kind sysinfo >/dev/null 2>&1
cmp -s a.txt b.txt && [ -s a.txt ] && ok || bad "replayed pull differs"

# The pass code appears nowhere in the recording.
printf 'hunter22\n' | "$tessera" --record secret.json --emulate passcode set >/dev/null 2>&1
if grep -qi -e hunter22 -e 68756e7465723232 -e '68 75 6e 74' secret.json; then bad "pass code in the recording"; else ok; fi

# A deviation is reported with its position; the run fails as with a silent camera.
"$tessera" --record t.json --emulate time "2026-12-23 05:00:00" >/dev/null 2>&1
"$tessera" --replay t.json time "2026-12-23 05:00:01" >out 2>err; rc=$?
[ "$rc" = 1 ] && ok || bad "deviation: exit $rc"
grep -q "replay deviates at exchange 5 of 6, byte 30" err && ok || { bad "deviation not reported"; cat err; }
grep -q "0x80070079: the camera did not answer" out && ok || { bad "deviation result"; cat out; }

# Timing reproduced on request (the emulator answers at once, so this is quick).
"$tessera" --replay-timing --replay t.json time "2026-12-23 05:00:00" >/dev/null 2>&1 && ok || bad "replay timing"

# A damaged or newer file is refused before anything runs.
printf '{"format": "tessera-session", "version": 99, "devices": [], "exchanges": []}' >new.json
"$tessera" --replay new.json status >out 2>err; rc=$?
[ "$rc" = 2 ] && grep -q "format version 99 is newer" err && ok || { bad "newer file: exit $rc"; cat err; }
head -c 200 t.json >cut.json
"$tessera" --replay cut.json status >out 2>err; rc=$?
[ "$rc" = 2 ] && grep -q "recording cut.json: line" err && ok || { bad "damaged file: exit $rc"; cat err; }
"$tessera" --replay none.json status >out 2>err; rc=$?
[ "$rc" = 2 ] && grep -q "No such file" err && ok || { bad "missing file: exit $rc"; cat err; }
"$tessera" --replay t.json --emulate status >/dev/null 2>&1; rc=$?
[ "$rc" != 0 ] && ok || bad "--replay with --emulate accepted"

# A recording that fails only when written leaves the run's result alone;
# one whose folder is missing is refused before the run.
"$tessera" --emulate status >expected 2>/dev/null
# Past a file-size limit (1 KiB; the report is shorter) the recording fails only when it is written.
target=limited.json
limited() { bash -c 'ulimit -f 1; exec "$0" "$@"' "$tessera" "$@"; }
limited --record "$target" --emulate status >out 2>err; rc=$?
[ "$rc" = 0 ] && cmp -s out expected && ok || bad "recording to $target changed the run (exit $rc)"
grep -q "tessera: the session was not recorded: cannot write the recording $target" err && ok || { bad "failure to record not reported"; cat err; }
"$tessera" --record /nonexistent-folder/r.json --emulate status >out 2>err; rc=$?
[ "$rc" = 2 ] && [ ! -s out ] && grep -q "cannot record into /nonexistent-folder/r.json" err && ok ||
  { bad "a recording into a missing folder was not refused before the run (exit $rc)"; cat out err; }
limited --record "$target" --emulate pull x.bin --kind arb --name missing.bin >/dev/null 2>&1; rc=$?
[ "$rc" = 1 ] && ok || bad "a failing run with a failed recording: exit $rc"
# A device is no recording: refused before the run.
"$tessera" --record /dev/full --emulate status >out 2>err; rc=$?
[ "$rc" = 2 ] && grep -q "cannot record into /dev/full: it is a device or other special file, not a regular file" err && ok || { bad "recording into a device: exit $rc"; cat err; }

# The committed recordings.
"$tessera" --replay "$fixtures/status.json" status >out 2>&1 && grep -q "status: 0 (0x00000000" out && ok || { bad "status fixture"; cat out; }
"$tessera" --replay "$fixtures/model.json" model >out 2>&1 && grep -q "model: 27927" out && ok || { bad "model fixture"; cat out; }
"$tessera" --replay "$fixtures/pull-missing.json" pull x.bin --kind arb --name missing.bin >out 2>&1
grep -q "pull: -2" out && ok || { bad "pull-missing fixture"; cat out; }

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
