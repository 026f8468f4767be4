#!/usr/bin/env bash
# A/V alignment benchmark: flash + click at one host time, recorded, found in
# both files, placed by the manifest. Prints the difference per run.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build/bench
g++ -O2 -std=c++20 bench/flashclick.cpp -o build/bench/flashclick -lX11 -lpulse-simple -lpulse
exec scripts/with-desktop --size 1920x1080 -- \
  python3 bench/avsync_bench.py "$PWD/build/quill-capture" "$PWD/build/bench/flashclick"
