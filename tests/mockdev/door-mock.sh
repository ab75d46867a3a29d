# The row script's door in the mocked kernel (tests/kernel/rows.sh sources
# it): cameras are plugged into the testbed of tessera_mock_rows, which runs
# the script and answers each request on descriptor 3 once it is done.
T=$ROWS_TESSERA
BASE=$ROWS_BASE

door_ask() {  # door_ask REQUEST...: the answer's text after "ok"; fails on "error ..."
  printf '%s\n' "$*" >&3
  IFS= read -r DOOR_ANSWER <&3 || { DOOR_WHY="the mock did not answer"; return 1; }
  case $DOOR_ANSWER in
    ok*) DOOR_ANSWER=${DOOR_ANSWER#ok}; DOOR_ANSWER=${DOOR_ANSWER# }; return 0 ;;
    *) DOOR_WHY=${DOOR_ANSWER#error }; return 1 ;;
  esac
}
door_nodes() { door_ask nodes && echo "$DOOR_ANSWER"; }
door_plug() {  # door_plug MODEL PORT [tessera-camera options...]
  model=$1 port=$2
  shift 2
  mkdir -p "$BASE/state-$port"
  door_ask plug "$port" "$model" "$BASE/state-$port" "$@"
}
door_unplug() { door_ask unplug "$1"; }
door_stop() { door_ask stop "$1"; }          # the server stopped while attached: an unplug
door_await_gone() { door_ask await-gone "$1"; }
door_opens_reset() { door_ask opens-reset "$1"; }
door_opens() { door_ask opens "$1" && echo "$DOOR_ANSWER"; }
door_camera_log() {  # what the camera saw wrong, as the USB camera would log it
  door_ask violations "$1" && [ -n "$DOOR_ANSWER" ] && echo "tessera-camera: protocol violation: $DOOR_ANSWER"
  return 0
}
door_pause() { sleep 0.1; }
door_diagnose() { :; }
# door_as_user ARGS: tessera ARGS as a user without access to the nodes. That
# user may not reach the build (a clone under /root or `mktemp -d` is 0700),
# so it runs a copy of tessera in a 0755 folder of the scratch folder, with
# the libraries the build's RUNPATH finds copied beside it.
door_as_user() {
  if [ ! -x "$BASE/user/tessera" ]; then
    mkdir -p "$BASE/user/lib" && cp "$T" "$BASE/user/tessera" || return 126
    ldd "$T" | sed -n 's/^\t[^ ]* => \(\/.*\) (0x[0-9a-f]*)$/\1/p' | while IFS= read -r lib; do
      case $lib in
        /lib/* | /lib64/* | /usr/lib/* | /usr/lib64/*) ;;
        *) cp -L "$lib" "$BASE/user/lib/" ;;
      esac
    done
    chmod -R go+rX,go-w "$BASE/user"
  fi
  LD_LIBRARY_PATH="$BASE/user/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    setpriv --reuid=1000 --regid=1000 --clear-groups --inh-caps=-all "$BASE/user/tessera" "$@"
}
door_lacks() {  # door_lacks FEATURE: prints why the mock cannot do FEATURE, if it cannot
  case $1 in
    unprivileged)
      if [ "$(id -u)" != 0 ]; then
        echo "the mock runs as uid $(id -u), not root, and cannot run tessera as another user"
        return 0
      fi
      command -v setpriv >/dev/null || { echo "setpriv is not installed"; return 0; }
      return 1 ;;
  esac
  return 1
}
