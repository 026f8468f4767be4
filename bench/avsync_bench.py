#!/usr/bin/env python3
"""A/V alignment: records a display with system sound while flashclick turns
the screen white and plays a click at the same host time, then finds the
flash in screen.mp4 and the click in system.m4a, places both by the
manifest's offsets and prints how far apart they land, less how far apart
they were made."""
import json
import os
import select
import struct
import subprocess
import sys
import tempfile
import time

QUILL, FLASHCLICK = sys.argv[1], sys.argv[2]
RUNS = int(os.environ.get("BENCH_RUNS", "3"))


def first_bright_frame(path):
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "frame=best_effort_timestamp_time", "-of", "csv=p=0", path],
                           capture_output=True, text=True, check=True).stdout.split()
    times = [float(t.strip(",")) for t in probe if t.strip(",")]
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vf", "scale=16:9,format=gray",
                          "-f", "rawvideo", "-"], capture_output=True, check=True).stdout
    size = 16 * 9
    for i in range(len(raw) // size):
        frame = raw[i * size:(i + 1) * size]
        if sum(frame) / size > 128:
            return times[i]
    return None


def first_loud_sample(path):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-ac", "1", "-ar", "48000", "-f", "f32le", "-"],
                         capture_output=True, check=True).stdout
    count = len(raw) // 4
    values = struct.unpack(f"<{count}f", raw[:count * 4])
    for i, v in enumerate(values):
        if abs(v) > 0.3:
            return i / 48000.0
    return None


def one_run(display_id, tmp):
    out = os.path.join(tmp, "rec")
    config = {"outputDir": out, "source": {"kind": "display", "displayId": display_id}, "systemAudio": True}
    proc = subprocess.Popen([QUILL, "record", json.dumps(config)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    while True:
        ready, _, _ = select.select([proc.stdout], [], [], 30)
        line = proc.stdout.readline() if ready else ""
        if not line:
            raise SystemExit("no started line")
        if json.loads(line).get("type") == "started":
            break
    made = json.loads(subprocess.run([FLASHCLICK, "--delay", "1.5"], capture_output=True, text=True,
                                     check=True).stdout)
    time.sleep(0.5)
    proc.stdin.write("stop\n")
    proc.stdin.flush()
    proc.communicate(timeout=60)
    manifest = json.load(open(os.path.join(out, "manifest.json")))
    v = first_bright_frame(os.path.join(out, "screen.mp4"))
    a = first_loud_sample(os.path.join(out, "system.m4a"))
    if v is None or a is None:
        raise SystemExit(f"flash or click not found (video {v}, audio {a})")
    flash_on_timeline = manifest["tracks"]["screen"]["offset"] + v
    click_on_timeline = manifest["tracks"]["systemAudio"]["offset"] + a
    landed = flash_on_timeline - click_on_timeline
    intended = made["flash"] - made["click"]
    return (landed - intended) * 1000


def main():
    display_id = json.loads(subprocess.run([QUILL, "list-sources"], capture_output=True,
                                           text=True).stdout)["displays"][0]["id"]
    errors = []
    for _ in range(RUNS):
        with tempfile.TemporaryDirectory() as tmp:
            errors.append(one_run(display_id, tmp))
    print("A/V alignment (video minus audio, ms; positive = flash lands late; a 60 fps frame is 16.7 ms): "
          + ", ".join(f"{e:+.1f}" for e in errors))


if __name__ == "__main__":
    main()
