#!/usr/bin/env bash
# libTesseraBackEndDLL.so shows the fifteen exports under their plain names and nothing else,
# and takes nothing from the platform layer but the project's own names.
# Usage: check_exports.sh LIBRARY_SO [PLATFORM_SO]
set -euo pipefail
so="$1"
expected="GetDeviceStatus GetDeviceStatus_sim SetDeviceTime SetPassword StartSoftUpdate ToggleSSL VerifyPassword WriteDebugLogs getDeviceType pullFile pullFileArb pullFileDebug pullFileSysInfo pullFile_opt pushFile"
actual="$(nm -D --defined-only "$so" | awk '$2 != "A" {print $3}' | sed 's/@.*//' | sort | tr '\n' ' ' | sed 's/ $//')"
want="$(tr ' ' '\n' <<<"$expected" | sort | tr '\n' ' ' | sed 's/ $//')"
if [ "$actual" != "$want" ]; then
  echo "exports differ:"; diff <(tr ' ' '\n' <<<"$want") <(tr ' ' '\n' <<<"$actual") || true; exit 1
fi
echo "exports: 15 plain names, nothing else"

# What it takes from the platform layer (PLATFORM_SO): only the project's own
# names (tessera::, the port), no Windows name, so that no program's own
# Sleep or CreateFileW can take the library's calls over.
if [ -n "${2:-}" ]; then
  imports="$(nm -D --undefined-only "$so" | awk '{print $NF}' | sed 's/@.*//' | sort -u)"
  offered="$(nm -D --defined-only "$2" | awk '{print $3}' | sed 's/@.*//' | sort -u)"
  foreign="$(comm -12 <(echo "$imports") <(echo "$offered") | c++filt | grep -v '^tessera::' || true)"
  if [ -n "$foreign" ]; then
    echo "takes from the platform layer outside the project's names:"; echo "$foreign"; exit 1
  fi
  echo "imports from the platform layer: the project's own names only"
fi
