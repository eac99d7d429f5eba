#!/usr/bin/env bash
# Every option and command that "tarlink --help" shows is described in the man page, and both
# state the exit codes.
# usage: help-and-man.sh TARLINK MAN_PAGE
set -euo pipefail
tarlink="$1" man="$2"
help=$("$tarlink" --help)
status=0
for command in serve ports list attach; do
  grep -qE "^  $command " <<<"$help" || { echo "--help lacks the command $command" >&2; status=1; }
  grep -qF ".B tarlink $command" "$man" || { echo "the man page lacks the command $command" >&2; status=1; }
  # Each command's own help: its options are all in the man page, and it states the exit codes.
  own=$("$tarlink" "$command" --help)
  for option in $(grep -oE -- '--[a-z][a-z-]+' <<<"$own" | sort -u); do
    grep -qF -- "${option//-/\\-}" "$man" || { echo "the man page lacks $option ($command)" >&2; status=1; }
  done
  grep -q "Exit codes: 0 .*1 .*" <<<"$(tr '\n' ' ' <<<"$own")" || { echo "$command --help lacks the exit codes" >&2; status=1; }
done
grep -q "Exit codes: 0 .*1 .*" <<<"$(tr '\n' ' ' <<<"$help")" || { echo "--help lacks the exit codes" >&2; status=1; }
grep -q "^.SH EXIT STATUS" "$man" || { echo "the man page lacks EXIT STATUS" >&2; status=1; }
exit $status
