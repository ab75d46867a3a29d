#!/usr/bin/env bash
# The man page and --help agree: every option and subcommand of the help is in
# the man page and the other way round, and both list the same exit statuses.
set -u
man="$1" tessera="$2"
failed=0
fail() { echo "FAIL $*"; failed=1; }
help="$("$tessera" --help)"
subhelp="$(for s in $(echo "$help" | awk '/^Subcommands:/{on=1; next} /^[A-Z]/{on=0} on && NF {print $1}'); do
  "$tessera" "$s" --help
  if [ "$s" = passcode ]; then "$tessera" passcode verify --help; "$tessera" passcode set --help; fi
done)"
subcommands="$(echo "$help" | awk '/^Subcommands:/{on=1; next} /^[A-Z]/{on=0} on && NF {print $1}')
$("$tessera" passcode --help | awk '/^Subcommands:/{on=1; next} /^[A-Z]/{on=0} on && NF {print "passcode " $1}')"
# Options as the help names them (first column of the option lines).
help_options="$(printf '%s\n%s\n' "$help" "$subhelp" | grep -E '^  -' | grep -oE -- '--[a-z][a-z-]*' | sort -u)"
man_text="$(sed 's/\\-/-/g' "$man")"
man_options="$(echo "$man_text" | grep -E '^\.(TP|B|BR|BI|SS)|^\.B |^\.BR |^\.BI ' -A0 | grep -oE -- '--[a-z][a-z-]*' | sort -u)"
for o in $help_options; do echo "$man_options" | grep -qx -- "$o" || fail "--help has $o, the man page does not"; done
for o in $man_options; do echo "$help_options" | grep -qx -- "$o" || fail "the man page has $o, --help does not"; done
while read -r s; do
  [ -n "$s" ] || continue
  echo "$man_text" | grep -qE "^\.SS $s( |\$)" || fail "subcommand '$s' has no section in the man page"
done <<<"$subcommands"
help_status="$(echo "$help" | awk '/^Exit status:/{on=1; next} on && /^  [0-9]/ {print $1}' | sort -n | tr '\n' ' ')"
man_status="$(echo "$man_text" | awk '/^\.SH EXIT STATUS/{on=1; next} /^\.SH/{on=0} on && /^\.B [0-9]/ {print $2}' | sort -n | tr '\n' ' ')"
[ -n "$help_status" ] && [ "$help_status" = "$man_status" ] || fail "exit statuses: --help '$help_status', man page '$man_status'"
version="$("$tessera" --version | awk '{print $2}')"
grep -q "TesseraBackEndDLL $version" "$man" || fail "the man page is not of version $version"
# man-db is installed by scripts/setup: without it the check cannot run, and says so.
if command -v man >/dev/null; then
  err="$(MANWIDTH=80 man --warnings -l "$man" 2>&1 >/dev/null)"
  [ -z "$err" ] || fail "man reports: $err"
else
  fail "man is not installed (scripts/setup installs man-db): the page's formatting is unchecked"
fi
[ $failed = 0 ] && echo "man page and --help agree"
exit $failed
