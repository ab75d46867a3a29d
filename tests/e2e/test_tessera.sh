#!/usr/bin/env bash
# tessera as a program, on Linux or, as tessera.exe, under Wine with the
# virtual camera it registers for each --emulate run; one section a run, each
# a ctest case of its own (tests/CMakeLists.txt reads the sections' lines
# below: "s_NAME() {  # TARGETS: what it checks"), over the shared checks of
# tessera_checks.sh, so that the sections run side by side.
# Usage: test_tessera.sh SECTION TESSERA                        (Linux)
#        test_tessera.sh SECTION TESSERA_EXE WINE_RUN RECORDINGS  (Windows; WINEPREFIX: the section's own prefix)
section="$1"; shift
# shellcheck source=tessera_checks.sh
. "$(dirname "$0")/tessera_checks.sh" "$@"

s_mutex() {  # windows: two runs on the real cameras take turns (the named mutex)
# One waiting for its pass code on standard input holds it; another says that it waits.
# The holder's code comes down its pipe only once "$work/go" is written, so
# it holds the mutex until told. Wine starts it in its own time, so a second
# run is tried until one says that it waits.
mkfifo "$work/go"
(read -r _ <"$work/go"; echo 1234) | t passcode verify >/dev/null 2>&1 &
holder=$!
for _ in $(seq 20); do
  sleep 1
  t status >"$work/out" 2>"$work/err" </dev/null &
  waiter=$!
  for _ in $(seq 600); do
    grep -q "waiting for the camera" "$work/err" && break
    kill -0 "$waiter" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "waiting for the camera" "$work/err" && break
  kill -0 "$waiter" 2>/dev/null && break  # neither waited nor ended in 60 s: the checks below say so
  wait "$waiter"  # it ran before the holder held the mutex: try again
done
# Both still running once the second said that it waits: it was held while
# the first, which cannot end before its code comes, had the mutex. (Whether
# the first is gone once the second ends is not a sign: Wine may still be
# taking the first's process down after it let the mutex go.)
held=no
kill -0 "$waiter" 2>/dev/null && kill -0 "$holder" 2>/dev/null && held=yes
echo go >"$work/go"
wait "$waiter"
got=$?
if [ "$got" = 1 ]; then pass; else fail "a run on the real camera waits its turn: status $got, wanted 1"; cat "$work/out" "$work/err"; fi
expect_in "and says so" "tessera: waiting for the camera: another tessera run is using it" "$work/err"
if [ $held = yes ]; then pass; else fail "the run did not wait for the other"; fi
wait "$holder" 2>/dev/null
check "an emulated run takes no turn" 0 t --emulate status
if grep -q "waiting for the camera" "$work/err"; then fail "an emulated run waited"; else pass; fi
}

s_runs() {  # linux windows: model, list, push and pull across runs
check "model" 0 t --emulate=C model
expect_in "model number" "model: 27931" "$work/out"
check "no camera" 1 t model
check "list" 0 t --emulate=B list
expect_in "the emulated camera is listed" "model B" "$work/out"
check "push" 0 t --emulate --emulator-state "$state" push "$work/image.bin"
if [ $target = linux ]; then
expect_in "plain progress on a pipe, on standard error" "push: 5000/5000 bytes (100%)" "$work/err"
expect_not_in "no progress in the report" "bytes (" "$work/out"
if grep -q $'\r' "$work/err"; then fail "carriage returns on a pipe"; else pass; fi
fi
check "pull in a second run" 0 t --emulate --emulator-state "$state" pull "$work/back.bin" --kind arb --name image.bin
if cmp -s "$work/image.bin" "$work/back.bin"; then pass; else fail "round trip differs"; fi
if [ $target = linux ]; then
expect_in "the pull's duration is told first" "5000 bytes; at the camera's pace (15 ms per 44 bytes) about 1.7 s" "$work/err"
check "a small pull" 0 t --emulate pull "$work/small.txt" --kind sysinfo
expect_in "a small pull's duration in milliseconds" "at the camera's pace (15 ms per 44 bytes) about 30 ms" "$work/err"
fi
check "unknown camera file" 1 t --emulate pull "$work/none.bin" --kind arb --name nothing.here
expect_in "explained result" "0xFFFFFFFE" "$work/out"
}

s_failed_pull() {  # linux: a failed or interrupted pull leaves the destination as it was
pushed
echo important >"$work/k.txt"
check "refused pull" 1 t --emulate pull "$work/k.txt" --kind arb --name nope.bin
if [ "$(cat "$work/k.txt")" = important ]; then pass; else fail "a refused pull emptied its destination"; fi
no_temp_beside "refused pull" "$work"
# A write that fails mid-pull (a file-size limit here, as a full disk would).
check "pull past a file-size limit" 1 bash -c 'ulimit -f 2; exec "$0" "$@"' "$tessera" --emulate --emulator-state "$state" pull "$work/k.txt" --kind arb --name image.bin
if [ "$(cat "$work/k.txt")" = important ]; then pass; else fail "a pull that failed mid-way changed its destination"; fi
no_temp_beside "pull past a file-size limit" "$work"
# The camera keeps the pushed file as image.bin.
head -c 40000 /dev/urandom >"$work/long.bin"
check "push for a long pull" 0 t --emulate --emulator-state "$state" push "$work/long.bin"
# A background job of a script ignores SIGINT, so SIGTERM stands in for it
# here (the same handler); the terminal test below sends a real Ctrl-C.
"$tessera" --emulate --emulator-state "$state" pull "$work/k.txt" --kind arb --name image.bin >/dev/null 2>&1 &
pid=$!
sleep 1
kill -TERM "$pid"
wait "$pid"
rc=$?
[ "$rc" = 143 ] && pass || fail "interrupted pull: status $rc, wanted 143"
if [ "$(cat "$work/k.txt")" = important ]; then pass; else fail "an interrupted pull changed its destination"; fi
no_temp_beside "interrupted pull" "$work"
check "push the short image again" 0 t --emulate --emulator-state "$state" push "$work/image.bin"
chmod 640 "$work/k.txt"
check "a pull replaces the file" 0 t --emulate --emulator-state "$state" pull "$work/k.txt" --kind arb --name image.bin
if cmp -s "$work/image.bin" "$work/k.txt"; then pass; else fail "pull over an existing file"; fi
[ "$(stat -c %a "$work/k.txt")" = 640 ] && pass || fail "the replaced file lost its mode"
}

s_destinations() {  # linux: what stands at DEST: a file's target is replaced, a device or FIFO written through, a folder refused first
check "push for the destinations" 0 t --emulate --emulator-state "$state" push "$work/image.bin"
mkdir "$work/dest"
pull_to() { check "$1" "$2" t --emulate --emulator-state "$state" pull "$3" --kind arb --name image.bin; }
echo old >"$work/dest/target"; ln -s target "$work/dest/link"
pull_to "pull through a symbolic link" 0 "$work/dest/link"
[ -L "$work/dest/link" ] && cmp -s "$work/image.bin" "$work/dest/target" && pass || fail "the link's target was not the file replaced"
no_temp_beside "pull through a symbolic link" "$work/dest"
ln -s "$work/dest/new" "$work/dest/dangling"
pull_to "pull through a dangling link" 0 "$work/dest/dangling"
[ -L "$work/dest/dangling" ] && cmp -s "$work/image.bin" "$work/dest/new" && pass || fail "a dangling link's target was not made"
echo old >"$work/dest/one"; ln "$work/dest/one" "$work/dest/two"
pull_to "pull into a hard-linked file" 0 "$work/dest/one"
cmp -s "$work/image.bin" "$work/dest/two" && [ "$(stat -c %h "$work/dest/one")" = 2 ] && pass || fail "a hard link lost its file"
mkfifo "$work/dest/fifo"
cat "$work/dest/fifo" >"$work/dest/from-fifo" & reader=$!
# The pull opens the FIFO without blocking, so the reader must already be
# waiting in its open: a loaded machine may not have started it yet.
for _ in $(seq 200); do grep -q wait_for_partner "/proc/$reader/wchan" 2>/dev/null && break; sleep 0.05; done
pull_to "pull into a FIFO" 0 "$work/dest/fifo"
kill "$reader" 2>/dev/null  # only if the pull never opened the FIFO
wait "$reader"
[ -p "$work/dest/fifo" ] && cmp -s "$work/image.bin" "$work/dest/from-fifo" && pass || fail "a FIFO was not written through"
if [ "$(id -u)" = 0 ] && mknod "$work/dest/null" c 1 3 2>/dev/null; then
  pull_to "pull into a character device" 0 "$work/dest/null"
  [ -c "$work/dest/null" ] && pass || fail "a character device became $(stat -c %F "$work/dest/null")"
fi
mkdir "$work/dest/adir"
check "a folder as DEST is refused before the camera is asked" 2 t --emulate --verbose pull "$work/dest/adir" --kind sysinfo
expect_in "a folder as DEST: why" "is a folder" "$work/err"
expect_not_in "a folder as DEST: no pull" "GetPkt" "$work/err"
[ -d "$work/dest/adir" ] && [ -z "$(ls -A "$work/dest/adir")" ] && pass || fail "the folder DEST changed"
check "json: a folder as DEST" 2 t --emulate --json pull "$work/dest/adir" --kind sysinfo
json "json: a folder as DEST" command=pull error=refused
}

s_record_refused() {  # linux: a recording that cannot be written is said before the run
mkdir "$work/adir"
check "--record into a missing folder" 2 t --emulate --record "$work/none/r.json" status
expect_in "--record into a missing folder: why" "cannot record into $work/none/r.json" "$work/err"
expect_not_in "--record into a missing folder: the run did not start" "status:" "$work/out"
check "--record into a folder" 2 t --emulate --json --record "$work/adir" status
json "--record into a folder, as JSON" command=status error=recording
}

s_passcodes() {  # linux windows: pass codes: from standard input, never shown, checked before the camera is asked
check_in "passcode set" 0 'hunter22\n' t --emulate --emulator-state "$state" passcode set
check_in "passcode verify" 0 'hunter22\n' t --emulate --emulator-state "$state" passcode verify
check_in "wrong pass code" 1 'wrong\n' t --emulate --emulator-state "$state" passcode verify
expect_in "a wrong pass code says so" "wrong pass code" "$work/out"
if grep -rq hunter22 "$state" "$work/out" "$work/err"; then fail "pass code stored or shown"; else pass; fi
if [ $target = linux ]; then
check_in "15 bytes" 0 '0123456789abcde\n' t --emulate passcode set
while IFS='|' read -r name input why; do
  check_in "pass code $name is refused" 2 "$input" t --emulate --verbose --emulator-state "$state" passcode verify
  expect_in "pass code $name: why" "$why" "$work/err"
  expect_not_in "pass code $name: the camera is not asked" "Verify" "$work/err"
done <<'EOF2'
of 16 bytes|0123456789abcdef\n|at most 15 bytes
of 8 two-byte characters|éééééééé\n|at most 15 bytes
empty|\n|is empty
at end of input||no pass code given
not UTF-8|ab\377cd\n|not valid UTF-8
with a control character|ab\tcd\n|control character
with a NUL byte|ab\0cd\n|NUL byte
EOF2
check_in "still the pass code" 0 'hunter22\n' t --emulate --emulator-state "$state" passcode verify
if [ -t 0 ] || python3 -c 'import pty' 2>/dev/null; then
  if python3 "$here/tessera_tty.py" "$tessera"; then pass; else fail "pass-code prompt on a terminal"; fi
fi
fi
}

s_time() {  # linux windows: the time: checked against the camera's format unless --raw
check "time" 0 t --emulate --emulator-state "$state" time "2026-12-22 10:00:00"
check "sysinfo" 0 t --emulate --emulator-state "$state" pull "$work/sys.txt" --kind sysinfo
expect_in "clock kept across runs" "clock: 2026-12-22 10:00:00" "$work/sys.txt"
if [ $target = linux ]; then
for bad in "not a time" "2026-02-30 10:00:00" "2026-12-22 24:00:00" "2026-12-22T24:00:00" "$(head -c 300 /dev/zero | tr '\0' 7)"; do
  check "time '${bad:0:20}' refused" 2 t --emulate time "$bad"
done
# Unquoted (two words) and in the ISO form, the same time is sent.
check "time as two words" 0 t --emulate time 2026-12-22 10:00:00
expect_in "time as two words: sent whole" "sent: 2026-12-22 10:00:00" "$work/out"
check "time in the ISO form" 0 t --emulate time 2026-12-22T10:00:00
expect_in "time in the ISO form: sent as the camera takes it" "sent: 2026-12-22 10:00:00" "$work/out"
check "time as two words, no such day" 2 t --emulate time 2026-02-30 10:00:00
expect_in "no such day: why" "'2026-02-30 10:00:00' is not a time" "$work/err"
check "empty raw time" 2 t --emulate --verbose time --raw ""
expect_in "empty raw time: why" "the time is empty" "$work/err"
expect_not_in "empty raw time: nothing sent" "Function[" "$work/err"
check "time now" 0 t --emulate --json time
json "time now is JSON"
long="$(head -c 300 /dev/zero | tr '\0' x)"
check "raw time" 0 t --emulate --json time --raw "$long"
json "raw time shows only what was sent" time="$(head -c 39 /dev/zero | tr '\0' x)" cut_from_bytes=300
fi
}

s_json() {  # linux windows: JSON: every outcome one object, errors included
check "json status" 0 t --emulate --json status
json "json status: one result" command=status result=0
if [ $target = linux ]; then
check "json push" 0 t --emulate --json push "$work/image.bin"
json "json push" path="$work/image.bin" bytes=5000
pushed
check "json pull" 0 t --emulate --emulator-state "$state" --json pull "$work/j.bin" --kind arb --name image.bin
json "json pull" path="$work/j.bin" bytes=5000 kind=arb name=image.bin
check "json failed pull" 1 t --emulate --json pull "$work/j.bin" --kind arb --name none
json "json failed pull" result=-2
check "json usage error" 2 t --emulate --json pull "$work/x" --kind arb
json "json usage error" error=refused
check "json parse error" 2 t --json frobnicate
json "json parse error" command=tessera error=usage
check "json non-UTF-8 input" 2 t --emulate --json time --raw "$(printf '\xff\xfe')"
json "json non-UTF-8 input"
printf '0 2 40 1\n' >"$work/backendsimfile.txt"
(cd "$work" && t --emulate --json sim-status >"$work/out" 2>"$work/err")
json "json sim-status shows a record" result=0 camera_status=3 percent=40 update_result=1 camera_model=0
check "json demo" 0 t --emulate --json demo
json "json demo" command=demo step=end complete=true failures=0
python3 - "$work/out" <<'PY' && pass || fail "demo --json: not as the subcommands report"
import json, sys
objs = [json.loads(l) for l in open(sys.argv[1])]
names = {"model", "status", "push", "soft-update", "pull", "passcode verify", "passcode set", "time", "demo"}
bad = [o["command"] for o in objs if o["command"] not in names]
assert not bad, "commands with their arguments: %s" % bad
assert any(o.get("step") == "update" for o in objs), "no update steps"
assert any(o.get("step") == "compare" and o.get("identical") is True for o in objs), "no comparison"
assert any(o.get("kind") == "sysinfo" and "clock:" in o.get("text", "") for o in objs), "no system information"
PY
check "toggle-ssl says what it did" 0 t --emulate toggle-ssl
expect_in "toggle-ssl says what it did" "switched its SSL over" "$work/out"
fi
}

s_closed_output() {  # linux windows: a report that cannot be written fails the run (exit 4), never crashes or passes
# Standard output closed, or every write to it failing. (Under Wine a closed
# descriptor becomes a handle whose writes fail, so there the run says that
# the write failed, and sim-status, which wrote nothing, keeps its own status.)
closed="standard output is closed"; [ $target = windows ] && closed="to standard output"
for args in "status" "model" "list" "sim-status" "--json status"; do
  [ $target = windows ] && [ "$args" = sim-status ] && continue
  # shellcheck disable=SC2086
  t --emulate $args >&- 2>"$work/err" </dev/null
  got=$?
  if [ "$got" = 4 ]; then pass; else fail "$args, standard output closed: status $got, wanted 4"; cat "$work/err"; fi
  expect_in "$args, standard output closed: why" "$closed" "$work/err"
  if [ -w /dev/full ] && [ "$args" != sim-status ]; then  # sim-status has no file to report here
    # shellcheck disable=SC2086
    t --emulate $args >/dev/full 2>"$work/err" </dev/null
    got=$?
    if [ "$got" = 4 ]; then pass; else fail "$args, into /dev/full: status $got, wanted 4"; cat "$work/err"; fi
    expect_in "$args, into /dev/full: why" "cannot write the report to standard output" "$work/err"
  fi
done
}

s_not_utf8_recording() {  # linux windows: a recording's bytes that are not UTF-8 are shown escaped in its message, never raw
printf '{"version": 1, "devices": [{"\xff\xfekey": 1}]}' >"$work/not-utf8.json"
check "replay of a recording with bytes that are not UTF-8" 2 t --replay "$work/not-utf8.json" status
expect_in "its bytes escaped" '\xff' "$work/err"
if LC_ALL=C grep -q $'\xff' "$work/err"; then fail "a raw byte in the message:"; cat -v "$work/err"; else pass; fi
}

s_json_outcomes() {  # linux: every outcome one JSON object: interruptions, recordings, state folders
# Signalled once the first reading is out, so that the run has started, however loaded the machine.
first_then_term() {
  for _ in $(seq 100); do [ -s "$work/out" ] && break; sleep 0.1; done
  kill -TERM "$1"; wait "$1"
}
rm -f "$work/out"  # the reading that counts is this run's, not the last one's
"$tessera" --emulate --json status --watch 1 >"$work/out" 2>"$work/err" &
first_then_term $!; rc=$?
[ "$rc" = 143 ] && pass || fail "interrupted watch: status $rc, wanted 143"
json "an interruption is one JSON object" command=status error=interrupted signal=SIGTERM exit_status=143
rm -f "$work/out"
"$tessera" --emulate status --watch 1 >"$work/out" 2>"$work/err" &
first_then_term $!
expect_in "an interruption says so" "tessera status: interrupted by SIGTERM" "$work/err"
check "json missing recording" 2 t --json --replay "$work/none.json" status
json "json missing recording" command=status error=replay
printf '{"version": 1, "devices": [' >"$work/damaged.json"
check "json damaged recording" 2 t --json --replay "$work/damaged.json" status
json "json damaged recording" command=status error=replay
mkdir "$work/corrupt"; echo abc >"$work/corrupt/update.txt"
check "json corrupt state folder" 2 t --emulate --json --emulator-state "$work/corrupt" status
json "json corrupt state folder" command=status error=emulator
mkdir "$work/small"
check "json state that cannot be written" 1 bash -c 'ulimit -f 1; exec "$0" "$@"' "$tessera" --emulate --json --emulator-state "$work/small" push "$work/image.bin"
json "json state that cannot be written" command=push error=emulator
}

s_no_camera() {  # linux: a failed call shows no figures, and one verdict for no camera
check "status without a camera" 1 t status
expect_not_in "status without a camera: no figures" "camera status" "$work/out"
check "json status without a camera" 1 t --json status
json "json status without a camera" meaning="no camera connected" camera_status="<missing>" percent="<missing>"
check "model without a camera" 1 t model
expect_in "model without a camera: the same verdict" "no camera connected" "$work/out"
check "a camera file that is not there" 1 t --emulate pull "$work/none.bin" --kind arb --name nothing.here
expect_in "a camera file that is not there: said" "the camera has no file named 'nothing.here'" "$work/out"
expect_in "a camera file that is not there: the names it has" "image.bin" "$work/out"
t pull --help >"$work/out" 2>&1; expect_in "pull --help names the camera's files" "firmware.bin, debug.log, sysinfo.txt" "$work/out"
check "json list" 0 t --emulate --json list
json "json list carries its result" command=list result=0
check "json list without a camera" 1 t --json list
json "json list without a camera" command=list result=-2147023729
}

s_paths() {  # linux: paths: the very file named, or a clear refusal
pushed
mkdir "$work/out.d"
check "non-UTF-8 destination" 2 t --emulate --emulator-state "$state" pull "$work/out.d/$(printf '\xff\xfe').bin" --kind arb --name image.bin
expect_in "non-UTF-8 destination: why" "not valid UTF-8" "$work/err"
[ -z "$(ls -A "$work/out.d")" ] && pass || { fail "a file landed under another name"; ls "$work/out.d"; }
cp "$work/image.bin" "$work/$(printf 'a\xff').bin"
check "non-UTF-8 source" 2 t --emulate push "$work/$(printf 'a\xff').bin"
expect_in "non-UTF-8 source: why" "not valid UTF-8" "$work/err"
(cd "$work" && t --emulate pull - --kind sysinfo >/dev/null 2>&1); rc=$?
[ "$rc" = 2 ] && [ ! -e "$work/-" ] && pass || fail "pull - made a file named '-' (status $rc)"
}

s_nonsense() {  # linux: nonsense is refused
check "usage error" 2 t --emulate pull "$work/x" --kind arb
check "empty --name" 2 t --emulate pull "$work/x" --kind arb --name ''
check "--kind 3abc" 2 t --emulate pull "$work/x" --kind 3abc
check "--name with another kind" 2 t --emulate pull "$work/x" --kind sysinfo --name a.bin
[ ! -e "$work/x" ] && pass || fail "a refused pull made its destination"
check "unknown subcommand" 2 t frobnicate
expect_in "unknown subcommand: named" "unknown subcommand 'frobnicate'" "$work/err"
check "--version" 0 t --version
expect_in "--version" "tessera " "$work/out"
check "--watch 0" 2 t --emulate status --watch 0
expect_in "--watch 0: the range" "not in range 1 to 86400" "$work/err"
check "--watch 86401" 2 t --emulate status --watch 86401 --count 1
check "--count -1" 2 t --emulate status --watch 1 --count -1
check "--count 1: one reading, then the end" 0 t --emulate status --watch 1 --count 1
check "sim-status --count 0" 2 t sim-status --count 0
check "sim-status --count 1000001" 2 t sim-status --count 1000001
check "--count without --watch" 2 t --emulate status --count 2
check "global option after the subcommand" 0 t model --emulate=B
expect_in "global option after the subcommand" "model: 27927" "$work/out"
check "--emulator-state without --emulate" 2 t --emulator-state "$state" model
check "--device with --emulate" 2 t --emulate --device 3a7e:6d12 model
expect_in "--device with --emulate: why" "--emulate excludes --device" "$work/err"
check "passcode with an unknown action" 2 t --emulate passcode frob
expect_in "passcode with an unknown action: the actions" "unknown action 'frob': use 'passcode verify' or 'passcode set'" "$work/err"
check "passcode without an action" 2 t --emulate passcode
expect_in "passcode without an action: the actions" "say which: 'passcode verify' or 'passcode set'" "$work/err"
}

s_sim_status() {  # linux: the simulated status
printf '0 2 40 1\n' >"$work/backendsimfile.txt"
(cd "$work" && t sim-status >"$work/out" 2>"$work/err"); rc=$?
[ "$rc" = 0 ] && pass || fail "sim-status: status $rc"
expect_in "sim-status shows the record" "camera status: 3" "$work/out"
printf '0 2 40 1\n-5 7 60 2\n' >"$work/backendsimfile.txt"
for run in 1 2; do
  (cd "$work" && t sim-status >"$work/out" 2>"$work/err")
  expect_in "sim-status run $run shows the first record" "camera status: 3" "$work/out"
done
(cd "$work" && t --json sim-status --count 3 >"$work/out" 2>"$work/err"); rc=$?
[ "$rc" = 1 ] && pass || fail "sim-status --count 3 with a failed record: status $rc"
[ "$(python3 -c 'import json,sys; print(" ".join(str(json.loads(l)["result"]) + "/" + str(json.loads(l)["camera_status"]) for l in open(sys.argv[1])))' "$work/out")" = "0/3 -5/8 0/3" ] &&
  pass || { fail "sim-status --count 3 does not step through the records, round again"; cat "$work/out"; }
t sim-status --help >"$work/out" 2>&1; expect_in "sim-status --help: the file's format" "four a record" "$work/out"
(cd "$state" && t sim-status >"$work/out" 2>"$work/err"); rc=$?
[ "$rc" = 1 ] && pass || fail "sim-status without a file: status $rc"
expect_in "sim-status without a file: why" "no simulated status file" "$work/err"
}

s_progress() {  # linux: progress: a line at each tenth on a pipe, on standard error
head -c 200000 /dev/urandom >"$work/big.bin"
check "big push" 0 t --emulate push "$work/big.bin"
lines=$(grep -c 'push: .* bytes (' "$work/err")
[ "$lines" -le 11 ] && [ "$lines" -ge 10 ] && pass || fail "progress lines on a pipe: $lines"
}

s_non_ascii() {  # linux windows: paths with letters outside ASCII, through every door that takes one
# The state folder (kept there, and found again by a second run), a pushed
# file, a pull's destination, a recording written, named and replayed.
for name in "é state" "Жé"; do
  dir="$work/$name"; mkdir "$dir"
  cp "$work/image.bin" "$dir/ré.bin"
  check "push from and into '$name'" 0 t --emulate --emulator-state "$dir" push "$dir/ré.bin"
  if [ -s "$dir/images.sha256" ]; then pass; else fail "'$name': the camera's state was not kept there"; ls -A "$dir"; fi
  check "pull into '$name' in a second run" 0 t --emulate --emulator-state "$dir" pull "$dir/bäck.bin" --kind arb --name image.bin
  if cmp -s "$work/image.bin" "$dir/bäck.bin"; then pass; else fail "'$name': round trip differs"; fi
  check "record into '$name'" 0 t --emulate=C --record "$dir/ré.json" model
  expect_in "the recording's name, as given" "session recorded in $dir/ré.json" "$work/err"
  check "replay from '$name'" 0 t --replay "$dir/ré.json" model
  expect_in "replayed from '$name'" "model: 27931" "$work/out"
done
}

s_corrupt_state() {  # linux windows: a state folder the emulator cannot use is named, not trusted
mkdir "$work/bad"; echo abc >"$work/bad/update.txt"
check "corrupt state folder" 2 t --emulate --emulator-state "$work/bad" status
expect_in "corrupt file named" "update.txt is corrupt" "$work/err"
}

s_demo() {  # linux windows: the demo: twice with one state folder, every figure labelled
check_in "passcode set" 0 'hunter22\n' t --emulate --emulator-state "$state" passcode set
check "demo" 0 t --emulate --emulator-state "$state" demo
expect_in "demo compares" "identical" "$work/out"
expect_in "demo completes" "demo complete" "$work/out"
check "demo again with the same state" 0 t --emulate --emulator-state "$state" demo
expect_in "demo labels the status" "camera status: " "$work/out"
expect_in "demo labels the model byte" "model byte: " "$work/out"
expect_in "demo names the wrong pass code" "passcode verify (wrong): -1 (0xFFFFFFFF: wrong pass code)" "$work/out"
check_in "the demo left the pass code alone" 0 'hunter22\n' t --emulate --emulator-state "$state" passcode verify
}

s_help() {  # linux: help: exit statuses, and every option and argument described
check "help" 0 t --help
expect_in "help lists exit statuses" "130  interrupted" "$work/out"
for sub in "" model status push pull time "passcode verify" "passcode set" debug-logs soft-update toggle-ssl sim-status demo; do
  # shellcheck disable=SC2086
  t $sub --help >"$work/out" 2>&1
  # An entry is described by text after a gap on its line, or on the next line at the description column.
  undescribed=$(python3 -c '
import re, sys
lines = open(sys.argv[1]).read().splitlines() + [""]
on = False
for i, line in enumerate(lines[:-1]):
    if re.match(r"(Options|Positionals):", line): on = True; continue
    if re.match(r"[A-Z]", line): on = False
    if on and re.match(r"  [^ ]", line):
        if not re.search(r"[^ ]  +[^ ]", line[2:]) and not re.match(r" {30}[^ ]", lines[i + 1]):
            print(line.strip())
' "$work/out")
  [ -z "$undescribed" ] && pass || fail "'$sub --help' leaves undescribed: $undescribed"
done
# Each option's name stands apart from its description; a subcommand's help shows the global options too.
for sub in "" pull; do
  # shellcheck disable=SC2086
  t $sub --help >"$work/out" 2>&1
  glued=$(grep -E '^  -' "$work/out" | grep -Ev '^  [^ ].*[^ ]  +[^ ]' || true)
  [ -z "$glued" ] && pass || fail "'$sub --help': names run into their descriptions: $glued"
  expect_not_in "'$sub --help' keeps conditions in the descriptions" "Excludes:" "$work/out"
done
t pull --help >"$work/out" 2>&1
expect_in "pull --help shows the global options" "Global options" "$work/out"
expect_in "pull --help shows --emulate" "--emulate[=A|B|C]" "$work/out"
t time --help >"$work/out" 2>&1; expect_in "time format in help" "YYYY-MM-DD HH:MM:SS" "$work/out"
t pull --help >"$work/out" 2>&1; expect_in "kinds in help" "sysinfo (3" "$work/out"
t passcode verify --help >"$work/out" 2>&1; expect_in "passcode verify has its own help" "whether the pass code is right" "$work/out"
}

s_replay() {  # windows: a recorded session replayed
# The recorded result, and only the recorded camera is seen; a camera
# registered before is there again afterwards.
"$winerun" regsvr32 /s /i:"models=C;tag=ab" "$(dirname "$tessera")/TesseraVirtualCamera.dll"
before="$("${winerun:-wine}" reg query "$key" /s 2>/dev/null)"
check "replay" 0 t --replay "$recordings/model.json" model
expect_in "recorded result" "model: 27927" "$work/out"
if [ "$("${winerun:-wine}" reg query "$key" /s 2>/dev/null)" = "$before" ] && [ "$(cameras)" != 0 ]; then pass; else
  fail "the cameras registered before the replay are not as they were"; fi
"$winerun" regsvr32 /s /u /i:"tag=ab" "$(dirname "$tessera")/TesseraVirtualCamera.dll"
check "replay deviates" 1 t --replay "$recordings/status.json" debug-logs
expect_in "deviation reported" "replay deviates at exchange 5 of 6" "$work/err"
check "missing recording" 2 t --replay "$work/none.json" status
expect_in "missing recording named" "cannot read the recording" "$work/err"
printf '{"version": 1, "devices": [' >"$work/damaged.json"
check "damaged recording" 2 t --replay "$work/damaged.json" status
expect_in "damaged recording named" "cannot be replayed" "$work/err"
check "replay and emulate" 2 t --replay "$recordings/model.json" --emulate model
check "replay timing" 2 t --replay "$recordings/model.json" --replay-timing model
expect_in "timing refused" "--replay-timing is not available on Windows" "$work/err"
}

s_many_lines() {  # windows: a push whose lines outgrow the file tessera.exe keeps of them
# What tessera.exe lets their file hold before it starts the file over is
# 4 MiB: with --verbose every packet's line, once and in order, then the
# progress at 100 %.
head -c 4500000 /dev/urandom >"$work/lines.bin"
check "a push of many lines" 0 t --emulate --verbose push "$work/lines.bin"
if awk '/senging pkt:/ { n = $(NF - 2); if (n != seen) bad = 1; seen++ } END { exit bad || seen != 93750 }' "$work/err"; then
  pass; else fail "a push of many lines: not every packet's line once, in order ($(grep -c 'senging pkt' "$work/err") lines)"; fi
expect_in "a push of many lines: progress" "push: 4500000/4500000 bytes (100%)" "$work/err"
rm -f "$work/lines.bin"
}

s_interrupted() {  # windows: destinations, and runs interrupted with Ctrl+C
# Destinations: a folder is refused before the camera is asked; a pull
# interrupted with Ctrl+C ends with 130, says so, and leaves DEST as it was.
mkdir "$work/adir"
check "a folder as DEST" 2 t --emulate pull "$work/adir" --kind sysinfo
expect_in "a folder as DEST: why" "is a folder" "$work/err"
head -c 40000 /dev/urandom >"$work/long.bin"
check "push for a long pull" 0 t --emulate --emulator-state "$state" push "$work/long.bin"
echo important >"$work/keep.txt"
setsid "$winerun" "$tessera" --emulate --emulator-state "$state" --json pull "$work/keep.txt" --kind arb --name image.bin \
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

# Interrupted: a watch that never ends, stopped with Ctrl+C (SIGINT, which
# Wine hands the program as a console control event).
setsid "$winerun" "$tessera" --emulate=B status --watch 1 >/dev/null 2>&1 &
pid=$!
for _ in $(seq 80); do [ "$(cameras)" != 0 ] && break; sleep 0.25; done
if [ "$(cameras)" != 0 ]; then pass; else fail "the watch did not register its camera"; fi
kill -INT -- "-$pid" 2>/dev/null
wait "$pid" 2>/dev/null
left="$(cameras)"
if [ "$left" = 0 ]; then pass; else fail "$left camera(s) left registered after Ctrl+C"; fi
}

declare -F "s_$section" >/dev/null || { echo "test_tessera.sh: no section $section"; exit 2; }
"s_$section"
# Every run took its camera out of the registry again (Windows).
if [ $target = windows ]; then
  left="$(cameras)"
  if [ "$left" = 0 ]; then pass; else fail "$left camera(s) left registered after the runs"; fi
fi
finish
