# The row script's door in the guest (tests/kernel/rows.sh sources it): each
# camera is tessera-camera --usbip on a port of the loopback, attached with
# usbip to the kernel's vhci-hcd, where uvcvideo binds to it.
T=/opt/tessera/bin/tessera
CAM=/opt/tessera/bin/tessera-camera
BASE=/tmp

door_nodes() { ls /sys/class/video4linux 2>/dev/null | wc -l; }
door_pause() { usleep 100000; }
door_wait_nodes() {  # door_wait_nodes COUNT: up to 15 s for the driver to register or remove its nodes
  n=0
  while [ "$(door_nodes)" != "$1" ] && [ $n -lt 150 ]; do door_pause; n=$((n + 1)); done
  [ "$(door_nodes)" = "$1" ]
}
door_vport() {  # the vhci port the camera served on PORT is attached to
  usbip port 2>/dev/null | awk -v p=":$1/" '/^Port/ { n = $2 + 0 } index($0, p) { print n }'
}
door_plug() {  # door_plug MODEL PORT [tessera-camera options...]: serve a camera and attach it
  model=$1 port=$2
  shift 2
  mkdir -p "$BASE/state-$port"
  before=$(door_nodes)
  : >"$BASE/camera-$port.log"
  "$CAM" --usbip --listen "127.0.0.1:$port" --model "$model" --state "$BASE/state-$port" "$@" \
    2>>"$BASE/camera-$port.log" &
  eval "camera_$port=$!"
  n=0
  until usbip --tcp-port "$port" attach -r 127.0.0.1 -b 1-1 >"$BASE/usbip.log" 2>&1; do
    n=$((n + 1))
    if [ $n -gt 50 ]; then cp "$BASE/usbip.log" "$W/out"; DOOR_WHY="usbip attach"; return 1; fi
    door_pause
  done
  if door_wait_nodes $((before + 2)); then
    eval "plugged_$port=$((before + 2))"  # the count of nodes with this camera's
    return 0
  fi
  dmesg | tail -n 30 >"$W/out"
  DOOR_WHY="uvcvideo made no capture and metadata nodes"
  return 1
}
door_reap() { eval "pid=\$camera_$1"; kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
door_unplug() {  # detach the camera served on PORT and stop its server
  before=$(door_nodes)
  vport=$(door_vport "$1")
  [ -n "$vport" ] && usbip detach -p "$vport" >/dev/null 2>&1
  door_reap "$1"
  [ -n "$vport" ] && door_wait_nodes $((before - 2))
}
door_stop() {  # stop the server while the camera is attached: the host must see it unplugged
  before=$(door_nodes)
  door_reap "$1"
  door_wait_nodes $((before - 2)) || { DOOR_WHY="the nodes stayed"; return 1; }
  vport=$(door_vport "$1")
  [ -n "$vport" ] && usbip detach -p "$vport" >/dev/null 2>&1
  return 0
}
door_await_gone() {  # the camera left by itself: its nodes go, its server ends
  eval "door_wait_nodes \$((plugged_$1 - 2))"
  eval "pid=\$camera_$1"
  wait "$pid" 2>/dev/null
  vport=$(door_vport "$1")
  [ -n "$vport" ] && usbip detach -p "$vport" >/dev/null 2>&1
  return 0
}
# Opens of the capture node, counted as the status URBs uvcvideo submits at each.
door_opens_reset() { : >"$BASE/camera-$1.log"; }
door_opens() { grep -c 'submit .* endpoint 3 in' "$BASE/camera-$1.log"; }
door_camera_log() { cat "$BASE/camera-$1.log" 2>/dev/null; }
door_diagnose() { dmesg | tail -n 30; }
# door_as_user ARGS: tessera ARGS (words without spaces) as camuser, who has
# no access to the nodes; the guest's programs are the initramfs's, 0755.
door_as_user() { su camuser -c "$T $*"; }
door_lacks() { return 1; }  # the guest can do every row
