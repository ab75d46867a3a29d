#!/usr/bin/env bash
# The emulator's state folder under kill -9 and concurrent runs: 1, 2 and 4
# tessera processes change one folder (pushes of two images, SSL toggles,
# the clock) and are killed outright at a random moment, ROUNDS times each;
# after every round the folder must load and hold one of the pushed images.
# Runs that were not killed must all succeed. Usage: state_folder.sh TESSERA [ROUNDS]
set -u
tessera="$1"; rounds="${2:-50}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
head -c 8388608 /dev/urandom >"$work/a.bin"
head -c 6291456 /dev/urandom >"$work/b.bin"
sum_a="$(sha256sum <"$work/a.bin" | cut -d' ' -f1)"; sum_b="$(sha256sum <"$work/b.bin" | cut -d' ' -f1)"
sum_empty="$(sha256sum </dev/null | cut -d' ' -f1)"

worker() {  # worker STATE LOG: changes the folder until killed
  local state="$1" log="$2" i=0 rc
  while :; do
    for cmd in "push $work/a.bin" "toggle-ssl" "push $work/b.bin" "time"; do
      # shellcheck disable=SC2086
      "$tessera" --emulate --emulator-state "$state" $cmd >/dev/null 2>"$log.err"; rc=$?
      [ $rc = 0 ] || { echo "run $i ($cmd): status $rc: $(head -n 2 "$log.err")" >>"$log"; }
      i=$((i + 1))
    done
  done
}

damaged=0; failures=0; total=0
for procs in 1 2 4; do
  bad=0
  for ((round = 1; round <= rounds; round++)); do
    state="$work/state"; rm -rf "$state"; mkdir "$state"
    pids=()
    for ((p = 0; p < procs; p++)); do
      # Started from a subshell, so that this shell reports no killed job.
      pids+=("$( (setsid bash -c "$(declare -f worker); tessera='$tessera' work='$work' worker '$state' '$work/log.$p'" \
                 >/dev/null 2>&1 & echo $!) )")
    done
    sleep "0.$((RANDOM % 900 + 300))"
    for pid in "${pids[@]}"; do kill -9 -- "-$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do while kill -0 -- "-$pid" 2>/dev/null; do sleep 0.01; done; done
    total=$((total + 1))
    # The quiet check: the folder loads, and pending.bin is a whole image
    # that images.sha256 records.
    if ! out="$("$tessera" --emulate --emulator-state "$state" status 2>&1)"; then
      bad=$((bad + 1)); echo "round $round, $procs processes: the folder does not load: $out"
    else
      sum="$(sha256sum 2>/dev/null <"$state/pending.bin" | cut -d' ' -f1)"
      [ -f "$state/pending.bin" ] || sum="$sum_empty"
      recorded="$(sed -n 's/^pending.bin [0-9]* //p' "$state/images.sha256" 2>/dev/null)"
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
      rm -f "$work/log.$p" "$work/log.$p.err"
    done
  done
  damaged=$((damaged + bad))
  echo "$procs process(es): $bad damaged folders in $rounds kills"
done
echo "$damaged damaged folders in $total kills; $failures failed runs"
[ "$damaged" = 0 ] && [ "$failures" = 0 ]
