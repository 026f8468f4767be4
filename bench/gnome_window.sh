#!/usr/bin/env bash
# GNOME window recording benchmark on the GNOME test desktop (1920x1080): a window that changes on every
# compositor frame, chosen in the Screen Share dialog, recorded at 30 fps: the share of the frames GNOME's
# cast sent that were written, and own CPU per written frame; then the whole monitor for comparison with
# bench/wayland.sh (sway). Prints figures with the load average beside each.
#   bench/gnome_window.sh        (after scripts/setup)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
case "$build" in /*) ;; *) build=$PWD/$build ;; esac
scripts/gnome-desktop --size 1920x1080 --no-sound -- python3 bench/gnome_window_bench.py "$build/quill-capture"
