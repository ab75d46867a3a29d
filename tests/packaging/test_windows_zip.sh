#!/usr/bin/env bash
# The Windows zip built by CPack: for each width, a folder (x86/, x64/) that
# is a whole install prefix: the DLL of that width, its public header, its
# import libraries (MinGW and Microsoft) and .def file, tessera.exe when the
# build has it; each DLL's version resource carries the project version.
# Everything is stripped, a README.txt at the top names every file, and the
# debug information is in an archive beside the zip.
# Usage: test_windows_zip.sh BUILD VERSION [WIDTH...]
# Without widths only BUILD's own is packed and checked; with "x86 x64" the
# zip of both (the other preset's build beside BUILD must have been built).
set -u
build="$1" version="$2"; shift 2
widths="$*"
own=x86
grep -q '^TESSERA_WINE_ARCH:INTERNAL=win64' "$build/CMakeCache.txt" && own=x64
if [ -z "$widths" ]; then widths="$own"; export TESSERA_ZIP_ONE_WIDTH=1; fi
work="$(mktemp -d)"
# Only this shell removes it: a background job signalled before it has started its program is
# still a copy of this shell, and would run this trap too.
trap '[ "$BASHPID" = "$$" ] && rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }

cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack -G ZIP"; exit 1; }
zip="$(ls "$work"/*.zip | head -n 1)"
python3 -m zipfile -l "$zip" | awk 'NR > 1 {print $1}' | sed 's|^[^/]*/||' >"$work/list"
python3 -m zipfile -e "$zip" "$work/x"
top="$(find "$work/x" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
present="$(sed -n 's#^\(x86\|x64\)/.*#\1#p' "$work/list" | sort -u | tr '\n' ' ')"
[ "$present" = "$(echo $widths | tr ' ' '\n' | sort | tr '\n' ' ')" ] || fail "the zip holds the widths '$present', not '$widths'"

readme="$top/README.txt"
if [ ! -f "$readme" ]; then fail "no README.txt at the zip's top"; else
  while read -r f; do
    case "$f" in README.txt|*/) continue ;; esac
    grep -qF -- "  $f" "$readme" || fail "README.txt does not list $f"
  done <"$work/list"
fi
# It says which compiler takes which import library.
grep -qE 'libTesseraBackEndDLL\.dll\.a  -  .*MinGW' "$readme" || fail "README.txt does not say the .dll.a is MinGW's"
grep -qE 'TesseraBackEndDLL\.lib  -  .*Microsoft' "$readme" || fail "README.txt does not say the .lib is Microsoft's"
ls "$work"/*dbgsym*.tar.xz >/dev/null 2>&1 || fail "no archive of the debug information beside the zip"

for w in $widths; do
  want="bin/TesseraBackEndDLL.dll include/TesseraBackEnd.h lib/TesseraBackEndDLL.def lib/TesseraBackEndDLL.lib"
  want="$want lib/libTesseraBackEndDLL.dll.a lib/cmake/TesseraBackEnd/TesseraBackEndConfig.cmake"
  [ -n "$(find "$build" -name tessera.exe -print -quit)" ] && want="$want bin/tessera.exe"
  for f in $want; do grep -qx "$w/$f" "$work/list" || fail "not in the zip: $w/$f"; done

  objdump=i686-w64-mingw32-objdump
  [ "$w" = x64 ] && objdump=x86_64-w64-mingw32-objdump
  dll="$top/$w/bin/TesseraBackEndDLL.dll"
  [ -f "$dll" ] || continue
  format="$("$objdump" -f "$dll" | sed -n 's/.*file format //p')"
  case "$w:$format" in
    x86:pei-i386|x64:pei-x86-64) ;;
    *) fail "$w/bin/TesseraBackEndDLL.dll is $format" ;;
  esac
  # Each import library is of its DLL's machine.
  lib="$top/$w/lib/TesseraBackEndDLL.lib"
  machine="$(llvm-readobj-14 --file-headers "$lib" 2>/dev/null | sed -n 's/^ *Machine: IMAGE_FILE_MACHINE_\([A-Z0-9]*\).*/\1/p' | sort -u)"
  case "$w:$machine" in
    x86:I386|x64:AMD64) ;;
    *) fail "$w/lib/TesseraBackEndDLL.lib is for '$machine'" ;;
  esac
  while read -r f; do
    case "$f" in "$w"/*.dll|"$w"/*.exe)
      "$objdump" -h "$top/$f" | grep -qE '\.debug_(info|line)' && fail "$f is not stripped" ;;
    esac
  done <"$work/list"
  # The MinGW import library names the stdcall exports as the header's
  # declarations import them (x86: the decorated name with one underscore).
  nm="${objdump%objdump}nm"
  imp="__imp_GetDeviceStatus __imp_GetDeviceStatus_sim"
  [ "$w" = x86 ] && imp="__imp__GetDeviceStatus@16 __imp__GetDeviceStatus_sim@16"
  for s in $imp; do
    "$nm" "$top/$w/lib/libTesseraBackEndDLL.dll.a" 2>/dev/null | grep -qE " I $s\$" ||
      fail "$w/lib/libTesseraBackEndDLL.dll.a has no $s"
  done
  "$objdump" -h "$dll" | grep -q '\.rsrc' || fail "$w: the DLL has no resource section"
  if command -v wrestool >/dev/null; then
    wrestool -l "$dll" | grep -q 'type=version' || fail "$w: wrestool finds no version resource"
    wrestool -x --raw --type=version "$dll" >"$work/version.res"
    python3 - "$work/version.res" "$version" <<'PY' || failed=1
import struct, sys
data = open(sys.argv[1], "rb").read()
want = sys.argv[2]
major, minor, patch = (int(x) for x in want.split("."))
i = data.find(struct.pack("<I", 0xFEEF04BD))
if i < 0:
    sys.exit("FAIL no VS_FIXEDFILEINFO")
_, _, fms, fls, pms, pls = struct.unpack_from("<6I", data, i)
if (fms, fls) != ((major << 16) | minor, patch << 16) or (pms, pls) != (fms, fls):
    sys.exit("FAIL fixed versions %x.%x / %x.%x, wanted %s" % (fms, fls, pms, pls, want))
text = data.decode("utf-16-le", "replace")
for key in ("FileVersion", "ProductVersion"):
    j = text.find(key)
    if j < 0 or want not in text[j:j + 40]:
        sys.exit("FAIL %s is not %s" % (key, want))
PY
  fi
done
[ $failed = 0 ] && echo "the Windows zip holds, for $widths, the DLL with version $version, header, import libraries and .def"
exit $failed
