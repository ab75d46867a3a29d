# The rows: tessera and the library against the emulated camera through a
# kernel's uvcvideo: the real one in the guest (door tests/kernel/door-usbip.sh,
# the camera attached over USB/IP) or the mocked one (door
# tests/mockdev/door-mock.sh, the camera in a umockdev testbed). Each row
# prints "ROW <name> PASS", "ROW <name> FAIL: <why>" with its output as ROWLOG
# lines, or "ROW <name> UNEXPRESSED: <why>" where the door cannot stage it;
# a passing row's output follows as ROWOUT lines.
#
# The door ($ROWS_DOOR) sets T (tessera) and BASE (a scratch folder) and
# gives: door_plug MODEL PORT [tessera-camera options] (0 once the camera's
# nodes are there; else DOOR_WHY says why), door_unplug PORT, door_stop PORT
# (the camera's server stopped while attached), door_await_gone PORT (the
# camera left by itself), door_opens_reset PORT, door_opens PORT (opens of the
# capture node), door_camera_log PORT, door_nodes, door_pause,
# door_diagnose, door_as_user ARGS (tessera ARGS as a user without access to
# the nodes), door_lacks FEATURE (prints why, when the door cannot stage
# FEATURE). Only POSIX shell: busybox sh and bash.
. "$ROWS_DOOR"
W=$BASE/w
mkdir -p "$W"

# A passing row also shows what tessera said (the scratch folder written as
# BASE), so that the comparison sees the words as well as the results.
pass() {
  echo "ROW $1 PASS"
  cat "$W/out" "$W/err" 2>/dev/null | head -n 8 | sed -e "s|$BASE|BASE|g" -e "s|^|ROWOUT $1 |"
}
fail() {
  echo "ROW $1 FAIL: $2"
  cat "$W/out" "$W/err" 2>/dev/null | head -n 20 | sed 's/^/ROWLOG /'
}
unexpressed() { echo "ROW $1 UNEXPRESSED: $2"; }
# A row that looks at what tessera said first checks that tessera ran: that
# it ended with one of its own exit statuses (0 to 3) and printed its report
# on standard output, as every run of it does. A shell's error, a program that
# could not be executed or loaded, or a signal fails the row with that reason.
ran_why() {  # ran_why STATUS: why the last run was not tessera's own; nothing when it was
  case $1 in
    0 | 1 | 2 | 3) [ -s "$W/out" ] || echo "tessera did not run: status $1 with nothing on standard output" ;;
    126) echo "tessera did not run: it could not be executed (status 126)" ;;
    127) echo "tessera did not run: it or a library it needs was not found (status 127)" ;;
    *)
      if [ "$1" -gt 128 ]; then
        echo "tessera did not finish: killed by signal $(($1 - 128))"
      else
        echo "tessera did not run as itself: status $1 is not one of its own"
      fi ;;
  esac
}
ran() { RAN=$(ran_why $?); }  # right after a run of tessera: $RAN says why it did not run, if it did not
# run ARGS...: tessera ARGS, its output in $W/out and $W/err
run() {
  "$T" "$@" >"$W/out" 2>"$W/err" </dev/null
  ran
}
# run_as_user ARGS...: the same, as a user without access to the camera's nodes
run_as_user() {
  door_as_user "$@" >"$W/out" 2>"$W/err" </dev/null
  ran
}
# row NAME RESULT ARGS...: `tessera --json ARGS` reports RESULT
row() {
  name=$1 want=$2
  shift 2
  run --json "$@"
  result_is "$name" "$want"
}
# row_in NAME RESULT INPUT ARGS...: the same, INPUT on standard input
row_in() {
  name=$1 want=$2 input=$3
  shift 3
  printf '%s\n' "$input" | "$T" --json "$@" >"$W/out" 2>"$W/err"
  ran
  result_is "$name" "$want"
}
result_is() {  # result_is NAME RESULT: the last run reported RESULT
  if [ -n "$RAN" ]; then
    fail "$1" "$RAN"
  elif grep -q "\"result\":$2[,}]" "$W/out"; then pass "$1"; else fail "$1" "wanted result $2"; fi
}
# check NAME COMMAND...: the command succeeds
check() {
  name=$1
  shift
  if "$@" >"$W/out" 2>"$W/err"; then pass "$name"; else fail "$name" "$*"; fi
}
# has NAME TEXT: the last run of tessera ran and its output holds TEXT
has() {
  if [ -n "$RAN" ]; then
    fail "$1" "$RAN"
  elif grep -qF -- "$2" "$W/out"; then pass "$1"; else fail "$1" "'$2' not in the output"; fi
}
# lacks NAME TEXT WHY: the last run of tessera ran and its output does not hold TEXT
lacks() {
  if [ -n "$RAN" ]; then
    fail "$1" "$RAN"
  elif grep -qF -- "$2" "$W/out"; then fail "$1" "$3"; else pass "$1"; fi
}
# has_err NAME TEXT: the last run of tessera ran and its standard error holds TEXT
has_err() {
  if [ -n "$RAN" ]; then
    fail "$1" "$RAN"
  elif grep -qF -- "$2" "$W/err"; then pass "$1"; else fail "$1" "'$2' not on standard error"; fi
}

# plug MODEL PORT [tessera-camera options...]: a camera, its nodes registered
plug() {
  : >"$W/out"; : >"$W/err"
  RAN="tessera has not run since the camera was plugged"
  door_plug "$@" && return 0
  door_diagnose >>"$W/out" 2>&1
  fail "plug-$1-$2" "$DOOR_WHY"
  return 1
}
unplug() { door_unplug "$1"; }
# sysfs_node INDEX: the node whose index attribute is INDEX (0 capture, 1 metadata)
sysfs_node() {
  for v in /sys/class/video4linux/video*; do [ "$(cat "$v/index")" = "$1" ] && echo "/dev/${v##*/}"; done | head -n 1
}

product() { case $1 in A) echo 6d12 ;; B) echo 6d17 ;; C) echo 6d1b ;; esac; }
number() { case $1 in A) echo 27922 ;; B) echo 27927 ;; C) echo 27931 ;; esac; }
byte() { case $1 in A) echo 1 ;; B) echo 2 ;; C) echo 3 ;; esac; }

head -c 1 /dev/urandom >"$W/1.bin"
head -c 48 /dev/urandom >"$W/48.bin"
head -c 49 /dev/urandom >"$W/49.bin"
head -c 102400 /dev/urandom >"$W/100k.bin"

# --- every product: the commands through the real driver
for m in A B C; do
  port=3240
  rm -rf "$BASE/state-$port"
  plug "$m" "$port" || continue
  s=$BASE/state-$port
  run list
  has "$m-list" "3a7e:$(product $m)  model $m  /dev/video"
  has "$m-list-usable" "usable  (in use)"
  row "$m-model" "$(number $m)" model
  row "$m-status" 0 status
  has "$m-status-model-byte" "\"camera_model\":$(byte $m)"
  for size in 1 48 49 100k; do
    row "$m-push-$size" 0 push "$W/$size.bin"
    check "$m-push-$size-camera-copy" cmp "$W/$size.bin" "$s/pending.bin"
  done
  row "$m-pull-file" 0 pull "$W/firmware.bin" --kind file
  check "$m-pull-file-text" grep -q "factory firmware" "$W/firmware.bin"
  row "$m-pull-debug" 0 pull "$W/debug.log" --kind debug
  row "$m-pull-sysinfo" 0 pull "$W/sysinfo.txt" --kind sysinfo
  check "$m-pull-sysinfo-model" grep -q "model: $m" "$W/sysinfo.txt"
  row "$m-push-49-again" 0 push "$W/49.bin"
  row "$m-pull-arb" 0 pull "$W/back.bin" --kind arb --name image.bin
  check "$m-pull-arb-compare" cmp "$W/49.bin" "$W/back.bin"
  row "$m-pull-arb-missing" -2 pull "$W/none.bin" --kind arb --name no.such
  row_in "$m-passcode-verify" 0 0000 passcode verify
  row_in "$m-passcode-wrong" -1 9999 passcode verify
  row_in "$m-passcode-set" 0 4321 passcode set
  row_in "$m-passcode-verify-new" 0 4321 passcode verify
  row "$m-time" 0 time "2026-12-25 10:00:00"
  check "$m-time-kept" grep -q "2026-12-25 10:00:00" "$s/clock.txt"
  row "$m-debug-logs" 0 debug-logs
  row "$m-toggle-ssl" 0 toggle-ssl
  row "$m-soft-update" 0 soft-update
  row "$m-status-updating" 0 status
  has "$m-status-progress" "\"percent\":25"
  unplug "$port"
  door_camera_log "$port" >"$W/out"  # the camera reports violations when the host lets go
  : >"$W/err"
  if grep -q "protocol violation" "$W/out"; then fail "$m-protocol" "the camera saw violations"; else : >"$W/out"; pass "$m-protocol"; fi
done

# Results as tessera reports them (signed 32-bit).
GEN_FAILURE=-2147024865     # 0x8007001F
BUSY=-2147024726            # 0x800700AA
INVALID_STATE=-2147019873   # 0x8007139F
NOT_READY=-2147024875       # 0x80070015
INVALID_DATA=-2147024883    # 0x8007000D
INVALID_PARAMETER=-2147024809  # 0x80070057
BAD_LENGTH=-2147024872      # 0x80070018
NOT_FOUND=-2147023728       # 0x80070490
NOT_CONNECTED=-2147023729   # 0x8007048F
ACCESS_DENIED=-2147024891   # 0x80070005
SEM_TIMEOUT=-2147024775     # 0x80070079

# --- the nodes uvcvideo makes, and the one open each command needs
port=3240
rm -rf "$BASE/state-$port"
if plug A "$port" --trace; then
  capture=$(sysfs_node 0)
  metadata=$(sysfs_node 1)
  run list --json
  has metadata-node-listed "\"nodes\":[\"$capture\",\"$metadata\"]"
  has capture-node-chosen "\"node\":\"$capture\""
  row metadata-node-by-device 0 --device "$metadata" status
  door_opens_reset "$port"
  row one-open-status 0 status
  opens=$(door_opens "$port")
  if [ "$opens" = 1 ]; then pass one-open-status-count; else echo "opens: $opens" >"$W/out"; fail one-open-status-count "the node was opened $opens times"; fi
  door_opens_reset "$port"
  row no-open-model "$(number A)" model
  opens=$(door_opens "$port")
  if [ "$opens" = 0 ]; then pass no-open-model-count; else echo "opens: $opens" >"$W/out"; fail no-open-model-count "the node was opened $opens times"; fi
  # A user without access to the node: denied, and told what to do.
  if why=$(door_lacks unprivileged); then
    for r in unprivileged-status unprivileged-list unprivileged-list-fix unprivileged-not-in-use; do unexpressed "$r" "$why"; done
  else
    run_as_user --json status
    has unprivileged-status "\"result\":$ACCESS_DENIED"
    run_as_user list
    has unprivileged-list "no access to $capture"
    has unprivileged-list-fix "70-tessera-camera.rules"
    lacks unprivileged-not-in-use "(in use)" "(in use) beside a camera that cannot be used"
  fi
  unplug "$port"
fi

# --- faults of the USB device, through the driver
rm -rf "$BASE/state-$port"
if plug A "$port" --control-length 64; then
  run list
  has length-64-list "control is 64 bytes long, not 52"
  lacks length-64-not-in-use "(in use)" "(in use) beside a camera that cannot be used"
  row length-64-status "$BAD_LENGTH" status
  unplug "$port"
fi

rm -rf "$BASE/state-$port"
if plug A "$port" --stall 1:0,2:1,3:2,4:3,5:4,6:5,7:6,8:7,9:8,10:255; then
  i=0
  for want in "$GEN_FAILURE" "$BUSY" "$INVALID_STATE" "$NOT_READY" "$INVALID_DATA" "$GEN_FAILURE" "$GEN_FAILURE" \
    "$GEN_FAILURE" "$INVALID_PARAMETER" "$GEN_FAILURE"; do
    code=$(echo "0 1 2 3 4 5 6 7 8 255" | cut -d' ' -f$((i + 1)))
    row "stall-code-$code" "$want" status
    i=$((i + 1))
  done
  row stall-then-answers 0 status
  unplug "$port"
fi

rm -rf "$BASE/state-$port"
if plug A "$port" --stall-setup 6; then
  row stall-during-setup "$NOT_FOUND" status
  unplug "$port"
fi

rm -rf "$BASE/state-$port"
if plug A "$port" --silent 1:6000; then
  row silent-times-out "$SEM_TIMEOUT" status
  unplug "$port"
fi

# --- the device detached mid-push and mid-pull: after the first request's
# reply the next request meets the driver's set-up of a new control; after
# the third, a control already set up; "setup" cases: the device leaves
# during the driver's set-up of the push's or pull's first selector
for case in push:1 push:3 pull:1 pull:2 push:setup6 pull:setup9; do
  kind=${case%:*} k=${case#*:}
  rm -rf "$BASE/state-$port"
  case $k in
    setup*) plug A "$port" --vanish-at-setup "${k#setup}" || continue ;;
    *) plug A "$port" --detach-after "$k" || continue ;;
  esac
  if [ "$kind" = push ]; then
    row "detach-mid-push-after-$k" "$NOT_CONNECTED" push "$W/100k.bin"
  else
    row "detach-mid-pull-after-$k" "$NOT_CONNECTED" pull "$W/sysinfo.txt" --kind sysinfo
  fi
  door_await_gone "$port"
  row "detach-$kind-$k-then-none" "$NOT_CONNECTED" status
done

# --- the camera's own faults, as the other doors take them: a failed
# transfer (a stall without a reason on the USB device), and the camera gone
# unanswering mid-push
rm -rf "$BASE/state-$port"
if plug A "$port" --faults 1:fail-set; then
  row transport-fail-set "$GEN_FAILURE" status
  row transport-fail-then-answers 0 status
  unplug "$port"
fi
rm -rf "$BASE/state-$port"
if plug A "$port" --unplug-at 4; then
  row unplug-at-mid-push "$NOT_CONNECTED" push "$W/100k.bin"
  door_await_gone "$port"
  row unplug-at-then-none "$NOT_CONNECTED" status
fi

# --- the server stopped while the camera is attached: the host sees it unplugged
rm -rf "$BASE/state-$port"
if plug A "$port"; then
  if door_stop "$port"; then pass server-stopped-unplugs; else fail server-stopped-unplugs "$DOOR_WHY"; fi
  row server-stopped-then-none "$NOT_CONNECTED" status
fi

# --- two cameras; --device chooses
rm -rf "$BASE/state-3240" "$BASE/state-3241"
if plug A 3240 && plug C 3241; then
  run list
  has two-list-a "3a7e:6d12  model A"
  has two-list-c "3a7e:6d1b  model C"
  row two-status-default 0 status
  has two-status-default-model "\"camera_model\":1"
  has_err two-named "2 cameras found; using 3a7e:6d12 (model A)"
  row two-device-pid "$(number C)" --device 3a7e:6d1b model
  row two-device-pid-status 0 --device 3a7e:6d1b status
  has two-device-pid-status-model "\"camera_model\":3"
  cnode=$("$T" list --json | tr '{' '\n' | grep '"pid":"6d1b"' | sed 's/.*"node":"\([^"]*\)".*/\1/')
  row two-device-node 0 --device "$cnode" status
  has two-device-node-model "\"camera_model\":3"
  unplug 3241
  unplug 3240
fi
echo "ROWS END"
