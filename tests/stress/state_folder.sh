#!/usr/bin/env bash
# The emulator's state folder under kill -9 and concurrent runs: 1, 2 and 4
# tessera processes change one folder (pushes of two images, SSL toggles,
# the clock) and are killed outright at a random moment, ROUNDS times each;
# after every round the folder must load and hold one of the pushed images.
# Runs that were not killed must all succeed. Usage: state_folder.sh TESSERA [ROUNDS]
# (TESSERA_STRESS_PROCS: the process counts, "1 2 4" unless given;
# TESSERA_STRESS_KILL=write: each kill aimed at a write in progress.)
#
# Given tessera.exe (of a mingw32 or mingw64 build), the runs are made under
# Wine: each round in a prefix of its own, made from the build's template by
# scripts/wine-run, whose Wine processes and server are ended after the kill
# (a killed run leaves its camera's registration behind in the prefix); the
# check after the round runs in a fresh prefix. Not part of the tests.
set -u
tessera="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; rounds="${2:-50}"
work="$(mktemp -d)" id=$$
wine=""
if [ "${tessera%.exe}" != "$tessera" ]; then
  wine="$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-run"
  build="$(cd "$(dirname "$tessera")" && pwd)"
  while [ "$build" != "/" ] && [ ! -f "$build/CMakeCache.txt" ]; do build="$(dirname "$build")"; done
  export TESSERA_WINE_BUILD="$build"
fi
prefix_of() { echo "$TESSERA_WINE_BUILD/wineprefix-stress-$id-$1"; }
end_prefix() {  # end_prefix NAME: its Wine processes and server ended (bounded), the prefix removed
  local p; p="$(prefix_of "$1")"
  [ -d "$p" ] || return 0
  WINEPREFIX="$p" timeout 20 wineserver -k 2>/dev/null
  WINEPREFIX="$p" timeout 20 wineserver -w 2>/dev/null
  rm -rf "$p" "$p.lock"
}
cleanup() {
  local p
  if [ -n "$wine" ]; then for p in "$TESSERA_WINE_BUILD"/wineprefix-stress-$id-*; do
    [ -d "$p" ] && end_prefix "${p##*/wineprefix-stress-$id-}"; rm -f "$p"; done; fi
  rm -rf "$work"
}
trap cleanup EXIT
# run PREFIX ARGS...: one tessera run (under Wine in the named prefix)
run() {
  local prefix="$1"; shift
  if [ -n "$wine" ]; then WINEPREFIX="$(prefix_of "$prefix")" "$wine" "$tessera" "$@"; else "$tessera" "$@"; fi
}
# Under Wine a run pushes far more slowly: smaller images, so that the kills
# fall all through the runs' cycle, not only into the first push.
if [ -n "$wine" ]; then sizes="2097152 1572864"; else sizes="8388608 6291456"; fi
head -c "${sizes% *}" /dev/urandom >"$work/a.bin"
head -c "${sizes#* }" /dev/urandom >"$work/b.bin"
sum_a="$(sha256sum <"$work/a.bin" | cut -d' ' -f1)"; sum_b="$(sha256sum <"$work/b.bin" | cut -d' ' -f1)"
sum_empty="$(sha256sum </dev/null | cut -d' ' -f1)"

worker() {  # worker STATE LOG PREFIX: changes the folder until killed
  local state="$1" log="$2" prefix="$3" i=0 rc
  while :; do
    for cmd in "push $work/a.bin" "toggle-ssl" "push $work/b.bin" "time"; do
      # shellcheck disable=SC2086
      run "$prefix" --emulate --emulator-state "$state" $cmd >"$log.out" 2>"$log.err"; rc=$?
      # The result is on standard output, the progress on standard error.
      [ $rc = 0 ] || { echo "run $i ($cmd): status $rc: $(grep -v '^DEBUG:' "$log.out" | head -n 2) $(grep -v 'bytes (' "$log.err" | head -n 2)" >>"$log"; }
      i=$((i + 1))
    done
  done
}

damaged=0; failures=0; total=0 mid_write=0 seen_a=0 seen_b=0 seen_none=0
for procs in ${TESSERA_STRESS_PROCS:-1 2 4}; do
  bad=0
  for ((round = 1; round <= rounds; round++)); do
    state="$work/state"; rm -rf "$state"; mkdir "$state"
    pids=()
    for ((p = 0; p < procs; p++)); do
      # Started from a subshell, so that this shell reports no killed job.
      pids+=("$( (setsid bash -c "$(declare -f worker run prefix_of); tessera='$tessera' work='$work' wine='$wine' id='$id' \
                   worker '$state' '$work/log.$p' $procs-$round" >/dev/null 2>&1 & echo $!) )")
    done
    if [ "${TESSERA_STRESS_KILL:-}" = write ]; then
      # Aimed at the writes: the kill as soon as a file being written (a .new
      # file) is seen, after letting 0 to 5 such writes finish (each wait
      # within 60 s), so that later writes are hit as well as the first.
      for ((skip = RANDOM % 6; skip >= 0; skip--)); do
        for ((i = 0; i < 6000; i++)); do compgen -G "$state/*.new" >/dev/null && break; sleep 0.01; done
        [ "$skip" = 0 ] && break
        for ((i = 0; i < 6000; i++)); do compgen -G "$state/*.new" >/dev/null || break; sleep 0.01; done
      done
    elif [ -n "$wine" ]; then
      # Wine takes a second or more to start a run and some 12 s for a cycle
      # of the four: the kill comes at a random moment in the first cycle
      # after a run has first taken the folder (its .lock file).
      for ((i = 0; i < 1200; i++)); do [ -e "$state/.lock" ] && break; sleep 0.05; done
      sleep "$((RANDOM % 12)).$((RANDOM % 10))"
    else
      sleep "0.$((RANDOM % 900 + 300))"
    fi
    for pid in "${pids[@]}"; do kill -9 -- "-$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do while kill -0 -- "-$pid" 2>/dev/null; do sleep 0.01; done; done
    [ -z "$wine" ] || end_prefix "$procs-$round"
    total=$((total + 1))
    # How the kills fell: in the middle of writing an image or file (a .new
    # file left for the next load), and which image was left pending.
    compgen -G "$state/*.new" >/dev/null && mid_write=$((mid_write + 1))
    # The quiet check: the folder loads, and pending.bin is a whole image
    # that images.sha256 records.
    if ! out="$(run "check-$procs-$round" --emulate --emulator-state "$state" status 2>&1)"; then
      bad=$((bad + 1)); echo "round $round, $procs processes: the folder does not load: $out"
    else
      sum="$(sha256sum 2>/dev/null <"$state/pending.bin" | cut -d' ' -f1)"
      [ -f "$state/pending.bin" ] || sum="$sum_empty"
      recorded="$(sed -n 's/^pending.bin [0-9]* //p' "$state/images.sha256" 2>/dev/null)"
      case "$sum" in "$sum_a") seen_a=$((seen_a + 1)) ;; "$sum_b") seen_b=$((seen_b + 1)) ;; "$sum_empty") seen_none=$((seen_none + 1)) ;; esac
      if [ "$sum" != "$sum_a" ] && [ "$sum" != "$sum_b" ] && [ "$sum" != "$sum_empty" ]; then
        bad=$((bad + 1)); echo "round $round, $procs processes: pending.bin is no pushed image"
      elif [ -n "$recorded" ] && [ "$recorded" != "$sum" ]; then
        bad=$((bad + 1)); echo "round $round, $procs processes: pending.bin is not the recorded image"
      fi
    fi
    for ((p = 0; p < procs; p++)); do
      if [ -s "$work/log.$p" ]; then
        # A run killed by the round ends with 137 and is not counted.
        n="$(grep -vc 'status 137' "$work/log.$p")"
        [ "$n" = 0 ] || { failures=$((failures + n)); grep -v 'status 137' "$work/log.$p" | head -n 3; }
      fi
      rm -f "$work/log.$p" "$work/log.$p.err" "$work/log.$p.out"
    done
    [ -z "$wine" ] || end_prefix "check-$procs-$round"
  done
  damaged=$((damaged + bad))
  echo "$procs process(es): $bad damaged folders in $rounds kills"
done
echo "kills while a file was being written: $mid_write; left pending: the first image $seen_a, the second $seen_b, none $seen_none"
echo "$damaged damaged folders in $total kills; $failures failed runs"
[ "$damaged" = 0 ] && [ "$failures" = 0 ]
