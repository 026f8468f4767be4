#!/usr/bin/env bash
# Still-text benchmark: how sharp a page of text is 1 s after the screen goes
# still (PSNR of the decoded recording against a grab of the screen), with the
# page still from the start and right after full-screen scrolling, next to
# ffmpeg x11grab + x264 ultrafast with a quality target; then the CPU cost of
# recording the still page. Prints figures.
#   bench/stilltext.sh            (after scripts/setup)
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build/bench
g++ -O2 -std=c++20 bench/scroller.cpp -o build/bench/scroller -lX11
exec scripts/with-desktop --size 1920x1080 --no-sound -- \
  python3 bench/stilltext_bench.py "${QUILL_BINARY:-$PWD/build/quill-capture}" "$PWD/build/bench/scroller" \
  "$PWD/build/tests/quill-testwindow"
