#!/usr/bin/env bash
# libTesseraBackEndDLL.so shows the fifteen exports under their plain names and nothing else,
# and imports nothing but the runtimes and the project's own names.
set -euo pipefail
so="$1"
expected="GetDeviceStatus GetDeviceStatus_sim SetDeviceTime SetPassword StartSoftUpdate ToggleSSL VerifyPassword WriteDebugLogs getDeviceType pullFile pullFileArb pullFileDebug pullFileSysInfo pullFile_opt pushFile"
actual="$(nm -D --defined-only "$so" | awk '$2 != "A" {print $3}' | sed 's/@.*//' | sort | tr '\n' ' ' | sed 's/ $//')"
want="$(tr ' ' '\n' <<<"$expected" | sort | tr '\n' ' ' | sed 's/ $//')"
if [ "$actual" != "$want" ]; then
  echo "exports differ:"; diff <(tr ' ' '\n' <<<"$want") <(tr ' ' '\n' <<<"$actual") || true; exit 1
fi
echo "exports: 15 plain names, nothing else"

# What it takes from other libraries: the C and C++ runtimes' versioned
# symbols, and otherwise only the project's own (tessera::, the platform's
# port; and a sanitizer's runtime in its builds): no Windows name, so that no
# program's own Sleep or CreateFileW can take the library's calls over.
foreign="$(nm -D --undefined-only "$so" | awk '$1 == "U" && $2 !~ /@/ {print $2}' | c++filt |
  grep -Ev '^(tessera::|__(asan|ubsan|tsan|lsan|sanitizer|sancov)_)' || true)"
if [ -n "$foreign" ]; then
  echo "imports outside the runtimes and the project:"; echo "$foreign"; exit 1
fi
echo "imports: the runtimes' and the project's own only"
