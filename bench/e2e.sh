#!/usr/bin/env bash
# End-to-end speed of every plug-in through ycfilter, beside ffmpeg's own
# denoisers on the same frames, in one run.
#
#   bench/e2e.sh [--clip FILE.y4m] [--frames N] [--sizes 1280x720,1920x1080]
#                [--shifts 1,4,16,64] [--plugins "Loamwick auto ..."]
#                [--fft-sigma S] [--repeat N] [--quick]
#
# Both sides read Y4M from memory (/dev/shm) and write to a null sink, so file
# I/O does not dominate. For each plug-in, size, n_shift (and the defaults)
# and thread count (1 and all) it prints frames per second of the whole
# process, frames per second inside filter_proc (the host's own measurement),
# and the ratio against the dctdnoiz peer of the same size and thread count;
# then a table of the ratios the speed targets name. `auto` among the
# plug-ins runs `ycfilter run auto` (its own settings only). --fft-sigma S
# gives ffmpeg's fftdnoiz that sigma (its best PSNR for the clip's noise)
# instead of its default. With --repeat N every command, ours and ffmpeg's
# alike, runs N times and its fastest run counts, which keeps a busy
# neighbour on a shared machine out of the ratios.
set -euo pipefail
cd "$(dirname "$0")/.."

ycfilter=${YCFILTER:-build/bin/ycfilter}
ffmpeg=${FFMPEG:-ffmpeg}
clip=""
frames=10
sizes="1280x720,1920x1080"
shifts="1,4,16,64"
repeat=1
plugins="Brackmoor Gorsevale Loamwick Nettlecombe Nettlecombe_light"
fft="fftdnoiz"
while [ $# -gt 0 ]; do
  case "$1" in
    --clip) clip=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --shifts) shifts=$2; shift 2 ;;
    --plugins) plugins=$2; shift 2 ;;
    --fft-sigma) fft="fftdnoiz=sigma=$2"; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --quick) frames=4; sizes=1280x720; shift ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "e2e.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

case $repeat in '' | *[!0-9]* | 0) echo "e2e.sh: --repeat takes a count of 1 or more" >&2; exit 2 ;; esac
[ -x "$ycfilter" ] || { echo "e2e.sh: $ycfilter not built (run scripts/build.sh native)" >&2; exit 1; }
command -v "$ffmpeg" >/dev/null || { echo "e2e.sh: ffmpeg not found (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d /dev/shm/bd-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
all_threads=$(nproc)

now() { date +%s.%N; }
# fastest BEST SECONDS -> the smaller positive one (BEST 0: none yet)
fastest() { awk -v b="$1" -v s="$2" 'BEGIN { print (s > 0 && (b == 0 || s < b)) ? s : b }'; }

# make_clip SIZE -> path of an in-memory Y4M clip of $frames frames
make_clip() {
  local size=$1 out="$work/clip-$1.y4m"
  if [ -n "$clip" ]; then
    "$ffmpeg" -nostdin -loglevel error -i "$clip" -frames:v "$frames" -vf "scale=${size/x/:}" \
      -pix_fmt yuv420p -f yuv4mpegpipe -y "$out"
  elif "$ycfilter" demo --help 2>/dev/null | grep -q -- '--write-clip'; then
    "$ycfilter" demo --write-clip "$out" --clip-size "$size" --frames "$frames" --quiet
  else
    "$ffmpeg" -nostdin -loglevel error -f lavfi -i "testsrc2=size=$size:rate=25" \
      -frames:v "$frames" -vf "noise=alls=12:allf=t" -pix_fmt yuv420p -f yuv4mpegpipe -y "$out"
  fi
  echo "$out"
}

# run_ours CLIP PLUGIN THREADS [--set ...] -> "fps filter_fps", of the
# fastest of $repeat runs (the whole process, and inside the plug-in)
run_ours() {
  local in=$1 plugin=$2 threads=$3; shift 3
  local t0 t1 err r filter_s best=0 best_filter=0
  err="$work/err"
  for ((r = 0; r < repeat; r++)); do
    t0=$(now)
    "$ycfilter" run "$plugin" -i "$in" -o - --threads "$threads" "$@" >/dev/null 2>"$err"
    t1=$(now)
    # The summary line reports the time spent inside filter_proc:
    # "ycfilter: N frames in S s (F fps), P s (Q%) inside the plug-in"
    filter_s=$(grep -oE '[0-9.]+ s \([0-9]+%\) inside the plug-in' "$err" | grep -oE '^[0-9.]+' |
      tail -n1 || true)
    best=$(fastest "$best" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
    best_filter=$(fastest "$best_filter" "${filter_s:-0}")
  done
  awk -v n="$frames" -v s="$best" -v f="$best_filter" \
    'BEGIN { printf "%.2f %s\n", n / s, (f > 0 ? sprintf("%.2f", n / f) : "-") }'
}

# run_peer CLIP FILTER THREADS -> fps, of the fastest of $repeat runs
run_peer() {
  local in=$1 filter=$2 threads=$3 t0 t1 r best=0
  for ((r = 0; r < repeat; r++)); do
    t0=$(now)
    "$ffmpeg" -nostdin -loglevel error -threads "$threads" -filter_threads "$threads" \
      -i "$in" -vf "$filter" -f null -
    t1=$(now)
    best=$(fastest "$best" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  done
  awk -v n="$frames" -v s="$best" 'BEGIN { printf "%.2f\n", n / s }'
}

printf '%-10s %-18s %-14s %7s %8s %10s %10s\n' size plugin setting threads fps filter_fps vs_dct7
declare -A ours=() inside=() peers=()
IFS=, read -r -a size_list <<<"$sizes"
IFS=, read -r -a shift_list <<<"$shifts"
for size in "${size_list[@]}"; do
  in=$(make_clip "$size")
  declare -A peer=()
  for threads in 1 "$all_threads"; do
    for f in "dctdnoiz=n=3:overlap=7" "dctdnoiz=n=3:overlap=4" "$fft" "hqdn3d"; do
      fps=$(run_peer "$in" "$f" "$threads")
      peer["$f/$threads"]=$fps
      printf '%-10s %-18s %-14s %7s %8s %10s %10s\n' "$size" "ffmpeg" "$f" "$threads" "$fps" - -
    done
  done
  for plugin in $plugins; do
    settings=(default "${shift_list[@]}")
    [ "$plugin" = auto ] && settings=(default)
    for setting in "${settings[@]}"; do
      for threads in 1 "$all_threads"; do
        if [ "$setting" = default ]; then
          read -r fps ffps < <(run_ours "$in" "$plugin" "$threads")
        else
          read -r fps ffps < <(run_ours "$in" "$plugin" "$threads" --set "n_shift=$setting")
        fi
        ratio=$(awk -v a="$fps" -v b="${peer["dctdnoiz=n=3:overlap=7/$threads"]}" \
          'BEGIN { printf "%.2fx", a / b }')
        printf '%-10s %-18s %-14s %7s %8s %10s %10s\n' "$size" "$plugin" "n_shift=$setting" \
          "$threads" "$fps" "$ffps" "$ratio"
        ours["$size/$plugin/$setting/$threads"]=$fps
        inside["$size/$plugin/$setting/$threads"]=$ffps
      done
    done
  done
  peers["$size/dct7"]=${peer["dctdnoiz=n=3:overlap=7/$all_threads"]}
  peers["$size/fft"]=${peer["$fft/$all_threads"]}
  unset peer
done

# The ratios the speed targets are stated in, all from the runs above with
# every thread unless named: frames per second against dctdnoiz (n_shift
# 64) and fftdnoiz (the plug-in's defaults), all threads against one
# (defaults and n_shift 64), and the time per frame inside the plug-in at
# n_shift 64 against n_shift 1.
ratio() { awk -v a="${1:-0}" -v b="${2:-0}" 'BEGIN { if (a > 0 && b > 0) printf "%.2fx", a / b; else printf "-" }'; }
echo
printf '%-10s %-18s %12s %12s %12s %12s %12s\n' size plugin 64/dct7 default/fft threads \
  64_threads 64:1_time
for size in "${size_list[@]}"; do
  for plugin in $plugins; do
    k="$size/$plugin"
    printf '%-10s %-18s %12s %12s %12s %12s %12s\n' "$size" "$plugin" \
      "$(ratio "${ours["$k/64/$all_threads"]:-}" "${peers["$size/dct7"]}")" \
      "$(ratio "${ours["$k/default/$all_threads"]:-}" "${peers["$size/fft"]}")" \
      "$(ratio "${ours["$k/default/$all_threads"]:-}" "${ours["$k/default/1"]:-}")" \
      "$(ratio "${ours["$k/64/$all_threads"]:-}" "${ours["$k/64/1"]:-}")" \
      "$(ratio "${inside["$k/1/$all_threads"]:-}" "${inside["$k/64/$all_threads"]:-}")"
  done
done
