#!/usr/bin/env bash
# Recorder benchmark: quill-capture against ffmpeg x11grab on scrolling 60 fps
# content, start/stop latency and the cost of a still screen. Prints figures.
#   bench/record.sh [--size WxH] [--pin CPUS] [--all-tracks] [--moving-only]
#                   [--still-only] [--seconds N] [--no-ffmpeg] [--reference-sound]
# --pin runs the recorder, ffmpeg, the X server, the sound server and the
# scroller on those cores (taskset -c); --still-only measures three recordings
# of a still screen (own and X server CPU from 2 s after "started", when the
# first picture has been refined) and nothing else;
# --all-tracks adds system sound, the microphone and the camera (and keeps the
# desktop's sound server) and plays a tone with seeded noise on it into both (the
# noise lets bench/sound_exact.py find every 21 ms of the recorded sound in what
# was played, so lost samples are counted exactly); --seconds sets the length
# of each recording (default 10, or BENCH_SECONDS); --no-ffmpeg records with
# quill-capture alone;
# --reference-sound records the sink and the microphone with parecord meanwhile (a gap in both
# is a gap in the sound itself).
# Scenarios:
#   bench/record.sh --size 3840x2160 --moving-only
#   BENCH_SECONDS=8 bench/record.sh --still-only
#   bench/record.sh --size 2560x1440 --pin 0,1 --all-tracks --moving-only --seconds 60
#   bench/record.sh --size 3840x2160 --pin 0,1 --all-tracks --moving-only --seconds 600 --no-ffmpeg
# QUILL_BINARY picks another build to compare; BENCH_KEEP=DIR keeps the sound files and the log;
# BENCH_QUANTUM=N holds the sound graph at N frames a cycle.
set -euo pipefail
cd "$(dirname "$0")/.."
size=1920x1080 sound=--no-sound
export BENCH_PIN=${BENCH_PIN:-} BENCH_TRACKS=${BENCH_TRACKS:-} BENCH_ONLY=${BENCH_ONLY:-}
export BENCH_KEEP=${BENCH_KEEP:-} BENCH_QUANTUM=${BENCH_QUANTUM:-} BENCH_SECONDS=${BENCH_SECONDS:-10} BENCH_FFMPEG=${BENCH_FFMPEG:-1} BENCH_REFERENCE=${BENCH_REFERENCE:-}
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --pin) BENCH_PIN=$2; shift 2 ;;
    --all-tracks) BENCH_TRACKS=all; sound=; shift ;;
    --moving-only) BENCH_ONLY=moving; shift ;;
    --still-only) BENCH_ONLY=still; shift ;;
    --seconds) BENCH_SECONDS=$2; shift 2 ;;
    --no-ffmpeg) BENCH_FFMPEG=0; shift ;;
    --reference-sound) BENCH_REFERENCE=1; shift ;;
    *) sed -n '2,24s/^# \{0,1\}//p' "$0" >&2; exit 64 ;;
  esac
done
export BENCH_SIZE=$size
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DQUILL_BENCH=ON >/dev/null
cmake --build "$build" --target quill-capture scroller -j3 >/dev/null
build=$(cd "$build" && pwd)
# Debian's python3, with its numpy (the exact sound check), even where another python3 comes first on PATH.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec scripts/with-desktop --size "$size" $sound -- \
  "$python" bench/record_bench.py "${QUILL_BINARY:-$build/quill-capture}" "$build/bench/scroller"
