#!/usr/bin/env bash
# tessera --record and --replay as a program, the Linux door of the rows of
# replay_rows.sh: every subcommand recorded against the emulator replays with
# the same output, exit status and files; the pass codes stay out of the
# files; the committed recordings replay. Besides: a deviation, a damaged
# file and a failed recording are reported.
set -u
tessera="$1"
fixtures="$2"
here="$(cd "$(dirname "$0")" && pwd)"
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

# The door of replay_rows.sh: recorded with the emulator, replayed by tessera.
same() {
  local name="$1" input="$2"; shift 2
  local file="${FILE:-}"
  printf '%s' "$input" | "$tessera" --record "rec-$name.json" --emulate "$@" >out1 2>err1; local rc1=$?
  [ -n "$file" ] && { mv "$file" "$file.1" 2>/dev/null || : >"$file.1"; }
  printf '%s' "$input" | "$tessera" --replay "rec-$name.json" "$@" >out2 2>err2; local rc2=$?
  [ -n "$file" ] && { mv "$file" "$file.2" 2>/dev/null || : >"$file.2"; }
  if [ "$rc1" = "$rc2" ] && cmp -s out1 out2 && ! grep -q deviates err2 && ! grep -q 'not asked for' err2; then ok; else
    bad "$name: record exit $rc1, replay exit $rc2"; diff out1 out2; cat err1 err2; fi
  grep -q "session recorded in rec-$name.json" err1 && ok || bad "$name: no word of the recording"
  # The exchanges were spooled beside the file, and the spool is gone.
  [ -z "$(ls -A | grep -e '\.tessera-spool$' -e '\.tessera-new$')" ] && ok || { bad "$name: left beside the recording"; ls -A; }
  if [ -n "$file" ]; then
    cmp -s "$file.1" "$file.2" && ok || bad "$name: $file differs when replayed"
    rm -f "$file".[12]
  fi
}
record() {  # record FILE STDIN ARGS...
  local file="$1" input="$2"; shift 2
  printf '%s' "$input" | "$tessera" --record "$file" --emulate "$@" >/dev/null 2>&1
}
replay() {  # replay FILE ARGS...
  local file="$1"; shift
  "$tessera" --replay "$file" "$@" >out 2>err
}
FIXTURES="$fixtures"
# shellcheck source=replay_rows.sh
. "$here/replay_rows.sh"
session_rows
secret_rows
fixture_rows

# The pulled file is the same when replayed.
"$tessera" --record pull.json --emulate pull a.txt --kind sysinfo >/dev/null 2>&1
"$tessera" --replay pull.json pull b.txt --kind sysinfo >/dev/null 2>&1
cmp -s a.txt b.txt && [ -s a.txt ] && ok || bad "replayed pull differs"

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

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
