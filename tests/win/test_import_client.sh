#!/usr/bin/env bash
# A client of the import library under Wine: its import table names each
# export exactly as the DLL exports it, and, with a virtual camera registered
# in the prefix, it runs every export to the expected results. The
# Microsoft-ABI client imports all fifteen; the MinGW client (KIND mingw)
# all but ordinal 1, whose C++ symbol it finds by ordinal.
# Usage: test_import_client.sh WINE_RUN CLIENT_EXE DLL CAMERA_DLL OBJDUMP [msvc|mingw]
# (WINEPREFIX: the test's own prefix)
set -u
winerun="$1"; client="$2"; dll="$3"; camera="$4"; objdump="$5"; kind="${6:-msvc}"
work="$(mktemp -d)"
# Only this shell removes it: a background job signalled before it has started its program is
# still a copy of this shell, and would run this trap too.
trap '[ "$BASHPID" = "$$" ] && rm -rf "$work"' EXIT
failed=0

exports="$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort)"
want=15
if [ "$kind" = mingw ]; then exports="$(grep -v '^?pullFile_opt@@' <<<"$exports")"; want=14; fi
imports="$("$objdump" -p "$client" | sed -n '/DLL Name: TesseraBackEndDLL.dll/,/^$/p' |
  awk 'NR > 2 && NF == 3 {print $3}' | sort)"
if [ "$imports" != "$exports" ] || [ "$(wc -l <<<"$imports")" != "$want" ]; then
  echo "FAIL the client's imports are not the DLL's exports:"; diff <(echo "$exports") <(echo "$imports"); failed=1
fi

cp "$client" "$dll" "$work"/
echo "0 2 40 1" >"$work/backendsimfile.txt"
"$winerun" regsvr32 /s /i:"models=A;tag=5c1e" "$camera" || { echo "FAIL regsvr32 of the virtual camera"; exit 1; }
(cd "$work" && "$winerun" "./$(basename "$client")") >"$work/out" 2>&1
rc=$?
"$winerun" regsvr32 /s /u /i:"tag=5c1e" "$camera"
grep -v -e '^DEBUG:' -e '^file name section' "$work/out"
[ $rc = 0 ] || { echo "FAIL the client exited with $rc"; failed=1; }
exit $failed
