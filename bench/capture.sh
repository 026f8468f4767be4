#!/usr/bin/env bash
# Prints frames/s and CPU figures of the screen capture providers on a private
# test desktop (Xvfb 1920x1080 with Composite, see scripts/with-desktop).
# Builds the project (Release) and the benchmark program first.
# Usage: bench/capture.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DQUILL_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" -j3 --target capture-bench >/dev/null
BENCH="$BUILD_DIR/bench/capture-bench"

# On the test desktop's X server alone (no window manager, no sound); the
# benchmark counts that server's CPU time too.
exec scripts/with-desktop --size 1920x1080 --no-wm --no-sound -- \
  sh -c 'exec "$0" --server-pid "$QUILL_XVFB_PID"' "$BENCH"
