#!/usr/bin/env bash
# Memory soak: records scrolling 1080p30 content with system sound and the test
# microphone (both fed a tone all along) for SOAK_MINUTES (default 30) minutes and
# prints quill-capture's resident memory once a minute, then the growth from the
# first minute to the end, per hour. SOAK_WRAP runs the recorder under a tool
# (for example SOAK_WRAP="heaptrack -o /tmp/soak" to find what grows).
#   bench/soak.sh
# The writers alone, hours of media faster than real time (heap in use over time):
#   cmake --build build --target soak-writer && build/bench/soak-writer --hours 2
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build/bench
g++ -O2 -std=c++20 bench/scroller.cpp -o build/bench/scroller -lX11
exec scripts/with-desktop --size 1920x1080 -- \
  python3 bench/soak_bench.py "$PWD/build/quill-capture" "$PWD/build/bench/scroller"
