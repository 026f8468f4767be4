#!/usr/bin/env bash
# What x264's sliced threads cost in quality at a size: the same scrolling
# frames (encoder-bench's page of text and boxes, moving 4 px a frame) through
# the FFmpeg writer with sliced threads and with frame threads, at the same
# average bit rate (--crf 0) and at the writer's own quality target under its
# ceiling (the writer's bit rate for the size), every frame encoded (--paced
# 0). The average bit rate is SLICES_RATE (default 20 Mbit/s: below what
# either needs at the quality target, so that x264's rate control spends all
# of it on both). x264
# measures the PSNR against its input; prints it with the bit rate, CPU and
# peak RSS of each run.
#   bench/slices.sh [WxH] [threads] [seconds]     (default 3840x2160 8 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size=${1:-3840x2160} threads=${2:-8} seconds=${3:-5}
build=${BUILD:-$root/build}
cmake -S "$root" -B "$build" -DQUILL_BENCH=ON >/dev/null
cmake --build "$build" --target encoder-bench -j3 >/dev/null
bench=$build/bench/encoder-bench
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "x264 ultrafast, $size at 60 fps, $seconds s, $threads threads; load average $(cut -d' ' -f1-3 /proc/loadavg)"
for crf in 0 23; do
  for kind in sliced frame; do
    params="psnr=1:sliced-threads=$([ $kind = sliced ] && echo 1 || echo 0)"
    rate=$([ "$crf" = 0 ] && echo "${SLICES_RATE:-20000000}" || echo 0)
    line=$("$bench" --bitrate "$rate" --width "${size%x*}" --height "${size#*x}" --seconds "$seconds" --threads "$threads" \
             --crf "$crf" --paced 0 --x264-log 1 --params "$params" --out "$out/$kind.mp4" 2> "$out/log")
    # x264 writes its options into the stream: check that it used the threads asked for.
    used=$(strings "$out/$kind.mp4" | grep -o 'sliced_threads=[0-9]' | head -1)
    psnr=$(grep -o 'PSNR Mean.*' "$out/log" | tail -1)
    cpu=$(grep -o 'cpu= *[0-9.]*s' <<<"$line"); rss=$(grep -o 'peakRSS=[0-9]*MiB' <<<"$line")
    rate=$(grep -o '[0-9.]*Mb/s' <<<"$line"); written=$(grep -o 'written=[0-9]*' <<<"$line")
    printf '%-6s %-8s %s %s %s %s %s\n   %s\n' "$([ "$crf" = 0 ] && echo ABR || echo crf$crf)" "$kind" \
      "$used" "$written" "$rate" "$cpu" "$rss" "$psnr"
  done
done
