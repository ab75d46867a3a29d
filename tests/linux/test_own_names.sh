#!/usr/bin/env bash
# A program that defines functions of its own under the Windows calls' names
# (own_names.c, preloaded) keeps the library's calls out of them: tessera's
# subcommands against the emulated camera end as they do without it.
# Usage: test_own_names.sh TESSERA OWN_NAMES_SO
set -u
tessera="$1"; own="$2"
work="$(mktemp -d)"
# Only this shell removes it: a background job signalled before it has started its program is
# still a copy of this shell, and would run this trap too.
trap '[ "$BASHPID" = "$$" ] && rm -rf "$work"' EXIT
cd "$work"
passed=0; failed=0
head -c 3000 /dev/urandom >image.bin
mkdir state
run() {  # run STDIN ARGS...
  local input="$1"; shift
  printf '%s' "$input" | LD_PRELOAD="$own" "$tessera" --emulate --emulator-state state "$@" >out 2>err
  local rc=$?
  if [ "$rc" = 0 ] && ! grep -q "the program's own" err; then passed=$((passed + 1)); else
    failed=$((failed + 1)); echo "FAIL $*: exit $rc"; cat out err; fi
}
run "" model
run "" status
run "" push image.bin
run "" pull back.bin --kind arb --name image.bin
run "" pull info.txt --kind sysinfo
run "" time "2026-12-23 05:00:00"
run $'0000\n' passcode verify
run "" debug-logs
cmp -s image.bin back.bin && passed=$((passed + 1)) || { failed=$((failed + 1)); echo "FAIL the pulled file differs"; }
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
