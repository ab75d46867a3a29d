#!/usr/bin/env bash
# tessera against what an unlucky machine holds: special files where a file
# is expected (none may hold a run waiting for the other end of a FIFO), and
# what a pull killed outright leaves behind, and two runs at once.
set -u
tessera="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
work="$(mktemp -d)"
# Only this shell removes it: a background job signalled before it has started its program is
# still a copy of this shell, and would run this trap too.
trap '[ "$BASHPID" = "$$" ] && rm -rf "$work"' EXIT
passed=0; failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL $*"; }
check() {  # check NAME EXPECTED_STATUS COMMAND...: within 20 s, or it hangs
  local name="$1" want="$2"; shift 2
  timeout 20 "$@" >"$work/out" 2>"$work/err" </dev/null
  local got=$?
  if [ "$got" = "$want" ]; then pass; else fail "$name: status $got, wanted $want"; cat "$work/out" "$work/err"; fi
}
expect_in() {  # expect_in NAME TEXT FILE
  if grep -qF -- "$2" "$3"; then pass; else fail "$1: '$2' not in output:"; cat "$3"; fi
}
held() {  # held FILE: returns once another process holds FILE's lock (flock)
  for _ in $(seq 200); do flock -n "$1" true || return 0; sleep 0.05; done
  fail "nobody took the lock of $1"
}
release() {  # release PID: ends a `flock FILE sleep` holder and the command it runs
  pkill -P "$1" 2>/dev/null; kill "$1" 2>/dev/null; wait "$1" 2>/dev/null
}

# --- special files
mkfifo "$work/fifo"
check "push of a FIFO" 2 "$tessera" --emulate push "$work/fifo"
expect_in "push of a FIFO: why" "is a FIFO, not a regular file" "$work/err"
check "push of a device" 2 "$tessera" --emulate push /dev/zero
check "record into a FIFO" 2 "$tessera" --emulate --record "$work/fifo" status
expect_in "record into a FIFO: why" "cannot record into $work/fifo: it is a FIFO, not a regular file" "$work/err"
check "replay a FIFO" 2 "$tessera" --replay "$work/fifo" status
expect_in "replay a FIFO: why" "is a FIFO, not a regular file" "$work/err"
check "replay a device" 2 "$tessera" --replay /dev/zero status
# Another host's recording (the environment) into a FIFO: the run keeps its
# result, and the recording is refused, not waited for.
check "TESSERA_RECORD names a FIFO" 0 env TESSERA_RECORD="$work/fifo" "$tessera" --emulate status
expect_in "TESSERA_RECORD names a FIFO: why" "not a regular file" "$work/err"
[ -p "$work/fifo" ] && pass || fail "the FIFO was replaced"
mkfifo "$work/backendsimfile.txt"
check "sim-status from a FIFO" 1 bash -c 'cd "$0" && exec "$1" sim-status' "$work" "$tessera"
expect_in "sim-status from a FIFO: as no file" "no simulated status file" "$work/err"

# --- temporary files a pull killed outright left beside its destination
state="$work/state"; mkdir "$state" "$work/dest"
head -c 4400 /dev/urandom >"$work/image.bin"
check "push for the pulls" 0 "$tessera" --emulate --emulator-state "$state" push "$work/image.bin"
"$tessera" --emulate --emulator-state "$state" pull "$work/dest/k.bin" --kind arb --name image.bin >/dev/null 2>&1 &
pid=$!
for _ in $(seq 100); do ls -A "$work/dest" | grep -q tessera- && break; sleep 0.05; done
kill -9 "$pid"; wait "$pid" 2>/dev/null
left="$(ls -A "$work/dest")"
[ -n "$left" ] && pass || fail "the killed pull left nothing to remove"
# Beside it, in a folder shared as /tmp is (sticky, writable by all), what
# only looks like a pull's: its name, a running pull's, a newer one, another
# user's, a link, and the user's own files named much like it.
chmod 1777 "$work/dest"
touch -d '1 minute ago' "$work/dest/$left" "$work/dest/.other.bin.tessera-pull-AbC123"
(cd "$work/dest" && touch -d '1 minute ago' .k.bin.tessera-pull-held01 .k.bin.tessera-pull-x .other.bin.tessera-AbC123 \
  keep.tessera-abc123 .draft.tessera-final1 .k.bin.tessera-pull-Other1 && ln -s "$work/image.bin" .k.bin.tessera-pull-Link01)
chown 65534 "$work/dest/.draft.tessera-final1" "$work/dest/.k.bin.tessera-pull-Other1"  # another user's
touch -d '1 minute' "$work/dest/.k.bin.tessera-pull-later1"  # newer than the next run: not its to judge
flock "$work/dest/.k.bin.tessera-pull-held01" sleep 30 &
holder=$!
held "$work/dest/.k.bin.tessera-pull-held01"
check "pull removes stale temporary files" 0 "$tessera" --emulate --emulator-state "$state" pull "$work/dest/k.bin" --kind arb --name image.bin
expect_in "and says so" "tessera: removed $work/dest/$left, left by a pull that was stopped outright" "$work/err"
expect_in "and says so for each" "tessera: removed $work/dest/.other.bin.tessera-pull-AbC123," "$work/err"
kept="$(ls -A "$work/dest" | tr '\n' ' ')"
want=".draft.tessera-final1 .k.bin.tessera-pull-Link01 .k.bin.tessera-pull-Other1 .k.bin.tessera-pull-held01 "
want+=".k.bin.tessera-pull-later1 .k.bin.tessera-pull-x .other.bin.tessera-AbC123 k.bin keep.tessera-abc123 "
[ "$kept" = "$want" ] && pass || fail "left beside the destination: $kept"
release "$holder"
cmp -s "$work/image.bin" "$work/dest/k.bin" && pass || fail "the pull after the cleanup differs"

# --- an update's step the state folder cannot keep fails the run, and the
# camera stays at its last kept step (the step that applies the image needs
# more room than a file-size limit of 1 KiB leaves)
update="$work/update"; mkdir "$update"
check "push for the update" 0 "$tessera" --emulate --emulator-state "$update" push "$work/image.bin"
check "soft-update" 0 "$tessera" --emulate --emulator-state "$update" soft-update
for percent in 25 50 75; do
  check "status at $percent %" 0 "$tessera" --json --emulate --emulator-state "$update" status
  expect_in "status at $percent %: its step" "\"percent\":$percent" "$work/out"
done
check "a step that cannot be kept" 1 bash -c 'ulimit -f 1; exec "$0" "$@"' "$tessera" --json --emulate --emulator-state "$update" status
expect_in "a step that cannot be kept: the last kept one" '"percent":75' "$work/out"
expect_in "a step that cannot be kept: why" '"error":"emulator"' "$work/out"
[ "$(cat "$update/update.txt")" = 75 ] && pass || fail "update.txt holds $(cat "$update/update.txt"), not 75"
check "the step once it can be kept" 0 "$tessera" --json --emulate --emulator-state "$update" status
expect_in "the step once it can be kept: applied" '"camera_status":2' "$work/out"

# --- names as long as the file system takes: the temporary file's name is
# cut, the destination's is not.
long=$(printf 'n%.0s' $(seq 240)); longest=$(printf 'n%.0s' $(seq 255)); wide=$(printf '\xc3\xa9%.0s' $(seq 127))
for name in "$long" "$longest" "$wide" "x$wide"; do
  check "pull into a name of ${#name} characters" 0 "$tessera" --emulate --emulator-state "$state" pull "$work/dest/$name" --kind arb --name image.bin
  cmp -s "$work/image.bin" "$work/dest/$name" && pass || fail "the pull into a name of ${#name} characters differs"
  rm -f "$work/dest/$name"
done

# --- two runs on the real cameras take turns; emulated ones need no turn
export TESSERA_CAMERA_LOCK="$work/camera.lock"
touch "$TESSERA_CAMERA_LOCK"
flock "$TESSERA_CAMERA_LOCK" sleep 30 &
holder=$!
held "$TESSERA_CAMERA_LOCK"
check "an emulated run does not wait" 0 "$tessera" --emulate status
if grep -q "waiting for the camera" "$work/err"; then fail "an emulated run waited for the camera"; else pass; fi
# A run on the real cameras is seen waiting, then the holder lets go.
timeout 20 "$tessera" status >"$work/out" 2>"$work/err" </dev/null &
waiter=$!
for _ in $(seq 200); do grep -q "waiting for the camera" "$work/err" && break; sleep 0.05; done
if kill -0 "$waiter" 2>/dev/null; then pass; else fail "the run did not wait for the lock"; fi
release "$holder"
wait "$waiter"
got=$?
if [ "$got" = 1 ]; then pass; else fail "a run on the real camera waits its turn: status $got, wanted 1"; cat "$work/out" "$work/err"; fi
expect_in "and says so" "tessera: waiting for the camera: another tessera run is using it" "$work/err"

# --- the camera lock is one lock for every user of the machine, or the run
# stops and names the file: it never falls back to a lock of its own, and
# it gives no mode to a file it did not create.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  as_other=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chmod 755 "$work"
  locks="$work/locks"; mkdir -m 1777 "$locks"; mkdir -m 755 "$work/closed"
  touch "$locks/private"; chmod 600 "$locks/private"
  touch "$work/root-only"; chmod 600 "$work/root-only"; ln "$work/root-only" "$locks/linked"
  ln -s "$work/root-only" "$locks/symlink"; mkfifo "$locks/fifo"; mkdir "$locks/folder"
  # user  lock file           why it is refused
  while read -r user lock why; do
    run=(); [ "$user" = other ] && run=("${as_other[@]}")
    check "lock $lock as $user" 2 "${run[@]}" env TESSERA_CAMERA_LOCK="$lock" "$tessera" status
    expect_in "lock $lock as $user: named" "cannot" "$work/err"
    expect_in "lock $lock as $user: why" "$lock: $why" "$work/err"
    expect_in "lock $lock as $user: what to do" "every user's runs must share this one lock" "$work/err"
  done <<EOF2
other $locks/private            Permission denied
other $work/closed/camera.lock  Permission denied
root  $locks/linked             it has 2 names (hard links)
root  $locks/symlink            it is a symbolic link
root  $locks/fifo               it is not a regular file
root  $locks/folder             it is not a regular file
EOF2
  [ "$(stat -c %a "$work/root-only")" = 600 ] && pass || fail "the hard-linked file's mode was changed"
  [ ! -e "$work/closed/camera.lock" ] && pass || fail "a lock file was made where the user cannot write"
  # The first run's file, under umask 022, is shared by another user's run.
  shared="$locks/camera.lock"
  (umask 022; TESSERA_CAMERA_LOCK="$shared" "$tessera" status >/dev/null 2>&1)
  [ "$(stat -c %a "$shared")" = 666 ] && pass || fail "the first run made the lock $(stat -c %a "$shared")"
  flock "$shared" sleep 30 &
  holder=$!
  held "$shared"
  timeout 20 "${as_other[@]}" env TESSERA_CAMERA_LOCK="$shared" "$tessera" status >"$work/out" 2>"$work/err" </dev/null &
  waiter=$!
  for _ in $(seq 200); do grep -q "waiting for the camera" "$work/err" && break; sleep 0.05; done
  expect_in "another user's run waits for the same lock" "waiting for the camera" "$work/err"
  release "$holder"
  wait "$waiter"
  got=$?
  [ "$got" = 1 ] && pass || fail "another user's run on the shared lock: status $got, wanted 1"
  # A machine without /run/lock (a bare guest) has its lock in /tmp, for every user alike.
  if unshare --mount true 2>/dev/null; then
    unshare --mount sh -c 'mount -t tmpfs none /run && mount -t tmpfs none /tmp && env -u TESSERA_CAMERA_LOCK "$0" status
                           stat -c "lock %a" /tmp/tessera-camera.lock' "$tessera" >"$work/out" 2>"$work/err"
    expect_in "no /run/lock: the lock in /tmp" "lock 666" "$work/out"
    expect_in "no /run/lock: the run goes on" "no camera connected" "$work/out"
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
