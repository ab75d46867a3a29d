#!/usr/bin/env bash
# tessera's outcomes for what a user gets wrong or stops (Linux): the exit
# status and error kind of each refusal, which refusals come before the camera
# is asked (--verbose shows no line of the library), one JSON object per call,
# no figures on failure, each command's own interruption text, the demo's
# order on a pipe, and the help's value names; tessera-camera's help too.
# Usage: test_tessera_outcomes.sh TESSERA TESSERA_CAMERA RECORDINGS
set -u
abs() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
tessera="$(abs "$1")" camera="$(abs "$2")" recordings="$(abs "$3")"
work="$(mktemp -d)"
chmod 755 "$work"
# Only this shell removes it: a background job signalled before it has started its program is
# still a copy of this shell, and would run this trap too.
trap '[ "$BASHPID" = "$$" ] && rm -rf "$work"' EXIT
failed=0
fail() { failed=1; echo "FAIL $*"; }
# As root every folder can be written; a read-only folder is then tried as nobody.
nobody=()
[ "$(id -u)" = 0 ] && nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups --)

mkdir "$work/ro" "$work/ro-state" "$work/state" "$work/dir"
chmod 555 "$work/ro" "$work/ro-state"
: >"$work/empty.bin"
printf 'image bytes' >"$work/image.bin"
mkfifo "$work/fifo"
chmod 644 "$work/empty.bin" "$work/image.bin"

# name | status | JSON error kind ("-": a call's result) | ro: a read-only folder's row |
# arguments after tessera --emulate --json --verbose
rows=(
  "pull into a missing folder|2|refused||pull $work/none/x.bin --kind sysinfo"
  "pull into a read-only folder|2|refused|ro|pull $work/ro/x.bin --kind sysinfo"
  "push of an empty file|2|refused||push $work/empty.bin"
  "push of a missing file|2|refused||push $work/none.bin"
  "push of a FIFO|2|refused||push $work/fifo"
  "push of a folder|2|refused||push $work/dir"
  "push into a read-only state folder|2|emulator|ro|--emulator-state $work/ro-state push $work/image.bin"
  "pull of a camera file that is not there|1|-||pull $work/x.bin --kind arb --name nope.bin"
)
for row in "${rows[@]}"; do
  IFS='|' read -r name want kind ro args <<<"$row"
  as=()
  [ "$ro" = ro ] && as=("${nobody[@]}")
  # shellcheck disable=SC2086
  "${as[@]}" "$tessera" --emulate --json --verbose $args >"$work/out" 2>"$work/err" </dev/null
  got=$?
  [ "$got" = "$want" ] || { fail "$name: status $got, wanted $want"; cat "$work/out" "$work/err"; continue; }
  lines="$(wc -l <"$work/out")"
  [ "$lines" = 1 ] || { fail "$name: $lines JSON lines, wanted one"; cat "$work/out"; }
  if [ "$kind" = - ]; then
    python3 -c 'import json,sys; o=json.loads(sys.stdin.readline()); sys.exit(0 if "error" not in o and o["result"] < 0 and not ({"path","kind","name","bytes"} & o.keys()) else 1)' <"$work/out" ||
      fail "$name: a failed call shows figures or an error: $(cat "$work/out")"
  else
    python3 -c 'import json,sys; o=json.loads(sys.stdin.readline()); sys.exit(0 if o.get("error") == sys.argv[1] and o.get("message") else 1)' "$kind" <"$work/out" ||
      fail "$name: not an error of kind $kind: $(cat "$work/out")"
    # Refused before the camera was asked: the library said nothing.
    [ "$want" = 2 ] && grep -q '^  | ' "$work/err" && fail "$name: the camera was asked: $(head -n 3 "$work/err")"
  fi
done
[ -z "$(ls -A "$work/ro-state")" ] || fail "the read-only state folder was written"

# A failed pull in text shows no figures either.
"$tessera" --emulate pull "$work/x.bin" --kind arb --name nope.bin >"$work/out" 2>&1
grep -qE '^  (path|kind|camera file|bytes):' "$work/out" && fail "a failed pull shows its figures: $(cat "$work/out")"

# A replay that deviates: one JSON object for the one call, which says so.
"$tessera" --json --replay "$recordings/status.json" debug-logs >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" = 1 ] || fail "a deviating replay: status $rc, wanted 1"
[ "$(wc -l <"$work/out")" = 1 ] || { fail "a deviating replay prints $(wc -l <"$work/out") JSON objects, wanted one"; cat "$work/out"; }
python3 -c 'import json,sys; o=json.loads(sys.stdin.readline()); sys.exit(0 if o["command"] == "debug-logs" and "result" in o and o.get("replay") else 1)' <"$work/out" ||
  fail "the deviating replay's object does not carry the call and the deviation: $(cat "$work/out")"

# Each command's own interruption text.
interrupted() {  # interrupted COMMAND WANT UNWANTED ARGS...
  local command="$1" want="$2" unwanted="$3"; shift 3
  "$tessera" --emulate --json "$@" >"$work/out" 2>"$work/err" &
  local pid=$!
  # A signal before tessera has its handler ends it as the default would, with
  # nothing said (an instrumented build on a busy machine starts slowly): wait
  # until the process catches SIGTERM, then let the call get going.
  local tries=0 caught
  while caught="$(awk '/^SigCgt:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)"; do
    [ -n "$caught" ] && (( 0x$caught & (1 << (15 - 1)) )) && break
    [ "$tries" -ge 600 ] && break
    sleep 0.05; tries=$((tries + 1))
  done
  sleep 0.5
  kill -TERM "$pid"; wait "$pid"
  local msg
  msg="$(python3 -c 'import json,sys; print([o for o in map(json.loads, sys.stdin) if o.get("error") == "interrupted"][0]["message"])' <"$work/out")"
  case "$msg" in *"$want"*) ;; *) fail "$command: the interruption says '$msg', wanted '$want'" ;; esac
  [ -n "$unwanted" ] && case "$msg" in *"$unwanted"*) fail "$command: the interruption says '$msg'" ;; esac
}
truncate -s 100M "$work/big.bin"
interrupted "status --watch" "interrupted by SIGTERM" "pull" status --watch 1
interrupted "push" "the push did not finish" "pull" push "$work/big.bin"
truncate -s 20000 "$work/long.bin"
"$tessera" --emulate --emulator-state "$work/state" push "$work/long.bin" >/dev/null 2>&1
interrupted "pull" "the destination is as it was" "" --emulator-state "$work/state" pull "$work/back.bin" --kind arb --name image.bin

# The demo on a pipe keeps the terminal's order: each header before its step's lines.
"$tessera" --emulate demo 2>&1 | cat >"$work/demo"
header="$(grep -n '^== push an image' "$work/demo" | cut -d: -f1)"
progress="$(grep -n '^push: ' "$work/demo" | head -n 1 | cut -d: -f1)"
[ -n "$header" ] && [ -n "$progress" ] && [ "$header" -lt "$progress" ] ||
  { fail "the demo's push progress (line ${progress:-none}) is not after its header (line ${header:-none})"; cat "$work/demo"; }

# Help and messages: name ; status ; text wanted on standard output or error ; arguments
(cd "$work" && mkdir backendsimfile.txt)
texts=(
  "time's usage;0;time [OPTIONS] [TEXT | DATE TIME];time --help"
  "--watch abc;2;not a number;--emulate status --watch abc"
  "--count abc;2;not a number;--emulate status --watch 1 --count abc"
  "sim-status on a folder;1;backendsimfile.txt in the current folder is a folder;sim-status"
  "demo's description;0;a short tour;demo --help"
)
for row in "${texts[@]}"; do
  IFS=';' read -r name want text args <<<"$row"
  # shellcheck disable=SC2086
  (cd "$work" && "$tessera" $args) >"$work/out" 2>&1
  got=$?
  [ "$got" = "$want" ] || fail "$name: status $got, wanted $want"
  grep -qF -- "$text" "$work/out" || { fail "$name: '$text' not said:"; cat "$work/out"; }
done

# tessera-camera names its values as a reader would, and has --version.
"$camera" --help >"$work/out" 2>&1 || fail "tessera-camera --help: status $?"
for bad in REQUIRED 'K:MS:K:MS' 'UINT:INT' 'INT:INT' 'TEXT:'; do
  grep -qF -- "$bad" "$work/out" && fail "tessera-camera --help shows '$bad': $(grep -F -- "$bad" "$work/out")"
done
"$camera" --version >"$work/out" 2>&1 && grep -qE '^tessera-camera [0-9]+\.[0-9]+\.[0-9]+$' "$work/out" ||
  fail "tessera-camera --version: $(cat "$work/out")"

[ $failed = 0 ] && echo "tessera's outcomes: every row as wanted"
exit $failed
