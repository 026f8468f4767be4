#!/usr/bin/env bash
# Recorder benchmark: quill-capture against ffmpeg x11grab on scrolling 1080p60
# content, start/stop latency and the cost of a still screen. Prints figures.
#   bench/record.sh            (after scripts/setup)
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build/bench
g++ -O2 -std=c++20 bench/scroller.cpp -o build/bench/scroller -lX11
exec scripts/with-desktop --size 1920x1080 --no-sound -- \
  python3 bench/record_bench.py "$PWD/build/quill-capture" "$PWD/build/bench/scroller"
