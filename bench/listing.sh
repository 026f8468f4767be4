#!/usr/bin/env bash
# Times `quill-capture list-sources` on a private desktop with 20 test windows.
#
#   bench/listing.sh [RUNS]        (default 30 runs; BUILD_DIR=build)
#
# Prints the wall time of each listing (process start to exit, in ms) as
# min / median / mean / max, how many of the windows were listed, and the same
# figures for `quill-capture version`: the cost of starting the process. Runs
# inside scripts/with-desktop. Not a test: it only prints figures.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-30}
build=${BUILD_DIR:-build}
quill=$build/quill-capture
testwindow=$build/tests/quill-testwindow
window_count=20
for program in "$quill" "$testwindow"; do
  [ -x "$program" ] || { echo "listing.sh: $program is not built" >&2; exit 69; }
done

if [ -z "${QUILL_BENCH_INSIDE:-}" ]; then
  export QUILL_BENCH_INSIDE=1
  exec scripts/with-desktop --no-sound -- "$0" "$runs"
fi

# Inside the desktop: open the windows, each with a process of its own.
outputs=$(mktemp -d)
windows=()
close_windows() {
  local pid
  for pid in "${windows[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$outputs"
}
trap close_windows EXIT
for i in $(seq "$window_count"); do
  "$testwindow" --title "Bench window $i" --class "bench$i.Bench$i" --size 320x240 \
    --pos "$(( (i % 5) * 350 )),$(( (i / 5) * 250 ))" </dev/null >"$outputs/$i" 2>&1 &
  windows+=($!)
done
for i in $(seq "$window_count"); do
  for _ in $(seq 400); do grep -q '^ready' "$outputs/$i" && break; sleep 0.025; done
  grep -q '^ready' "$outputs/$i" || { echo "listing.sh: window $i did not come up" >&2; exit 70; }
done

listed=$("$quill" list-sources | grep -o '"title":"Bench window' | wc -l)

# time_runs COMMAND...: prints the wall time of each run in microseconds.
time_runs() {
  local start end
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $(( (end - start) / 1000 ))
  done
}
# summary TITLE: min / median / mean / max of the microsecond figures on standard input, in ms.
summary() {
  sort -n | awk -v title="$1" '
    { t[NR] = $1; sum += $1 }
    END { printf "  %-28s min %7.2f  median %7.2f  mean %7.2f  max %7.2f\n", title, t[1] / 1000, t[int((NR + 1) / 2)] / 1000, sum / NR / 1000, t[NR] / 1000 }'
}

echo "list-sources with $window_count windows open ($listed listed), $runs runs each, ms per run:"
time_runs "$quill" list-sources | summary "list-sources"
# The same process doing nothing but start and exit: the part of the figure
# above that is not the listing.
time_runs "$quill" version | summary "version (process start only)"
echo "  load average: $(cut -d' ' -f1-3 /proc/loadavg)"
