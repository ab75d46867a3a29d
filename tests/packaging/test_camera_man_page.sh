#!/usr/bin/env bash
# tessera-camera's man page and its --help name the same options, and man
# formats the page without a warning.
set -u
man="$1" camera="$2"
failed=0
fail() { echo "FAIL $*"; failed=1; }
help_options="$("$camera" --help | grep -E '^  -' | grep -oE -- '--[a-z][a-z-]*' | sort -u)"
# The options the OPTIONS section defines: the line after each .TP.
man_options="$(sed 's/\\-/-/g' "$man" | awk '/^\.SH OPTIONS/{on=1; next} /^\.SH/{on=0} on && tp {print} {tp = ($0 == ".TP")}' |
  grep -oE -- '--[a-z][a-z-]*' | sort -u)"
[ -n "$help_options" ] || fail "tessera-camera --help lists no options"
for o in $help_options; do grep -qx -- "$o" <<<"$man_options" || fail "--help has $o, the man page does not"; done
for o in $man_options; do grep -qx -- "$o" <<<"$help_options" || fail "the man page has $o, --help does not"; done
version="$("$camera" --version | awk '{print $2}')"
grep -q "TesseraBackEndDLL $version" "$man" || fail "the man page is not of version $version"
err="$(MANWIDTH=80 man --warnings -l "$man" 2>&1 >/dev/null)"
[ -z "$err" ] || fail "man reports: $err"
[ $failed = 0 ] && echo "tessera-camera's man page and --help agree"
exit $failed
