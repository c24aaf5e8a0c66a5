#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
# native, 32-bit Windows under Wine (including the byte-for-byte comparison of
# the two builds), 32-bit Linux under qemu-i386 (the same sources' thread
# paths), AddressSanitizer+UBSan, ThreadSanitizer and bounded fuzzing.
# Exits non-zero on the first failure.
#
# Where the machine runs 64-bit code only, the Wine tests run under the
# emulator; tests/wine/run_win32.sh says which path it takes and what it
# changes on the machine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

export HOME=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
fuzz_seconds=${FUZZ_SECONDS:-60}

step() { printf '\n==== %s\n' "$*"; }

# ctest with its output kept, so that the totals of all suites can be added up.
ctest_logs=$(mktemp -d)
trap 'rm -rf "$ctest_logs"' EXIT
suite=0
run_logged() {
  suite=$((suite + 1))
  "$@" 2>&1 | tee "$ctest_logs/$suite.log"
  return "${PIPESTATUS[0]}"
}
run_ctest() { run_logged ctest "$@"; }
# The 32-bit tests below must run wherever the machine lets them: a
# comparison test never skips for want of its 32-bit build.
export BD_REQUIRE_32BIT=1

step "build: native"; scripts/build.sh native
step "build: win32";  scripts/build.sh win32
step "build: linux32"; scripts/build.sh linux32
step "build: asan";   scripts/build.sh asan
step "build: tsan";   scripts/build.sh tsan

step "test: win32 under Wine"
# The win32 build's own tests (checkasm.exe at every level the processor
# has, the DLLs' exports, the fuzz corpora) and the native build's
# comparison with it (label wine), all under one Wine server. Emulated,
# Wine's threads are not dependable: the tests labelled threads are left to
# the 32-bit Linux build, and the comparison runs on one thread.
win32_tests() {
  local exclude=()
  [ "$BD_WINE_MODE" = emulated ] && exclude=(-LE threads)
  ctest --test-dir build-win32 --output-on-failure -j 2 "${exclude[@]}" &&
    ctest --test-dir build --output-on-failure -L wine
}
export -f win32_tests
if tests/wine/run_win32.sh --check >/dev/null 2>"$ctest_logs/why"; then
  run_logged tests/wine/run_win32.sh bash -c win32_tests
else
  # The DLLs' exports need no Wine; everything else of the suite does.
  echo "SKIPPED: the win32 tests under Wine: $(cat "$ctest_logs/why")"
  run_ctest --test-dir build-win32 --output-on-failure -R '^plugin_exports$'
fi
step "test: linux32 under qemu-i386 (the DLLs' sources as 32-bit Linux programs)"
run_ctest --test-dir build-linux32 --output-on-failure -j 2
run_ctest --test-dir build --output-on-failure -L linux32
step "test: native"
run_ctest --test-dir build --output-on-failure -j 2 -LE 'wine|linux32'
step "packages: make, install, use and remove"
scripts/package.sh --check
step "test: AddressSanitizer + UndefinedBehaviorSanitizer"
run_ctest --test-dir build-asan --output-on-failure -j 2 -LE 'wine|linux32'
step "test: ThreadSanitizer (the cases labelled tsan)"
run_ctest --test-dir build-tsan --output-on-failure -j 2 -L tsan

step "fuzz: ${fuzz_seconds}s per target"
scripts/build.sh fuzz
scripts/fuzz.sh "$fuzz_seconds"

total=$(cat "$ctest_logs"/*.log | grep -oE 'tests passed, [0-9]+ tests failed out of [0-9]+' |
  awk '{ n += $NF } END { print n + 0 }')
step "all tests passed"
echo "$total passed, 0 failed"
