#!/usr/bin/env bash
# Prints frames/s and CPU figures of the screen capture providers on a private
# Xvfb (1920x1080, Composite). Builds the project (Release) and the benchmark
# program first. Usage: bench/capture.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DQUILL_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" -j3 --target capture-bench >/dev/null
BENCH="$BUILD_DIR/bench/capture-bench"

# A free display number.
N=90
while [ -e "/tmp/.X11-unix/X$N" ] || [ -e "/tmp/.X$N-lock" ]; do N=$((N + 1)); done
Xvfb ":$N" -screen 0 1920x1080x24 +extension RANDR +extension Composite -nolisten tcp -noreset >/dev/null 2>&1 &
XVFB=$!
trap 'kill "$XVFB" 2>/dev/null; wait "$XVFB" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$N" ] && break; sleep 0.05; done

DISPLAY=":$N" "$BENCH" --server-pid "$XVFB"
