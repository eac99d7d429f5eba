#!/usr/bin/env bash
# Every option and command that "tarlink --help" shows is described in the man page, and both
# state the exit codes.
# usage: help-and-man.sh TARLINK MAN_PAGE
set -euo pipefail
tarlink="$1" man="$2"
help=$("$tarlink" --help)
status=0
for option in $(grep -oE -- '--[a-z][a-z-]+' <<<"$help" | sort -u); do
  grep -qF -- "${option//-/\\-}" "$man" || { echo "the man page lacks $option" >&2; status=1; }
done
for command in serve ports list attach; do
  grep -qE "^  $command " <<<"$help" || { echo "--help lacks the command $command" >&2; status=1; }
  grep -qF ".B tarlink $command" "$man" || { echo "the man page lacks the command $command" >&2; status=1; }
done
grep -q "Exit codes: 0 .*1 .*" <<<"$(tr '\n' ' ' <<<"$help")" || { echo "--help lacks the exit codes" >&2; status=1; }
grep -q "^.SH EXIT STATUS" "$man" || { echo "the man page lacks EXIT STATUS" >&2; status=1; }
exit $status
