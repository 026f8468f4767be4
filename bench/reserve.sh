#!/usr/bin/env bash
# The disk reserve: how much of a small file system a 1080p60 recording of
# scrolling content (with system sound and the microphone) fills before the
# full disk stops it, and whether every file then plays.
#   bench/reserve.sh [runs]            (as root: it mounts tmpfs file systems)
# Each run mounts a 16 MB and a 6 MB tmpfs, records into it until the disk
# stops the recording, and prints the free space at the start, the bytes
# written and the bit rate, the seconds held against the seconds the free
# space allows at that bit rate, the cause line and whether each file decodes.
# QUILL_BASELINE=path/to/quill-capture runs that build too, alternately.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DQUILL_BENCH=ON >/dev/null
cmake --build "$build" --target quill-capture scroller -j3 >/dev/null
build=$(cd "$build" && pwd)
exec scripts/with-desktop --size 1920x1080 -- \
  python3 bench/reserve_bench.py "$build/bench/scroller" "${1:-3}" "${QUILL_BASELINE:-}" "$build/quill-capture"
