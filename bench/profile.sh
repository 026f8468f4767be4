#!/usr/bin/env bash
# Where the time goes while quill-capture records a display of scrolling content:
# samples quill-capture and the X server with perf (cpu-clock, so it works without
# hardware counters) and prints the share of CPU per thread and per function.
#   bench/profile.sh [WxH] [seconds]      (default 3840x2160, 8; needs perf)
set -euo pipefail
cd "$(dirname "$0")/.."
SIZE=${1:-3840x2160}
SECONDS_=${2:-8}
mkdir -p build/bench
g++ -O2 -std=c++20 bench/scroller.cpp -o build/bench/scroller -lX11
OUT=${PROFILE_OUT:-build/bench/profile-$SIZE}
mkdir -p "$OUT"
QUILL=${QUILL_BINARY:-$PWD/build/quill-capture}
export QUILL
exec scripts/with-desktop --size "$SIZE" --no-sound --no-wm -- bash -c '
  set -euo pipefail
  out=$1 seconds=$2
  xpid=${QUILL_XVFB_PID:-}
  build/bench/scroller --fps 60 > /dev/null & spid=$!
  did=$("$QUILL" list-sources | python3 -c "import json,sys; print(json.load(sys.stdin)[\"displays\"][0][\"id\"])")
  rm -rf "$out/rec"
  mkfifo "$out/in" 2>/dev/null || true
  "$QUILL" record "{\"outputDir\":\"$out/rec\",\"source\":{\"kind\":\"display\",\"displayId\":$did},\"systemAudio\":false,\"fps\":60}" \
    < "$out/in" > "$out/lines" 2> "$out/stderr" & qpid=$!
  exec 3> "$out/in"
  for _ in $(seq 100); do grep -q started "$out/lines" 2>/dev/null && break; sleep 0.1; done
  sleep 1
  perf record -q -e cpu-clock -F 499 -g -p "$qpid,$xpid" -o "$out/perf.data" -- sleep "$seconds" 2>/dev/null
  echo stop >&3; exec 3>&-
  wait "$qpid" || true
  kill "$spid"; wait "$spid" 2>/dev/null || true
  echo "== frames written: $(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$out/rec/screen.mp4")"
  echo "== share of samples by process/thread"
  perf report -i "$out/perf.data" --no-children --sort comm --stdio 2>/dev/null | grep -v "^#" | grep -v "^$" | head -20
  echo "== share of samples by thread and function"
  perf report -i "$out/perf.data" --no-children --sort comm,sym --stdio -g none 2>/dev/null | grep -v "^#" | grep -v "^$" | head -40
' profile "$OUT" "$SECONDS_"
