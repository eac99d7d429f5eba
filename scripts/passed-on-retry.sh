#!/usr/bin/env bash
# Names the tests that a "ctest --repeat until-pass:N" run shows failing and later passing: they
# passed only on a retry. Reads what ctest printed (the file given, else standard input); prints
# the names one a line, sorted, and nothing when every test passed or failed at once.
# usage: passed-on-retry.sh [CTEST_OUTPUT]
set -euo pipefail
# ctest reports each run of a test on a line "[i/n] Test #k: NAME ....   Passed    0.05 sec", the
# result "***Failed", "***Timeout", "***Exception: ..." etc. for a run that did not pass.
awk '
  match($0, /^ *([0-9]+\/[0-9]+ +)?Test +#[0-9]+: /) {
    rest = substr($0, RSTART + RLENGTH)
    name = rest
    sub(/ .*/, "", name)
    if (rest ~ /\*\*\*/)
      failed[name] = 1
    else if (rest ~ / Passed +[0-9.]+ sec *$/)
      passed[name] = 1
  }
  END {
    for (name in failed)
      if (name in passed)
        print name
  }
' "${1:-/dev/stdin}" | LC_ALL=C sort
