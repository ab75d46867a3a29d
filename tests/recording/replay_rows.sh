# The rows of tessera's recordings, through either system's door, as
# tests/kernel/rows.sh holds the kernel's: tests/recording/test_tessera_replay.sh
# (Linux: recorded against the emulator, replayed by tessera) and
# tests/win/test_tessera_record.sh (Windows: recorded by tessera.exe against
# the virtual camera, replayed by tessera.exe under Wine and by the Linux
# tessera). Sourced in the door's scratch folder, which holds image.bin and
# backendsimfile.txt. The door gives ok and bad, and
#   same NAME STDIN ARGS...    a run recorded, then replayed to the same exit
#                              status and output (FILE=F in the environment:
#                              a file the run writes, the same too)
#   record FILE STDIN ARGS...  a run recorded into FILE against the emulated camera
#   replay FILE ARGS...        a run replayed from FILE, its output in out and err

# Every subcommand once, each as a row of the door's own kind: ROW is called
# as ROW NAME STDIN ARGS... (FILE=F in the environment: a file the run writes).
# tests/win/test_dll_sessions.sh takes the same list for the DLL's recorded calls.
each_subcommand() {
  local row="$1"
  "$row" model "" model
  "$row" status "" status
  "$row" push "" push image.bin
  FILE=pulled.bin "$row" pull-file "" pull pulled.bin
  FILE=pulled.bin "$row" pull-debug "" pull pulled.bin --kind debug
  FILE=pulled.txt "$row" pull-sysinfo "" pull pulled.txt --kind sysinfo
  FILE=pulled.bin "$row" pull-missing "" pull pulled.bin --kind arb --name missing.bin
  "$row" time "" time "2026-12-23 05:00:00"
  "$row" passcode-verify $'0000\n' passcode verify
  "$row" passcode-wrong $'wrong\n' passcode verify
  "$row" passcode-set $'n3w-code\n' passcode set
  "$row" debug-logs "" debug-logs
  "$row" soft-update "" soft-update
  "$row" toggle-ssl "" toggle-ssl
  "$row" sim-status "" sim-status
}

# Every subcommand, recorded and replayed.
session_rows() {
  each_subcommand same
  same json "" --json status
  same verbose-status "" --verbose status
  same verbose-missing "" --verbose pull pulled.bin --kind arb --name missing.bin
}

# Two pass codes appear nowhere in their recordings, as text or as hex; the
# sessions themselves were recorded.
secret_rows() {
  record secret1.json $'hunter22\n' passcode verify
  record secret2.json $'Z9-qu1ck\n' passcode set
  local code hex spaced
  for code in hunter22 Z9-qu1ck; do
    hex="$(printf '%s' "$code" | od -An -tx1 | tr -d ' \n')"
    spaced="$(printf '%s' "$code" | od -An -tx1 | sed 's/^ //' | tr -d '\n')"
    if grep -qi -e "$code" -e "$hex" -e "$spaced" secret1.json secret2.json; then bad "pass code $code in a recording"; else ok; fi
  done
  grep -Eq '"op": ?"set"' secret1.json && grep -q '\*\*' secret2.json && ok || bad "the pass-code sessions were not recorded"
}

# The committed recordings (FIXTURES) replay to their recorded results.
fixture_rows() {
  replay "$FIXTURES/status.json" status
  grep -q "status: 0 (0x00000000" out && ok || { bad "status fixture"; cat out err; }
  replay "$FIXTURES/model.json" model
  grep -q "model: 27927" out && ok || { bad "model fixture"; cat out err; }
  replay "$FIXTURES/pull-missing.json" pull x.bin --kind arb --name missing.bin
  grep -q "pull: -2" out && ok || { bad "pull-missing fixture"; cat out err; }
}
