#!/usr/bin/env bash
# A/V alignment benchmark: flash + click at one host time, recorded, found in
# both files, placed by the manifest. Prints the difference per run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DQUILL_BENCH=ON >/dev/null
cmake --build "$build" --target quill-capture flashclick -j3 >/dev/null
build=$(cd "$build" && pwd)
exec scripts/with-desktop --size 1920x1080 -- \
  python3 bench/avsync_bench.py "$build/quill-capture" "$build/bench/flashclick"
