#!/usr/bin/env bash
# CPU cost of the input monitor: the 8 ms cursor poll plus an idle global
# input monitor over 10 s on a private desktop, and the cost of one cursor read.
#
#   bench/input.sh [SECONDS]       (default 10; BUILD_DIR=build, the program built first)
#
# Prints figures; the goal is under 1 % of one core. Not a test.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DQUILL_BENCH=ON >/dev/null
cmake --build "$build" --target inputcost -j3 >/dev/null
exec scripts/with-desktop --no-sound -- "$build/bench/inputcost" "$seconds"
