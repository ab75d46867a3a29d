#!/usr/bin/env bash
# tessera.exe --record under Wine against the virtual camera, with the
# Linux tessera beside it, the Windows door of the rows of
# tests/recording/replay_rows.sh: every subcommand recorded by tessera.exe,
# then replayed by tessera.exe under Wine and by the Linux tessera with the
# same exit status, lines and files; two pass codes kept out of the files;
# the committed recordings replayed by tessera.exe. Besides: the faulted
# sessions of the Wine recording suite (tests/win/test_wine_record.cpp, run
# here) replayed on Linux to the same result; a Windows and a Linux recording
# of one session compared entry by entry; --device choosing one of two
# cameras; a recording that cannot be written refused before the run.
# Usage: test_tessera_record.sh WINE_RUN WINDOWS_BUILD LINUX_TESSERA
# (WINEPREFIX: the test's own prefix). Exits 77 (skipped) without the Windows build.
set -u
winerun="$1"; windows="$2"; linux="$3"
exe="$windows/tools/tessera.exe"
suite="$windows/tests/tessera_wine_record.exe"
here="$(cd "$(dirname "$0")" && pwd)"
if [ ! -f "$exe" ] || [ ! -f "$suite" ]; then
  echo "skipped: no Windows build in $windows (build the mingw32 preset first)"
  exit 77
fi
work="$(mktemp -d)"
# Only this shell removes it: a background job signalled before it has started its program is
# still a copy of this shell, and would run this trap too.
trap '[ "$BASHPID" = "$$" ] && rm -rf "$work"' EXIT
cd "$work"
passed=0; failed=0
ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAIL $*"; }
win() { "$winerun" "$exe" "$@"; }
unix_lines() { tr -d '\r' <"$1" >"$1.lf" && mv "$1.lf" "$1"; }
key='HKLM\Software\Classes\CLSID\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\Instance'
cameras() { WINEDEBUG=-all wine reg query "$key" /s 2>/dev/null | grep -ci 'vid_3a7e'; }

dll="$(dirname "$exe")/TesseraBackEndDLL.dll"
dll_before="$(sha256sum <"$dll")"
head -c 1500 /dev/urandom >image.bin
printf 'status,percent\n1,50\n' >backendsimfile.txt

# The door of tests/recording/replay_rows.sh. same NAME STDIN ARGS...:
# recorded by tessera.exe against the virtual camera, replayed by tessera.exe
# and by the Linux tessera. A file the run writes is named by FILE=... in the
# environment and compared too.
same() {
  local name="$1" input="$2"; shift 2
  local file="${FILE:-}" rec="rec-$name${EXT:-.json}"
  printf '%s' "$input" | win --record "$rec" --emulate "$@" >out1 2>err1; local rc1=$?
  [ -n "$file" ] && { mv "$file" "$file.1" 2>/dev/null || : >"$file.1"; }
  printf '%s' "$input" | win --replay "$rec" "$@" >out2 2>err2; local rc2=$?
  [ -n "$file" ] && { mv "$file" "$file.2" 2>/dev/null || : >"$file.2"; }
  printf '%s' "$input" | "$linux" --replay "$rec" "$@" >out3 2>err3; local rc3=$?
  [ -n "$file" ] && { mv "$file" "$file.3" 2>/dev/null || : >"$file.3"; }
  unix_lines out1; unix_lines out2; unix_lines err1; unix_lines err2
  # The library's own lines (--verbose) are the same whether the DLL is tapped or not.
  for e in err1 err2 err3; do grep -v '^tessera: ' "$e" >"$e.lib"; done
  if [ "$rc1" = "$rc2" ] && [ "$rc1" = "$rc3" ] && cmp -s out1 out2 && cmp -s out1 out3 &&
     cmp -s err1.lib err2.lib && cmp -s err1.lib err3.lib &&
     ! grep -q -e deviates -e 'not asked for' err2 err3; then ok; else
    bad "$name: record exit $rc1, Wine replay $rc2, Linux replay $rc3"; diff out1 out2; diff out1 out3
    diff err1.lib err2.lib; diff err1.lib err3.lib; cat err1 err2 err3; fi
  grep -q "session recorded in $rec" err1 && ok || { bad "$name: no word of the recording"; cat err1; }
  if [ -n "$file" ]; then
    cmp -s "$file.1" "$file.2" && cmp -s "$file.1" "$file.3" && ok || bad "$name: $file differs when replayed"
    rm -f "$file".[123]
  fi
}
record() {  # record FILE STDIN ARGS...
  local file="$1" input="$2"; shift 2
  printf '%s' "$input" | win --record "$file" --emulate "$@" >/dev/null 2>&1
}
replay() {  # replay FILE ARGS...
  local file="$1"; shift
  win --replay "$file" "$@" >out 2>err
  unix_lines out; unix_lines err
}
FIXTURES="$here/../recording/fixtures"
# shellcheck source=../recording/replay_rows.sh
. "$here/../recording/replay_rows.sh"
session_rows
secret_rows
fixture_rows
# Compressed when the name ends in .gz, and read by its content whatever its name.
EXT=.jsonl.gz same push-compressed "" push image.bin
[ "$(head -c 2 rec-push-compressed.jsonl.gz | od -An -tx1 | tr -d ' ')" = 1f8b ] && ok ||
  bad "tessera.exe --record x.jsonl.gz did not compress"
cp rec-push-compressed.jsonl.gz renamed.jsonl
win --replay renamed.jsonl push image.bin >/dev/null 2>&1 && "$linux" --replay renamed.jsonl push image.bin >/dev/null 2>&1 &&
  ok || bad "a compressed recording named .jsonl does not replay"

# The pulled file kept from a recorded push replays as the same bytes.
mkdir -p st && win --emulate --emulator-state st push image.bin >/dev/null 2>&1
win --record arb.json --emulate --emulator-state st pull back1.bin --kind arb --name image.bin >/dev/null 2>&1
"$linux" --replay arb.json pull back2.bin --kind arb --name image.bin >/dev/null 2>&1
cmp -s image.bin back1.bin && cmp -s image.bin back2.bin && ok || bad "a pulled camera file replays differently"

# Faults the Wine recording suite injected into the camera, each recorded
# session replayed on Linux to the recorded result.
mkdir faulted
TESSERA_FAULTED_OUT="Z:$work/faulted" TESSERA_DLL="$(dirname "$exe")/TesseraBackEndDLL.dll" \
  TESSERA_CAMERA="$(dirname "$exe")/TesseraVirtualCamera.dll" "$winerun" "$suite" --gtest_brief=1 >suite.out 2>&1 &&
  ok || { bad "the Wine recording suite"; cat suite.out; }
n=0
for run in faulted/*.run; do
  [ -f "$run" ] || continue
  n=$((n + 1))
  read -r want args < <(tr -d '\r' <"$run")
  rec="${run%.run}.json"
  # shellcheck disable=SC2086
  (cd faulted && "$linux" --replay "$(basename "$rec")" --json $args) >out 2>err
  if grep -q "\"result\":$want[,}]" out && ! grep -q -e deviates -e 'not asked for' err; then ok; else
    bad "faulted $(basename "$rec"): wanted result $want"; cat out err; fi
done
[ "$n" -ge 3 ] && ok || bad "only $n faulted recordings"

# One session recorded on both systems agrees entry by entry, but for what
# the two systems' cameras must answer differently.
both() {  # both STDIN ARGS...
  local input="$1"; shift
  printf '%s' "$input" | win --record w.json --emulate "$@" >/dev/null 2>&1
  printf '%s' "$input" | "$linux" --record l.json --emulate "$@" >/dev/null 2>&1
  if python3 "$here/compare_recordings.py" w.json l.json >cmp.out 2>&1; then ok; else
    bad "Windows and Linux recordings of '$*' differ:"; cat cmp.out; fi
}
both "" status
both "" pull x.bin --kind debug
both "" time "2026-12-23 05:00:00"
both $'0000\n' passcode verify

# A recording that cannot be written is refused before anything runs; the
# camera the run would have registered is not left behind.
win --record /nonexistent-folder/r.json --emulate status >out 2>err; rc=$?
[ "$rc" = 2 ] && [ ! -s out ] && grep -q "cannot write the recording /nonexistent-folder/r.json" err && ok ||
  { bad "unwritable recording: exit $rc"; cat out err; }
mkdir adir
win --record adir --emulate status >out 2>err; rc=$?
[ "$rc" = 2 ] && ok || { bad "a folder as the recording: exit $rc"; cat err; }

# --device: of two registered cameras, the second, by VID:PID and by its
# path's instance; tessera list names both as --device takes them; an
# unknown one is refused with the list.
"$winerun" regsvr32 /s /n /i:"models=A,B;tag=cd" "$(dirname "$exe")/TesseraVirtualCamera.dll"
win list >out 2>err
grep -q '3a7e:6d12.*7&cd&0&0000' out && grep -q '3a7e:6d17.*7&cd&0&0001' out && ok || { bad "list: no --device names"; cat out err; }
win --device 3a7e:6d17 list >out 2>err
grep '3a7e:6d17' out | grep -q '(in use)' && ! grep '3a7e:6d12' out | grep -q '(in use)' && ok ||
  { bad "list --device 3a7e:6d17: not the second camera in use"; cat out err; }
win model >out 2>&1
grep -q "model: 27922" out && ok || { bad "two cameras: not model A first"; cat out; }
win --device 3a7e:6d17 model >out 2>&1
grep -q "model: 27927" out && ok || { bad "--device 3a7e:6d17: not model B"; cat out; }
win --device '7&CD&0&0001' --record dev.json status >out 2>err; rc=$?
[ "$rc" = 0 ] && [ "$(grep -o '"displayName"' dev.json | wc -l)" = 1 ] && grep -q '7&cd&0&0001' dev.json && ok ||
  { bad "--device by instance: exit $rc"; cat out err dev.json; }
"$linux" --replay dev.json status >out 2>err && ! grep -q deviates err && ok || { bad "--device recording replay"; cat out err; }
win --device 3a7e:ffff status >out 2>err; rc=$?
[ "$rc" = 2 ] && grep -q "no camera matches --device 3a7e:ffff" err && grep -q '3a7e:6d17  7&cd&0&0001' err && ok ||
  { bad "unknown --device: exit $rc"; cat out err; }
win --device 'not a device' status >out 2>err; rc=$?
[ "$rc" = 2 ] && ok || { bad "malformed --device: exit $rc"; cat err; }
"$winerun" regsvr32 /s /u /n /i:"tag=cd" "$(dirname "$exe")/TesseraVirtualCamera.dll"

# A recorded watch stopped with Ctrl+C keeps the calls it finished.
setsid "$winerun" "$exe" --record watch.json --emulate status --watch 1 >/dev/null 2>&1 &
pid=$!
for _ in $(seq 80); do grep -q '"op": "get"' watch.json 2>/dev/null && break; sleep 0.25; done
kill -INT -- "-$pid" 2>/dev/null
wait "$pid" 2>/dev/null
"$linux" --replay watch.json status >out 2>err && grep -q "status: 0" out && ok ||
  { bad "the interrupted recording does not replay"; cat out err; }

# Every recording is whole: no spool is left beside one.
spools="$(ls ./*.tessera-spool 2>/dev/null)"
[ -z "$spools" ] && ok || bad "spools left: $spools"

# The DLL file is the one built, byte for byte, after all the recorded runs.
[ "$(sha256sum <"$dll")" = "$dll_before" ] && ok || bad "the DLL file changed"

left="$(cameras)"
[ "$left" = 0 ] && ok || bad "$left camera(s) left registered after the runs"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
