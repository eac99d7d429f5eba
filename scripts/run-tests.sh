#!/usr/bin/env bash
# Sets up a fresh machine, builds the sanitized test build and runs every test, checks the
# exported symbols of a release build of the two libraries, then gives each fuzz target a short
# bounded run (a clang build of its own).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
CORVANET_WITH_FUZZ=1 "$root/scripts/setup.sh"
"$root/scripts/build.sh" sanitize
cd "$root/build/sanitize"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# A test that fails is run once more before it counts as failed: the end-to-end tests run real
# processes over real TCP and ptys side by side, and a loaded machine can starve one of them past
# a bound. A fault that is really there fails both runs; every failure still shows its output.
# A test that passed only on its second run does not fail the run, but it is named at the very
# end, whatever comes after, so that a flaky test is seen.
ctest_log="$root/build/sanitize/Testing/Temporary/run-tests-ctest.log"
mkdir -p "$(dirname "$ctest_log")"
set +e
ctest --output-on-failure -j "$(nproc)" --timeout 300 --repeat until-pass:2 2>&1 | tee "$ctest_log"
ctest_status=${PIPESTATUS[0]}
set -e
retried=$("$root/scripts/passed-on-retry.sh" "$ctest_log")
report_retried() {
  if [ -n "$retried" ]; then
    echo
    echo "Tests that passed only on a retry (each failed once; its first run's output is in $ctest_log):"
    sed 's/^/  /' <<<"$retried"
  fi
}
trap report_retried EXIT
[ "$ctest_status" -eq 0 ] || exit "$ctest_status"
# What the libraries export must not depend on the build type: an optimised build inlines what a
# debug build keeps. The two libraries alone are built once more in the release flavour (not the
# programs nor the tests, to keep the run short) and their export lists checked there too.
"$root/scripts/build.sh" release --target corvanet_core corvanet_widgets
ctest --test-dir "$root/build/release" --output-on-failure \
  -R '^install_corvanet_(core|widgets)_exports_the_kept_symbols$'
"$root/scripts/fuzz.sh" 20
