#!/usr/bin/env bash
# GNOME figures on the GNOME test desktop (scripts/gnome-desktop, 1280x720, a remembered permission):
# spawn -> "started" with a restore token (no dialog), where that time goes (process start, the portal's
# handshake, the rest), and the CPU the recorder spends while it waits for the person's choice in
# GNOME's dialog (nobody answers; "stop" ends the wait). Prints figures with the load average beside each.
#   bench/gnome.sh [RUNS]         (default 10 token starts; BUILD_DIR=build; BENCH_WAIT_SECONDS=20)
#   BENCH_QUILL_CPUS=0,1 bench/gnome.sh     (the recorder alone on those cores)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
case "$build" in /*) ;; *) build=$PWD/$build ;; esac
[ -x "$build/quill-capture" ] || { echo "gnome.sh: $build/quill-capture is not built" >&2; exit 69; }
exec scripts/gnome-desktop --remembered --no-sound -- \
  python3 bench/gnome_bench.py "$build/quill-capture" "$(cat tests/fixtures/gnome/token)" "${1:-10}"
