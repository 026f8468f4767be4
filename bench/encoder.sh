#!/usr/bin/env bash
# Encoder benchmark: 10 s of scrolling 1920x1080 NV12 at 60 fps, fed in real
# time through the FFmpeg asset writer, for a few x264 choices. Prints CPU
# seconds, frames taken/written against 600 offered, and peak RSS per run.
# Threads: -1 x264's own choice (1.5 per core), 0 the writer's default rule.
#
#   bench/encoder.sh                      # the standard table
#   bench/encoder.sh --preset ultrafast --threads 4   # one run with these flags
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
cmake -S "$root" -B "$build" -DQUILL_BENCH=ON >/dev/null
cmake --build "$build" --target encoder-bench -j3 >/dev/null
bench=$build/bench/encoder-bench
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

if [ $# -gt 0 ]; then
    "$bench" --out "$out/bench.mp4" "$@"
    exit
fi
while read -r preset threads tune params; do
    [ -n "$preset" ] || continue
    args=(--preset "$preset" --threads "$threads" --out "$out/bench.mp4")
    [ "$tune" = "-" ] || args+=(--tune "$tune")
    [ "$params" = "-" ] || args+=(--params "$params")
    "$bench" "${args[@]}"
done <<'TABLE'
veryfast  -1 - -
superfast -1 - -
ultrafast -1 - -
ultrafast 0 - -
superfast 4 - -
ultrafast 2 - -
ultrafast 4 - -
ultrafast 6 - -
ultrafast 8 - sliced-threads=1
ultrafast 8 zerolatency -
TABLE
