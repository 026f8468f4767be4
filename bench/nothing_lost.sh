#!/usr/bin/env bash
# What an abrupt end loses and what a clean stop costs: SIGKILL on a still screen
# and on a scrolling one, each after a few
# seconds and after a minute (seconds lost per track), then one long recording
# stopped cleanly (stop latency, file sizes, durations, seeking, and whether
# headless Chromium plays each file and reports its duration). Prints figures.
#   bench/nothing_lost.sh                 (after scripts/setup)
#   BENCH_STILL_KILL_AFTER="5 60" BENCH_KILL_AFTER="5 60" BENCH_LONG_SECONDS=3600 bench/nothing_lost.sh
# BUILD_DIR picks the build (default build). The long recording's output goes
# to BENCH_WORK_DIR (default the system's temporary directory), which should be
# on a real disk for the figures of what a power loss takes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
case "$build" in /*) ;; *) build=$PWD/$build ;; esac
mkdir -p "$build/bench"
g++ -O2 -std=c++20 bench/scroller.cpp -o "$build/bench/scroller" -lX11
exec scripts/with-desktop --size 1920x1080 -- \
  python3 bench/nothing_lost.py "$build/quill-capture" "$build/bench/scroller" "$PWD/bench/play_media.html"
