#!/usr/bin/env bash
# The Windows zip built by CPack: the DLL, its public header, import libraries
# (MinGW and Microsoft) and .def file (and tessera.exe when the build has it), and the DLL's
# version resource carrying the project version.
set -u
build="$1" objdump="$2" version="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }

cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack -G ZIP"; exit 1; }
zip="$(ls "$work"/*.zip | head -n 1)"
python3 -m zipfile -l "$zip" | awk 'NR > 1 {print $1}' | sed 's|^[^/]*/||' >"$work/list"
want="bin/TesseraBackEndDLL.dll include/TesseraBackEnd.h lib/TesseraBackEndDLL.def lib/TesseraBackEndDLL.lib lib/cmake/TesseraBackEnd/TesseraBackEndConfig.cmake"
[ -n "$(find "$build" -name tessera.exe -print -quit)" ] && want="$want bin/tessera.exe"
for f in $want; do grep -qx "$f" "$work/list" || fail "not in the zip: $f"; done
grep -qE '^lib/(lib)?TesseraBackEndDLL(\.dll)?\.a$' "$work/list" || fail "no import library in the zip"

python3 -m zipfile -e "$zip" "$work/x"
# Stripped, and a README at the top that names every file the zip holds.
readme="$(find "$work/x" -maxdepth 2 -name README.txt | head -n 1)"
if [ -z "$readme" ]; then fail "no README.txt in the zip"; else
  while read -r f; do
    [ "$f" = README.txt ] && continue
    grep -qF -- "  $f" "$readme" || fail "README.txt does not list $f"
  done <"$work/list"
fi
while read -r f; do
  case "$f" in *.dll|*.exe)
    "$objdump" -h "$(find "$work/x" -path "*/$f" | head -n 1)" | grep -qE '\.debug_(info|line)' && fail "$f is not stripped" ;;
  esac
done <"$work/list"
ls "$work"/*dbgsym*.tar.xz >/dev/null 2>&1 || fail "no archive of the debug information beside the zip"
dll="$(find "$work/x" -name TesseraBackEndDLL.dll | head -n 1)"
"$objdump" -h "$dll" | grep -q '\.rsrc' || fail "the DLL has no resource section"
if command -v wrestool >/dev/null; then
  wrestool -l "$dll" | grep -q 'type=version' || fail "wrestool finds no version resource"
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
[ $failed = 0 ] && echo "the Windows zip holds the DLL with version $version, header, import library and .def"
exit $failed
