#!/usr/bin/env bash
# Recorder benchmark: quill-capture against ffmpeg x11grab on scrolling 1080p60
# content, start/stop latency and the cost of a still screen. Prints figures.
#   bench/record.sh            (after scripts/setup)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DQUILL_BENCH=ON >/dev/null
cmake --build "$build" --target quill-capture scroller -j3 >/dev/null
build=$(cd "$build" && pwd)
exec scripts/with-desktop --size 1920x1080 --no-sound -- \
  python3 bench/record_bench.py "$build/quill-capture" "$build/bench/scroller"
