#!/usr/bin/env bash
# The DLL's export table (32 or 64 bits): exactly these ordinals and symbols,
# and imports of Windows system DLLs only.
set -euo pipefail
objdump="$1"; dll="$2"
dump="$("$objdump" -p "$dll")"
# The 64-bit DLL: the same ordinals, no stdcall decoration, 64-bit pointers in the C++ symbol.
if "$objdump" -f "$dll" | grep -q 'file format pei-x86-64'; then
  first="1 ?pullFile_opt@@YAHPEBDH0@Z
2 GetDeviceStatus
3 GetDeviceStatus_sim"
else
  first="1 ?pullFile_opt@@YAHPBDH0@Z
2 _GetDeviceStatus@16
3 _GetDeviceStatus_sim@16"
fi
expected="$first
4 SetDeviceTime
5 SetPassword
6 StartSoftUpdate
7 ToggleSSL
8 VerifyPassword
9 WriteDebugLogs
10 getDeviceType
11 pullFile
12 pullFileArb
13 pullFileDebug
14 pullFileSysInfo
15 pushFile"
base="$(sed -n 's/^Ordinal Base[[:space:]]*\([0-9]*\).*/\1/p' <<<"$dump")"
[ "$base" = 1 ] || { echo "ordinal base is '$base', not 1"; exit 1; }
actual="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" |
  sed -n 's/^[[:space:]]*\[[[:space:]]*\([0-9]*\)\][[:space:]]*\(.*\)$/\1 \2/p' |
  awk '{print $1 + 1, $2}' | sort -n)"
if [ "$actual" != "$expected" ]; then
  echo "export table differs:"; diff <(echo "$expected") <(echo "$actual") || true; exit 1
fi
entries="$(grep -c 'Export RVA' <<<"$dump" || true)"
[ "$entries" = 15 ] || { echo "$entries address-table entries, not 15"; exit 1; }
imports="$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u)"
for dllname in $imports; do
  case "$dllname" in
    kernel32.dll|msvcrt.dll|ole32.dll|oleaut32.dll|user32.dll|advapi32.dll|ucrtbase.dll|api-ms-win-*) ;;
    *) echo "imports $dllname, which is no Windows system DLL"; exit 1 ;;
  esac
done
echo "export table: 15 exports at ordinals 1-15; imports: $(echo $imports)"
