#!/usr/bin/env bash
# How quickly quill-capture answers: the wall time (spawn to exit) of `version`, `screen-access`,
# `list-sources` and `list-devices`, and spawn to the "started" line of a 1080p display recording
# without sound and with system sound and the microphone, on a private 1920x1080 desktop (sound,
# camera, one test window). Prints min / median / max of each in ms, with the load average.
#   bench/answers.sh [RUNS]            (default 15 runs of each; BUILD_DIR=build)
# QUILL_BINARY picks the binary; QUILL_OTHER=PATH also times another binary (an older build),
# interleaved run by run with the first, so both see the same machine. Not a test: it only prints figures.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-15}
build=${BUILD_DIR:-build}
export QUILL_BINARY=${QUILL_BINARY:-$build/quill-capture} BENCH_RUNS=$runs QUILL_OTHER=${QUILL_OTHER:-}
export QUILL_TESTWINDOW=${QUILL_TESTWINDOW:-$build/tests/quill-testwindow}
for program in "$QUILL_BINARY" "$QUILL_TESTWINDOW" ${QUILL_OTHER:+"$QUILL_OTHER"}; do
  [ -x "$program" ] || { echo "answers.sh: $program is not built" >&2; exit 69; }
done
exec scripts/with-desktop -- python3 bench/answers_bench.py
