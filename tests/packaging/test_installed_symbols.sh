#!/usr/bin/env bash
# What the install tree's libraries show other programs: in the dynamic symbol
# table of every ELF library it holds, only the fifteen exports and the
# project's own names (tessera::..., their typeinfo and vtables, tessera_...,
# Tessera...). No Windows name, which a program defining one of its own would
# take over; no test hook; no instantiation of the standard library. And
# nothing installed is, or needs, the test-only library.
# Usage: test_installed_symbols.sh BUILD_DIR
set -u
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }

stage="$work/stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr/local >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "FAIL cmake --install"; exit 1; }

exports="GetDeviceStatus GetDeviceStatus_sim SetDeviceTime SetPassword StartSoftUpdate ToggleSSL VerifyPassword
WriteDebugLogs getDeviceType pullFile pullFileArb pullFileDebug pullFileSysInfo pullFile_opt pushFile"
own='^(((typeinfo|typeinfo name|vtable|VTT|guard variable|construction vtable) for )?tessera::|tessera_|Tessera)'
# The test-only library's hooks, which carry the project's namespace too.
hooks='^tessera::platform::(ArmFault|ClearFaults|Ledger|Sleeps|ResetSleeps|SetRealSleep)\(|^tessera::platform::(detail::(g_|Armed|Record)|testing::)'

libraries=0
while IFS= read -r f; do
  file -b "$f" | grep -q '^ELF .*shared object' || continue
  name="${f#"$stage"/}"
  names="$(nm -D --defined-only "$f" | awk '$2 != "A" {print $3}' | sed 's/@.*//' | c++filt)"
  libraries=$((libraries + 1))
  echo "$name: $(grep -c . <<<"$names") names"
  foreign="$(grep -vxF -f <(tr ' ' '\n' <<<"$exports" | grep .) <<<"$names" | grep -vE "$own")"
  [ -n "$foreign" ] && fail "$name shows $(grep -c . <<<"$foreign") names not its own:" && sed 's/^/  /' <<<"$foreign"
  hooked="$(grep -E "$hooks" <<<"$names")"
  [ -n "$hooked" ] && fail "$name shows the test hooks:" && sed 's/^/  /' <<<"$hooked"
done < <(find "$stage" -type f \( -name '*.so' -o -name '*.so.*' \) | sort)
[ "$libraries" -ge 2 ] || fail "only $libraries libraries installed"

# Neither installed as a file nor needed by any installed program or library.
testing="$(find "$stage" -name '*tessera_platform_testing*')"
[ -n "$testing" ] && fail "the test-only library is installed: $testing"
while IFS= read -r f; do
  file -b "$f" | grep -q '^ELF ' || continue
  readelf -d "$f" | grep -q 'NEEDED.*tessera_platform_testing' && fail "${f#"$stage"/} needs the test-only library"
done < <(find "$stage" -type f)

[ $failed = 0 ] && echo "the installed libraries show the fifteen exports and the project's own names only"
exit $failed
