#!/usr/bin/env bash
# tessera against what an unlucky machine holds: special files where a file
# is expected (none may hold a run waiting for the other end of a FIFO).
set -u
tessera="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
passed=0; failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL $*"; }
check() {  # check NAME EXPECTED_STATUS COMMAND...: within 20 s, or it hangs
  local name="$1" want="$2"; shift 2
  timeout 20 "$@" >"$work/out" 2>"$work/err" </dev/null
  local got=$?
  if [ "$got" = "$want" ]; then pass; else fail "$name: status $got, wanted $want"; cat "$work/out" "$work/err"; fi
}
expect_in() {  # expect_in NAME TEXT FILE
  if grep -qF -- "$2" "$3"; then pass; else fail "$1: '$2' not in output:"; cat "$3"; fi
}

# --- special files
mkfifo "$work/fifo"
check "push of a FIFO" 2 "$tessera" --emulate push "$work/fifo"
expect_in "push of a FIFO: why" "is a FIFO, not a regular file" "$work/err"
check "push of a device" 2 "$tessera" --emulate push /dev/zero
check "record into a FIFO" 2 "$tessera" --emulate --record "$work/fifo" status
expect_in "record into a FIFO: why" "cannot record into $work/fifo: it is a FIFO, not a regular file" "$work/err"
check "replay a FIFO" 2 "$tessera" --replay "$work/fifo" status
expect_in "replay a FIFO: why" "is a FIFO, not a regular file" "$work/err"
check "replay a device" 2 "$tessera" --replay /dev/zero status
# Another host's recording (the environment) into a FIFO: the run keeps its
# result, and the recording is refused, not waited for.
check "TESSERA_RECORD names a FIFO" 0 env TESSERA_RECORD="$work/fifo" "$tessera" --emulate status
expect_in "TESSERA_RECORD names a FIFO: why" "not a regular file" "$work/err"
[ -p "$work/fifo" ] && pass || fail "the FIFO was replaced"
mkfifo "$work/backendsimfile.txt"
check "sim-status from a FIFO" 1 bash -c 'cd "$0" && exec "$1" sim-status' "$work" "$tessera"
expect_in "sim-status from a FIFO: as no file" "no simulated status file" "$work/err"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
