#!/usr/bin/env bash
# libTesseraBackEndDLL.so shows the fifteen exports under their plain names and nothing else.
set -euo pipefail
so="$1"
expected="GetDeviceStatus GetDeviceStatus_sim SetDeviceTime SetPassword StartSoftUpdate ToggleSSL VerifyPassword WriteDebugLogs getDeviceType pullFile pullFileArb pullFileDebug pullFileSysInfo pullFile_opt pushFile"
actual="$(nm -D --defined-only "$so" | awk '$2 != "A" {print $3}' | sed 's/@.*//' | sort | tr '\n' ' ' | sed 's/ $//')"
want="$(tr ' ' '\n' <<<"$expected" | sort | tr '\n' ' ' | sed 's/ $//')"
if [ "$actual" != "$want" ]; then
  echo "exports differ:"; diff <(tr ' ' '\n' <<<"$want") <(tr ' ' '\n' <<<"$actual") || true; exit 1
fi
echo "exports: 15 plain names, nothing else"
