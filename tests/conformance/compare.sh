#!/usr/bin/env bash
# Compares a 32-bit build with the native one, byte for byte: the native
# bd_conformance prints the reference lines (every case on 1 and 3 threads,
# one case per plug-in on 2 to 8), and the 32-bit build's runner must print
# the same, under each processor it is run on.
#
#   compare.sh wine    NATIVE_RUNNER NATIVE_PLUGINS WIN32_BUILD WORK NATIVE_YCFILTER MAKE_CLIP
#   compare.sh linux32 NATIVE_RUNNER NATIVE_PLUGINS LINUX32_BUILD WORK
#
# wine: bd_conformance.exe loads the DLLs under Wine (run through
# tests/wine/run_win32.sh unless it already runs this), and ycfilter.exe
# runs a chain of all five plug-ins on a clip file against the native
# ycfilter. Natively on 1 and 3 threads (and 2 to 8 on one case); under the
# emulator, where Wine's threads are not dependable, on 1, once as the
# emulated processor comes (AVX2) and once with XSAVE taken away: CPUID
# still reports AVX2 but the system saves no YMM state, so the DLLs must
# choose SSE2 (AVX code would fault there).
# linux32: the 32-bit Linux build under qemu-i386, on 1 to 3 threads (and
# up to 8 on one case) at AVX2 and at SSE2 in the same way.
#
# Exits 77 (skipped) when the 32-bit build is missing or cannot run, unless
# BD_REQUIRE_32BIT=1, when that is a failure.
set -uo pipefail

skip() {
  if [ "${BD_REQUIRE_32BIT:-0}" = 1 ]; then
    echo "FAIL: $* (and BD_REQUIRE_32BIT=1 says it must run)"
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}

kind=${1:-}
if [ "$kind" = wine ] && [ $# -eq 7 ] && [ -z "${BD_WINE_MODE:-}" ]; then
  # One Wine server and the emulator where needed, for all the processes below.
  "$(dirname "$0")/../wine/run_win32.sh" bash "$0" "$@"
  status=$?
  [ $status -ne 77 ] || skip "Wine cannot run the win32 build here"
  exit $status
fi
case "$kind:$#" in
  wine:7 | linux32:5) ;;
  *)
    echo "usage: compare.sh wine NATIVE_RUNNER NATIVE_PLUGINS WIN32_BUILD WORK NATIVE_YCFILTER MAKE_CLIP" >&2
    echo "       compare.sh linux32 NATIVE_RUNNER NATIVE_PLUGINS LINUX32_BUILD WORK" >&2
    exit 2
    ;;
esac
native_runner=$2 native_plugins=$3 build=$(realpath -m "$4") work=$(realpath -m "$5")
rm -rf "$work"
mkdir -p "$work"

# The lines that must agree: everything but the notes.
cases_of() { tr -d '\r' <"$1" | grep -v '^# '; }

started=$(date +%s)
if ! "$native_runner" "$native_plugins" --threads 1,3 --wide-threads 2,4,5,6,7,8 >"$work/native.txt"; then
  echo "FAIL: the native runner failed:"
  grep FAIL "$work/native.txt" | head -20
  exit 1
fi
cases_of "$work/native.txt" >"$work/native.cases"
echo "native: $(grep -c '^case' "$work/native.cases") cases in $(($(date +%s) - started)) s"

failures=0
# check NAME WANT_KERNELS COMMAND...: runs a 32-bit runner, compares its
# lines with the native ones and its note on the kernels with WANT_KERNELS
# (any: whatever the processor has).
check() {
  local name=$1 want=$2
  shift 2
  local out=$work/$name.txt t0
  t0=$(date +%s)
  "$@" >"$out" 2>"$work/$name.err"
  local status=$?
  local note
  note=$(tr -d '\r' <"$out" | grep -m1 '^# kernels' || true)
  echo "$name: ${note#\# } in $(($(date +%s) - t0)) s, exit $status"
  if [ $status -ne 0 ]; then
    echo "FAIL $name: the runner failed (exit $status):"
    grep FAIL "$out" | head -20
    tail -5 "$work/$name.err"
    failures=$((failures + 1))
  fi
  if ! diff -u "$work/native.cases" <(cases_of "$out") >"$work/$name.diff"; then
    echo "FAIL $name: differs from the native build ($(grep -c '^[-+]case' "$work/$name.diff") case lines):"
    head -40 "$work/$name.diff"
    failures=$((failures + 1))
  fi
  if [ "$want" != any ] && [[ $note != "# kernels $want "* ]]; then
    echo "FAIL $name: expected the $want kernels, the runner reports '${note#\# }'"
    failures=$((failures + 1))
  fi
}

winpath() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }

if [ "$kind" = wine ]; then
  native_cli=$6 make_clip=$7
  runner=$build/bin/bd_conformance.exe
  for f in "$runner" "$build/bin/ycfilter.exe"; do
    [ -f "$f" ] || skip "$f is not built"
  done
  plugins=$(winpath "$build/plugins")
  if [ "$BD_WINE_MODE" = emulated ]; then
    check wine-avx2 avx2 env QEMU_CPU=max wine "$runner" "$plugins" --threads 1
    check wine-sse2-noxsave sse2 env QEMU_CPU=max,-xsave wine "$runner" "$plugins" --threads 1
    threads=1
  else
    check wine any wine "$runner" "$plugins" --threads 1,3 --wide-threads 2,4,5,6,7,8
    threads=3
  fi

  # ycfilter.exe itself: the command line, the clip file and the loading of
  # every plug-in by name, in one chain.
  chain=Brackmoor,Gorsevale,Loamwick,Nettlecombe,Nettlecombe_light
  sets=(--set 1:n_shift=5 --set 2:step_back=2 --set 3:n_shift=9 --set 4:matrixL3=200 --set 5:n_shift=3)
  "$make_clip" 33 20 6 7 "$work/clip.yc48" || exit 1
  "$native_cli" run "$chain" --plugin-dir "$native_plugins" -i "$work/clip.yc48" -o "$work/chain.native" \
    --size 33x20 "${sets[@]}" -q || { echo "FAIL: native ycfilter failed"; exit 1; }
  t0=$(date +%s)
  if ! wine "$build/bin/ycfilter.exe" run "$chain" --plugin-dir "$plugins" -i "$(winpath "$work/clip.yc48")" \
      -o "$(winpath "$work/chain.wine")" --size 33x20 "${sets[@]}" --threads $threads -q >"$work/chain.log" 2>&1; then
    echo "FAIL ycfilter.exe: $(tr -d '\r' <"$work/chain.log" | head -c 300)"
    failures=$((failures + 1))
  elif ! cmp "$work/chain.native" "$work/chain.wine"; then
    echo "FAIL ycfilter.exe: the chain's output differs from the native ycfilter's"
    failures=$((failures + 1))
  else
    echo "ycfilter.exe run $chain: same bytes as native, in $(($(date +%s) - t0)) s"
  fi
else
  runner=$build/bin/bd_conformance
  [ -f "$runner" ] || skip "$runner is not built"
  command -v qemu-i386 >/dev/null || skip "qemu-i386 (qemu-user) is not installed"
  check linux32-avx2 avx2 qemu-i386 -cpu max "$runner" "$build/plugins" --threads 1,2,3 \
    --wide-threads 4,5,6,7,8
  check linux32-sse2-noxsave sse2 qemu-i386 -cpu max,-xsave "$runner" "$build/plugins" --threads 1,3
fi

if [ $failures -ne 0 ]; then
  echo "conformance: $failures failures (outputs in $work)"
  exit 1
fi
echo "conformance: the $kind build gives the native bytes in $(($(date +%s) - started)) s"
