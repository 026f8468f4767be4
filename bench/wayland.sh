#!/usr/bin/env bash
# Wayland recorder benchmark on the Wayland test desktop (1920x1080, the portal at max_fps=60):
# spawn -> "started" with a restore token, the share of the compositor's frames written on
# changing content, own CPU per recorded second and per written frame, and the CPU of a still
# screen; then the same for the compositor's screen copy (the fallback path, a desktop without
# a portal). Prints figures with the load average beside each.
#   bench/wayland.sh            (after scripts/setup)
#   PATHS=portal bench/wayland.sh | PATHS=fallback bench/wayland.sh
#   BENCH_QUILL_CPUS=0,1 bench/wayland.sh     (the recorder alone on those cores)
#   PATHS="scroller fallback-scroller" bench/wayland.sh   (the X11 benchmarks' scroller through Xwayland
#                                                          as the changing content, to compare with bench/record.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
case "$build" in /*) ;; *) build=$PWD/$build ;; esac
bench=(python3 bench/wayland_bench.py "$build/quill-capture")
desktop=(scripts/wayland-desktop --size 1920x1080 --max-fps 60 --no-sound)
for path in ${PATHS:-portal fallback}; do
  case "$path" in
    portal)
      "${desktop[@]}" -- "${bench[@]}"
      "${desktop[@]}" --no-mover -- "${bench[@]}" --idle ;;
    fallback)
      "${desktop[@]}" --no-portal -- "${bench[@]}" --fallback
      "${desktop[@]}" --no-portal --no-mover -- "${bench[@]}" --fallback --idle ;;
    scroller)
      cmake --build build --target scroller >/dev/null
      "${desktop[@]}" --xwayland --no-mover -- "${bench[@]}" --scroller "$build/bench/scroller" ;;
    fallback-scroller)
      cmake --build build --target scroller >/dev/null
      "${desktop[@]}" --xwayland --no-mover --no-portal -- "${bench[@]}" --fallback --scroller "$build/bench/scroller" ;;
    *) echo "unknown path $path" >&2; exit 64 ;;
  esac
done
