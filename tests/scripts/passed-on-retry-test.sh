#!/usr/bin/env bash
# scripts/passed-on-retry.sh on what a real ctest prints: a small project whose tests pass, fail,
# time out, or fail once and pass on the retry (one of them with a name longer than ctest's
# column), run the way scripts/run-tests.sh runs ctest. Only the retried ones are named.
# usage: passed-on-retry-test.sh PASSED_ON_RETRY WORK_DIR
set -euo pipefail
script="$1" work="$2"
rm -rf "$work" && mkdir -p "$work/project"
long=a_test_whose_name_is_longer_than_the_column_ctest_pads_names_to_fails_once
cat >"$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(retries NONE)
enable_testing()
# Fails on its first run (it leaves a mark), passes on the next.
function(once name)
  add_test(NAME \${name} COMMAND sh -c "if [ -e \${name}.ran ]; then exit 0; fi; touch \${name}.ran; echo failing once; exit 1")
endfunction()
once(flaky)
once($long)
add_test(NAME steady COMMAND true)
add_test(NAME broken COMMAND false)
add_test(NAME stuck COMMAND sleep 10)
set_tests_properties(stuck PROPERTIES TIMEOUT 1)
CMAKE
cmake -S "$work/project" -B "$work/build" >/dev/null
status=0
(cd "$work/build" && ctest --output-on-failure -j 2 --repeat until-pass:2) >"$work/ctest.log" 2>&1 || status=$?
[ "$status" -ne 0 ] || { echo "ctest passed although two tests fail" >&2; exit 1; }
named=$("$script" "$work/ctest.log")
expected=$(printf '%s\n' "$long" flaky | LC_ALL=C sort)
if [ "$named" != "$expected" ]; then
  echo "named:"$'\n'"$named"$'\n'"expected:"$'\n'"$expected"$'\n'"ctest printed:" >&2
  cat "$work/ctest.log" >&2
  exit 1
fi
# Read from standard input too.
[ "$("$script" <"$work/ctest.log")" = "$expected" ] || { echo "standard input read differently" >&2; exit 1; }
