#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
# native, 32-bit Windows under Wine (including the byte-for-byte comparison of
# the two builds), AddressSanitizer+UBSan, ThreadSanitizer and bounded fuzzing.
# Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

export HOME=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="$PWD/build-win32/wineprefix"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
fuzz_seconds=${FUZZ_SECONDS:-60}

step() { printf '\n==== %s\n' "$*"; }

# ctest with its output kept, so that the totals of all suites can be added up.
ctest_logs=$(mktemp -d)
# shellcheck source=../tests/wine/persistent_server.sh
. tests/wine/persistent_server.sh
trap 'rm -rf "$ctest_logs"; stop_wine_server' EXIT
suite=0
run_ctest() {
  suite=$((suite + 1))
  ctest "$@" 2>&1 | tee "$ctest_logs/$suite.log"
  return "${PIPESTATUS[0]}"
}

step "build: native"; scripts/build.sh native
step "build: win32";  scripts/build.sh win32
step "build: asan";   scripts/build.sh asan
step "build: tsan";   scripts/build.sh tsan

step "test: win32 under Wine"
if why=$(wine_can_run_win32); then
  # Every case starts Wine: one persistent server serves the whole suite.
  start_wine_server
  run_ctest --test-dir build-win32 --output-on-failure -j 2
  stop_wine_server
else
  # The DLLs' exports need no Wine; everything else of the suite does.
  echo "SKIPPED: the win32 tests under Wine: $why"
  run_ctest --test-dir build-win32 --output-on-failure -R '^plugin_exports$'
fi
step "test: native (with the native/Wine comparison)"
run_ctest --test-dir build --output-on-failure -j 2
step "packages: make, install, use and remove"
scripts/package.sh --check
step "test: AddressSanitizer + UndefinedBehaviorSanitizer"
run_ctest --test-dir build-asan --output-on-failure -j 2 -LE wine
step "test: ThreadSanitizer (the cases labelled tsan)"
run_ctest --test-dir build-tsan --output-on-failure -j 2 -L tsan

step "fuzz: ${fuzz_seconds}s per target"
scripts/build.sh fuzz
scripts/fuzz.sh "$fuzz_seconds"

total=$(cat "$ctest_logs"/*.log | grep -oE 'tests passed, [0-9]+ tests failed out of [0-9]+' |
  awk '{ n += $NF } END { print n + 0 }')
step "all tests passed"
echo "$total passed, 0 failed"
