#!/usr/bin/env bash
# Wayland recorder benchmark on the Wayland test desktop (1920x1080, the portal at max_fps=60):
# spawn -> "started" with a restore token, the share of the cast's frames written on changing
# content, own CPU per recorded second, and the CPU of a still screen. Prints figures.
#   bench/wayland.sh            (after scripts/setup)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/wayland-desktop --size 1920x1080 --max-fps 60 --no-sound -- python3 bench/wayland_bench.py "$PWD/build/quill-capture"
scripts/wayland-desktop --size 1920x1080 --max-fps 60 --no-sound --no-mover -- \
  python3 bench/wayland_bench.py "$PWD/build/quill-capture" --idle
