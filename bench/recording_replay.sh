#!/usr/bin/env bash
# How much memory and time a replay of a long recording takes: records a push
# of MIB MiB against the emulated camera (tessera --record), then replays it
# (tessera --replay) on Linux and, given a mingw32 build, with tessera.exe
# under Wine, printing each one's peak resident memory. Not part of the tests.
# Usage: bench/recording_replay.sh [MIB] [BUILD_LINUX] [BUILD_MINGW32]
set -u
cd "$(dirname "$0")/.."
mib="${1:-27}"; linux="${2:-build/linux}"; mingw="${3:-}"
work="$(mktemp -d)"
# Only this shell removes it: a background job signalled before it has started its program is
# still a copy of this shell, and would run this trap too.
trap '[ "$BASHPID" = "$$" ] && rm -rf "$work"' EXIT
head -c "$((mib * 1048576))" /dev/urandom >"$work/image.bin"
measure() {  # measure LABEL COMMAND...: peak resident memory and time of one run
  local label="$1"; shift
  /usr/bin/time -f "%M %e" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || { echo "$label failed:"; tail -n 5 "$work/err"; return 1; }
  read -r kb seconds <"$work/time"
  awk -v l="$label" -v kb="$kb" -v s="$seconds" 'BEGIN { printf "%-28s %8.1f MB peak, %6.1f s\n", l, kb / 1024, s }'
}
measure "record ($mib MiB push)" "$linux/tools/tessera" --emulate --record "$work/rec.json" push "$work/image.bin" || exit 1
echo "recording: $(stat -c %s "$work/rec.json") bytes, $(tail -n 1 "$work/rec.json")"
measure "replay, Linux" "$linux/tools/tessera" --replay "$work/rec.json" push "$work/image.bin" || exit 1
if [ -n "$mingw" ]; then
  exe="$(find "$mingw" -name tessera.exe -not -path '*/wineprefix*' | head -n 1)"
  export TESSERA_WINE_BUILD="$(cd "$mingw" && pwd)" WINEPREFIX="$work/wineprefix"
  measure "replay, tessera.exe (Wine)" scripts/wine-run "$exe" --replay "Z:$work/rec.json" push "Z:$work/image.bin" || exit 1
fi
