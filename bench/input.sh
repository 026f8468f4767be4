#!/usr/bin/env bash
# CPU cost of the input monitor: the 8 ms cursor poll plus an idle global
# input monitor over 10 s on a private desktop, and the cost of one cursor read.
#
#   bench/input.sh [SECONDS]       (default 10; BUILD_DIR=build, built first)
#
# Prints figures; the goal is under 1 % of one core. Not a test.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
build=${BUILD_DIR:-build}
for lib in "$build/libquill_linux.a" "$build/libquill_core.a"; do
  [ -f "$lib" ] || { echo "input.sh: $lib is not built" >&2; exit 69; }
done
mkdir -p "$build/bench"
g++ -O2 -std=c++20 -Isrc bench/inputcost.cpp -o "$build/bench/inputcost" \
  "$build/libquill_linux.a" "$build/libquill_core.a" $(pkg-config --libs x11 xrandr xi xext) -pthread
exec scripts/with-desktop --no-sound -- "$build/bench/inputcost" "$seconds"
