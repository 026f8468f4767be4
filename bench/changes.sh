#!/usr/bin/env bash
# Changes on a still screen: how late the first frame showing each change is
# placed, and the changes no frame shows (see bench/changes_bench.py).
#   bench/changes.sh                 10 recordings idle, 24 changes each
#   BENCH_BUSY=1 bench/changes.sh    the same with every core busy
# BENCH_RUNS sets the number of recordings, BENCH_FPS the frame rate (60),
# BENCH_SIZE the desktop's size (1920x1080), QUILL_BINARY another build to
# compare, BENCH_KEEP=DIR keeps the files and the recorder's log.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DQUILL_BENCH=ON >/dev/null
cmake --build "$build" --target quill-capture flasher -j3 >/dev/null
build=$(cd "$build" && pwd)
exec scripts/with-desktop --size "${BENCH_SIZE:-1920x1080}" -- \
  python3 bench/changes_bench.py "${QUILL_BINARY:-$build/quill-capture}" "$build/bench/flasher"
