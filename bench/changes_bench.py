#!/usr/bin/env python3
"""Changes on a still screen, placed by the recording.

Records the display at BENCH_FPS (60) with system sound and the microphone
while bench/flasher turns a full-screen window white and black again 12 times
(white 80-130 ms, black 60-110 ms) after 0.8 s of a still screen; flasher
stamps each change on the host clock right after XSync returned. The screen
file is decoded frame by frame and placed on the host clock by the manifest
alone (sessionStart + the track's offset + the frame's time). For each change
the bench takes the first frame stamped after the previous change (a frame is
stamped when its grab starts, which may be before XSync returned, all the
more when flasher waits for a processor) and before the next change that
shows the change's colour, and prints the distribution of (that
frame's time - the change's time), the changes later than one frame period +
2 ms, and the changes no frame shows (missed).

  BENCH_RUNS (10) recordings; BENCH_BUSY=1 keeps every core busy meanwhile
  (a busy loop per core); flasher runs at real-time priority where it may
  (chrt -f 10), so its stamps stay close to the drawing; BENCH_KEEP=DIR keeps each run's files and the
  recorder's log there.
"""
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

QUILL, FLASHER = sys.argv[1], sys.argv[2]
RUNS = int(os.environ.get("BENCH_RUNS", "10"))
BUSY = os.environ.get("BENCH_BUSY", "0") == "1"
FPS = int(os.environ.get("BENCH_FPS", "60"))
KEEP = os.environ.get("BENCH_KEEP", "")
FIRST_EARLY = 0.1  # the first change: frames from this long before it count


def decoded(path):
    """Every frame's file time and its mean brightness (0-255)."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "frame=best_effort_timestamp_time", "-of", "csv=p=0", path],
                           capture_output=True, text=True, check=True).stdout.split()
    times = [float(t.strip(",")) for t in probe if t.strip(",")]
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough", "-vf",
                          "scale=16:9,format=gray", "-f", "rawvideo", "-"], capture_output=True, check=True).stdout
    size = 16 * 9
    means = [sum(raw[i * size:(i + 1) * size]) / size for i in range(len(raw) // size)]
    return list(zip(times, means))


def placements(frames, begin, changes):
    """(change time, colour, ms from the change to the first frame showing it, or None when none does)."""
    out = []
    for k, (when, colour) in enumerate(changes):
        # A frame stamped after the previous change was drawn shows that one
        # or a newer one; one stamped before the next change was drawn cannot
        # show the next.
        since = changes[k - 1][0] if k > 0 else when - FIRST_EARLY
        until = changes[k + 1][0] if k + 1 < len(changes) else when + 1.0
        shown = None
        for t, mean in frames:
            at = begin + t
            if at < since:
                continue
            if at >= until:
                break
            if (mean > 128) == bool(colour):
                shown = (at - when) * 1000
                break
        out.append((when, colour, shown))
    return out


def start_recording(out, display_id, log):
    config = {"outputDir": out, "source": {"kind": "display", "displayId": display_id}, "systemAudio": True,
              "micId": "testmic", "fps": FPS}
    proc = subprocess.Popen([QUILL, "record", json.dumps(config)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=log, text=True)
    while True:
        ready, _, _ = select.select([proc.stdout], [], [], 60)
        line = proc.stdout.readline() if ready else ""
        if not line:
            raise SystemExit("no started line")
        if json.loads(line).get("type") == "started":
            return proc


def one_run(run, display_id, tmp):
    out = os.path.join(tmp, "rec")
    # Real-time priority where it may have it, so that its stamps follow XSync closely on a busy machine.
    command = [FLASHER, "--seed", str(run + 1)]
    if subprocess.run(["chrt", "-f", "10", "true"], capture_output=True).returncode == 0:
        command = ["chrt", "-f", "10"] + command
    flasher = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    if json.loads(flasher.stdout.readline()).get("mapped") is not True:
        raise SystemExit("flasher did not map its window")
    with open(os.path.join(tmp, "recorder.log"), "w") as log:
        proc = start_recording(out, display_id, log)
        flasher.stdin.write("go\n")
        flasher.stdin.flush()
        changes = json.loads(flasher.stdout.readline())["changes"]
        flasher.wait()
        time.sleep(0.3)
        proc.stdin.write("stop\n")
        proc.stdin.flush()
        proc.communicate(timeout=600)
    manifest = json.load(open(os.path.join(out, "manifest.json")))
    begin = manifest["sessionStart"] + manifest["tracks"]["screen"]["offset"]
    result = placements(decoded(os.path.join(out, "screen.mp4")), begin, changes)
    if KEEP:
        dest = os.path.join(KEEP, f"run{run + 1}")
        shutil.rmtree(dest, ignore_errors=True)
        shutil.copytree(tmp, dest)
        with open(os.path.join(dest, "changes.json"), "w") as f:
            json.dump({"changes": changes, "begin": begin}, f)
    return result


def main():
    display_id = json.loads(subprocess.run([QUILL, "list-sources"], capture_output=True,
                                           text=True).stdout)["displays"][0]["id"]
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(os.cpu_count() or 1)] \
        if BUSY else []
    period = 1000.0 / FPS
    late_limit = period + 2
    print(f"{FPS} fps, system sound and microphone; {'every core busy' if BUSY else 'idle'} "
          f"(load {' '.join(f'{v:.1f}' for v in os.getloadavg())})", flush=True)
    values, missed, late = [], [], []
    try:
        for run in range(RUNS):
            with tempfile.TemporaryDirectory() as tmp:
                result = one_run(run, display_id, tmp)
            shown = [ms for _, _, ms in result if ms is not None]
            lost = [(when, colour) for when, colour, ms in result if ms is None]
            values += shown
            missed += [(run + 1, colour) for _, colour in lost]
            late += [(run + 1, ms) for ms in shown if ms > late_limit]
            print(f"run {run + 1:2d}: {len(shown)} placed, {min(shown):+.1f} .. {max(shown):+.1f} ms, "
                  f"missed {len(lost)}" + (", late: " + ", ".join(f"{ms:+.1f}" for ms in shown if ms > late_limit)
                                          if any(ms > late_limit for ms in shown) else ""), flush=True)
    finally:
        for p in busy:
            p.kill()
            p.wait()
    values.sort()

    def pct(p):
        return values[min(len(values) - 1, int(p / 100 * len(values)))]
    print(f"changes: {len(values) + len(missed)}; placed {len(values)}, missed {len(missed)}"
          + (" (" + ", ".join(f"run {r} {'white' if c else 'black'}" for r, c in missed) + ")" if missed else ""))
    if values:
        print(f"first frame - change, ms: min {values[0]:+.1f}  median {pct(50):+.1f}  mean "
              f"{sum(values) / len(values):+.1f}  p90 {pct(90):+.1f}  p99 {pct(99):+.1f}  max {values[-1]:+.1f}")
        print(f"later than one frame period + 2 ms ({late_limit:.1f} ms): {len(late)}"
              + (" (" + ", ".join(f"run {r} {ms:+.1f}" for r, ms in late) + ")" if late else ""))
    print(f"load after: {' '.join(f'{v:.1f}' for v in os.getloadavg())}")


if __name__ == "__main__":
    main()
