#!/usr/bin/env bash
# A/V alignment benchmark: a flash and a click timed on the audio graph's own
# clock, recorded, found in each file and placed by the manifest alone.
# Prints, per click, how far system sound and microphone land from the truth.
#   bench/avsync.sh                         10 runs, idle, a click 1 s and 3 s after "started"
#   BENCH_BUSY=1 bench/avsync.sh            10 runs with every core busy
#   BENCH_MINUTES=30 bench/avsync.sh        one 30-minute recording, a click a minute
#   BENCH_PAUSES=10 bench/avsync.sh         10 pauses before the clicks of each recording, and the pause/resume answer times
#   BENCH_SIZE=2560x1440 BENCH_PIN=0,1 BENCH_FPS=60 BENCH_CAMERA=1 BENCH_MOVING=1 bench/avsync.sh
#                                           everything at once on two cores, content scrolling
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DQUILL_BENCH=ON >/dev/null
cmake --build "$build" --target quill-capture clickclock scroller -j3 >/dev/null
build=$(cd "$build" && pwd)
exec scripts/with-desktop --size "${BENCH_SIZE:-1920x1080}" -- \
  python3 bench/avsync_bench.py "$build/quill-capture" "$build/bench/clickclock" "$build/bench/scroller"
