#!/usr/bin/env bash
# Lists the symbols a shared library exports (defined dynamic symbols, demangled) and compares
# them with the kept list. A difference fails: a symbol that appears is exported by mistake or
# is new API (then add it to the list); one that is gone breaks programs linked against the
# library (then the SONAME's major version must go up).
# usage: exported-symbols.sh LIBRARY KEPT_LIST
set -euo pipefail
library="$1" kept="$2"
# The sanitizers' own bookkeeping symbols (ODR indicators of exported data) are left out: the
# lists hold what every build flavour exports.
actual=$(nm -D --defined-only --demangle "$library" | sed -E 's/^[0-9a-f]+ [A-Za-z] //' |
         grep -v -E '^(__odr_asan|__asan|__ubsan)' | LC_ALL=C sort -u)
expected=$(grep -v -E '^(#|$)' "$kept" | LC_ALL=C sort -u)
if [ "$actual" != "$expected" ]; then
  echo "$(basename "$library") exports other symbols than $kept lists (< listed, > exported):" >&2
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  exit 1
fi
echo "$(basename "$library"): $(wc -l <<<"$actual") exported symbols, as listed"
