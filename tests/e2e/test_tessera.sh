#!/usr/bin/env bash
# tessera as a program: exit codes, a push and pull across two runs with a
# state folder, the pass code from standard input, output on a pipe.
set -u
tessera="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
state="$work/state"; mkdir "$state"
passed=0; failed=0
check() {  # check NAME EXPECTED_STATUS COMMAND...
  local name="$1" want="$2"; shift 2
  "$@" >"$work/out" 2>"$work/err" </dev/null
  local got=$?
  if [ "$got" = "$want" ]; then passed=$((passed + 1)); else
    failed=$((failed + 1)); echo "FAIL $name: status $got, wanted $want"; cat "$work/out" "$work/err"; fi
}
expect_in() {  # expect_in NAME TEXT FILE
  if grep -qF -- "$2" "$3"; then passed=$((passed + 1)); else
    failed=$((failed + 1)); echo "FAIL $1: '$2' not in output:"; cat "$3"; fi
}

head -c 5000 /dev/urandom >"$work/image.bin"
check "model" 0 "$tessera" --emulate=C model
expect_in "model number" "model: 27931" "$work/out"
check "no camera" 1 "$tessera" model
check "push" 0 "$tessera" --emulate --emulator-state "$state" push "$work/image.bin"
expect_in "plain progress on a pipe" "push: 5000/5000 bytes (100%)" "$work/out"
if grep -q $'\r' "$work/out"; then failed=$((failed + 1)); echo "FAIL carriage returns on a pipe"; else passed=$((passed + 1)); fi
check "pull in a second run" 0 "$tessera" --emulate --emulator-state "$state" pull "$work/back.bin" --kind arb --name image.bin
if cmp -s "$work/image.bin" "$work/back.bin"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL round trip differs"; fi
check "unknown camera file" 1 "$tessera" --emulate pull "$work/none.bin" --kind arb --name nothing.here
expect_in "explained result" "0xFFFFFFFE" "$work/out"

# The pass code comes from standard input and never appears in the output.
printf 'hunter22\n' | "$tessera" --emulate --emulator-state "$state" passcode set >"$work/out" 2>&1
[ $? = 0 ] && passed=$((passed + 1)) || { failed=$((failed + 1)); echo "FAIL passcode set"; cat "$work/out"; }
printf 'hunter22\n' | "$tessera" --emulate --emulator-state "$state" passcode verify >"$work/out" 2>&1
[ $? = 0 ] && passed=$((passed + 1)) || { failed=$((failed + 1)); echo "FAIL passcode verify"; cat "$work/out"; }
printf 'wrong\n' | "$tessera" --emulate --emulator-state "$state" passcode verify >"$work/out" 2>&1
[ $? = 1 ] && passed=$((passed + 1)) || { failed=$((failed + 1)); echo "FAIL wrong passcode accepted"; }
if grep -rq hunter22 "$state" "$work/out"; then failed=$((failed + 1)); echo "FAIL pass code stored or shown"; else passed=$((passed + 1)); fi

check "json" 0 "$tessera" --emulate --json status
expect_in "json object" '"command":"status","result":0' "$work/out"
check "time" 0 "$tessera" --emulate --emulator-state "$state" time "2026-12-22 10:00:00"
check "sysinfo" 0 "$tessera" --emulate --emulator-state "$state" pull "$work/sys.txt" --kind sysinfo
expect_in "clock kept across runs" "clock: 2026-12-22 10:00:00" "$work/sys.txt"
check "usage error" 2 "$tessera" --emulate pull "$work/x" --kind arb
check "demo" 0 "$tessera" --emulate demo
expect_in "demo compares" "identical" "$work/out"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
