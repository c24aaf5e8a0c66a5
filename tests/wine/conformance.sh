#!/usr/bin/env bash
# Byte-for-byte comparison of the native and the win32 builds: every plug-in,
# at its defaults and with each track at a non-default value, on small clips
# of several sizes, with 1 and 3 threads (and 2 to 8 on one clip), run by the
# native ycfilter and by ycfilter.exe under Wine. Also `ycfilter info` for
# every plug-in.
#
#   conformance.sh NATIVE_YCFILTER NATIVE_PLUGIN_DIR WIN32_BUILD_DIR MAKE_CLIP WORK_DIR
#
# Exits 77 (skipped) when the win32 ycfilter.exe or wine is missing.
# BD_CONFORMANCE_JOBS sets how many cases run at once (default 2);
# BD_CONFORMANCE_FILTER, an extended regex, keeps only the matching case lines
# ("PLUGIN WxH THREADS NAME=VALUE...").
set -u

plugins=(Brackmoor Gorsevale Loamwick Nettlecombe Nettlecombe_light)
# size and frame count of each clip
clips=("16x16 8" "17x9 7" "7x5 4" "64x48 8")
thread_counts=(1 3)

temporal_settings=(
  ""
  "n_shift=0" "n_shift=9" "n_shift=64"
  "luma_str1=50" "luma_str2=1" "chroma_str1=33" "chroma_str2=50"
  "threshold=0" "threshold=7" "step_back=2" "step_back=5"
  "threshold_check=1"
  "threshold_check=1 step_back=3 threshold=20 n_shift=5"
)
smoother_settings=("" "n_shift=1" "n_shift=17" "n_shift=64")
all_zero="" all_max=""
for k in $(seq 1 14); do
  smoother_settings+=("matrixL$k=$((100 + 23 * k))")
  all_zero+=" matrixL$k=0"
  all_max+=" matrixL$k=500"
done
smoother_settings+=("${all_zero# }" "${all_max# } n_shift=8")

# Z: is the whole Unix file system in every Wine prefix.
winpath() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }

# One case: "PLUGIN SIZE THREADS [NAME=VALUE...]". Prints a line per failure.
run_one() {
  local plugin=$1 size=$2 threads=$3
  shift 3
  local sets=() kv
  for kv in "$@"; do
    case ${kv%%=*} in
      threshold_check) sets+=(--check "$kv") ;;  # the one check box
      *) sets+=(--set "$kv") ;;
    esac
  done
  local tag="$plugin-$size-t$threads-$(printf '%s' "$*" | tr ' =' '_-')"
  [ -n "$*" ] || tag+="defaults"
  local in="$WORK/clips/$size.yc48"
  local out_native="$WORK/out/$tag.native" out_wine="$WORK/out/$tag.wine"
  if ! "$NATIVE_CLI" run "$NATIVE_PLUGINS/$plugin.so" -i "$in" -o "$out_native" --size "$size" \
      "${sets[@]}" --threads "$threads" -q >"$out_native.log" 2>&1; then
    echo "FAIL $tag: native ycfilter failed: $(head -c 300 "$out_native.log")"
    return 1
  fi
  if ! wine "$WIN_CLI" run "$(winpath "$WIN_PLUGINS/$plugin.auf")" -i "$(winpath "$in")" \
      -o "$(winpath "$out_wine")" --size "$size" "${sets[@]}" --threads "$threads" -q \
      >"$out_wine.log" 2>&1; then
    echo "FAIL $tag: ycfilter.exe under wine failed: $(head -c 300 "$out_wine.log")"
    return 1
  fi
  if [ ! -s "$out_native" ]; then
    echo "FAIL $tag: native output is empty"
    return 1
  fi
  if ! cmp "$out_native" "$out_wine"; then
    echo "FAIL $tag: outputs differ"
    return 1
  fi
  rm -f "$out_native" "$out_wine" "$out_native.log" "$out_wine.log"
  return 0
}

if [ "${1:-}" = "--one" ]; then
  shift
  # shellcheck disable=SC2086  # the case line is split into words on purpose
  run_one $1
  exit $?
fi

if [ $# -ne 5 ]; then
  echo "usage: $0 NATIVE_YCFILTER NATIVE_PLUGIN_DIR WIN32_BUILD_DIR MAKE_CLIP WORK_DIR" >&2
  exit 2
fi
NATIVE_CLI=$(realpath "$1")
NATIVE_PLUGINS=$(realpath "$2")
WIN32_DIR=$(realpath -m "$3")
MAKE_CLIP=$4
WORK=$(realpath -m "$5")
WIN_CLI=$WIN32_DIR/bin/ycfilter.exe
WIN_PLUGINS=$WIN32_DIR/plugins

if [ ! -f "$WIN_CLI" ]; then
  echo "skipped: $WIN_CLI is not built (set BD_WIN32_BUILD_DIR)"
  exit 77
fi
# shellcheck source=persistent_server.sh
. "$(dirname "$0")/persistent_server.sh"
if ! why=$(wine_can_run_win32); then
  echo "skipped: $why"
  exit 77
fi
for p in "${plugins[@]}"; do
  for f in "$NATIVE_PLUGINS/$p.so" "$WIN_PLUGINS/$p.auf"; do
    if [ ! -f "$f" ]; then
      echo "FAIL: $f is missing"
      exit 1
    fi
  done
done

# A prefix of our own under the build folder; made once, ~30 s.
export WINEPREFIX=$WORK/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export NATIVE_CLI NATIVE_PLUGINS WIN_CLI WIN_PLUGINS WORK
rm -rf "$WORK/out" "$WORK/clips"
mkdir -p "$WORK/out" "$WORK/clips"
# Create the prefix before any output is compared (its first use prints
# messages of its own), and keep one server up for every case.
start_wine_server
trap stop_wine_server EXIT

seed=1
for c in "${clips[@]}"; do
  read -r size frames <<<"$c"
  "$MAKE_CLIP" "${size%x*}" "${size#*x}" "$frames" "$seed" "$WORK/clips/$size.yc48" || exit 1
  seed=$((seed + 1))
done

failures=0

# `info` prints the same table natively and under Wine, apart from line
# ends and the plug-in's own file name.
for p in "${plugins[@]}"; do
  native_so=$NATIVE_PLUGINS/$p.so
  win_auf=$(winpath "$WIN_PLUGINS/$p.auf")
  if ! "$NATIVE_CLI" info "$native_so" >"$WORK/out/$p.info.native" 2>&1; then
    echo "FAIL info $p: native ycfilter failed: $(head -c 300 "$WORK/out/$p.info.native")"
    failures=$((failures + 1))
    continue
  fi
  if ! wine "$WIN_CLI" info "$win_auf" >"$WORK/out/$p.info.wine" 2>&1; then
    echo "FAIL info $p: ycfilter.exe under wine failed: $(head -c 300 "$WORK/out/$p.info.wine")"
    failures=$((failures + 1))
    continue
  fi
  tr -d '\r' <"$WORK/out/$p.info.wine" | awk -v a="$win_auf" -v b="$WIN_PLUGINS/$p.auf" \
    '{ while ((i = index($0, a)) > 0) $0 = substr($0, 1, i - 1) "PLUGIN" substr($0, i + length(a));
       while ((i = index($0, b)) > 0) $0 = substr($0, 1, i - 1) "PLUGIN" substr($0, i + length(b));
       print }' >"$WORK/out/$p.info.wine.norm"
  awk -v a="$native_so" \
    '{ while ((i = index($0, a)) > 0) $0 = substr($0, 1, i - 1) "PLUGIN" substr($0, i + length(a)); print }' \
    "$WORK/out/$p.info.native" >"$WORK/out/$p.info.native.norm"
  if ! diff -u "$WORK/out/$p.info.native.norm" "$WORK/out/$p.info.wine.norm"; then
    echo "FAIL info $p: output differs"
    failures=$((failures + 1))
  fi
done

cases=$WORK/cases.txt
: >"$cases"
for p in "${plugins[@]}"; do
  case $p in
    Brackmoor | Gorsevale) settings=("${temporal_settings[@]}") ;;
    *) settings=("${smoother_settings[@]}") ;;
  esac
  for c in "${clips[@]}"; do
    read -r size _ <<<"$c"
    for t in "${thread_counts[@]}"; do
      for s in "${settings[@]}"; do
        echo "$p $size $t $s" >>"$cases"
      done
    done
  done
done

# Every thread count up to 8 on one clip per plug-in: the win32 build, like
# the native one, gives the same bytes whatever the number of threads.
for p in "${plugins[@]}"; do
  for t in 2 4 5 6 7 8; do
    echo "$p 64x48 $t n_shift=64" >>"$cases"
  done
done

if [ -n "${BD_CONFORMANCE_FILTER:-}" ]; then
  grep -E -- "$BD_CONFORMANCE_FILTER" "$cases" >"$cases.kept"
  mv "$cases.kept" "$cases"
fi
total=$(wc -l <"$cases")
start=$(date +%s)
failed_cases=$(xargs -P "${BD_CONFORMANCE_JOBS:-2}" -d '\n' -I{} bash "$0" --one "{}" <"$cases" | tee /dev/stderr | grep -c '^FAIL')
echo "$total cases in $(($(date +%s) - start)) s, $failed_cases failed"
failures=$((failures + failed_cases))

if [ "$failures" -ne 0 ]; then
  echo "conformance: $failures failures (outputs kept in $WORK/out)"
  exit 1
fi
echo "conformance: native and win32 builds agree"
exit 0
