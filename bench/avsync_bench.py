#!/usr/bin/env python3
"""A/V alignment against the audio graph's own clock.

Records a display with system sound and the test microphone while clickclock
flashes the screen and plays a click into the sink and into the microphone's
feed. clickclock times the click on the graph's clock (PipeWire capture
streams on the sink's monitor and on the microphone, pw_stream_get_time_n), so
no playback latency estimate is involved. Each recorded file is placed on the
host clock by the manifest alone (sessionStart + the track's offset + the
position in the file), and the bench prints, per click:
  system, mic: where the click landed minus where the graph says it was (ms);
  video: where the first white frame landed minus the flash (ms; a frame is
         captured at or after the flash, so 0 up to one frame interval);
Frames are stamped with the host time they were grabbed, so sound placed
right on the host clock is placed right against the video.
Every other click, clickclock's streams ask the graph for 128-frame cycles,
so the graph's buffer size drops while they play and rises when they leave,
as it does when applications come and go on a desktop. BENCH_FLIP=1 also
forces it to 1024 frames and back every 0.7 s.

  BENCH_RUNS (10) recordings of at least BENCH_SECONDS (4) with BENCH_CLICKS
  (2) clicks each, 1 s and 3 s after "started" (the second comes after the
  streams and the graph have settled, so a step in the sound's times while
  they settle shows in it), or with BENCH_MINUTES one recording with a click
  every BENCH_INTERVAL (60) seconds; BENCH_BUSY=1 keeps every core busy
  meanwhile. BENCH_FPS (30) is the recording's frame rate; BENCH_CAMERA=1 adds
  the camera; BENCH_MOVING=1 keeps content scrolling under the flash window
  at 60 Hz (bench/scroller, given as the third argument); BENCH_PIN (a CPU list)
  puts the recorder, the X server, the sound server and the scroller on those
  cores, and clickclock, which stands for the world outside, on the others.
  The desktop's size is avsync.sh's BENCH_SIZE. BENCH_PAUSES=N pauses and
  resumes each recording N times (0.15 s paused, 0.1 s apart) before its
  clicks, prints how long "paused" and "resumed" took to come after the
  words were written, and places the clicks through the manifest's pauses.
"""
import array
import json
import os
import select
import subprocess
import sys
import tempfile
import threading
import time

from benchdesk import PIN, first_camera, off_pinned, pin_desktop, pinned

QUILL, CLICKCLOCK = sys.argv[1], sys.argv[2]
SCROLLER = sys.argv[3] if len(sys.argv) > 3 else None
RUNS = int(os.environ.get("BENCH_RUNS", "10"))
SECONDS = float(os.environ.get("BENCH_SECONDS", "4"))
MINUTES = float(os.environ.get("BENCH_MINUTES", "0"))
INTERVAL = float(os.environ.get("BENCH_INTERVAL", "60"))
CLICKS = int(os.environ.get("BENCH_CLICKS", "2"))
CLICK_TIMES = [1.0, 3.0, 5.0, 7.0][:max(1, CLICKS)]  # seconds after "started"
BUSY = os.environ.get("BENCH_BUSY", "0") == "1"
FLIP = os.environ.get("BENCH_FLIP", "0") == "1"
FPS = int(os.environ.get("BENCH_FPS", "30"))
CAMERA = os.environ.get("BENCH_CAMERA", "0") == "1"
MOVING = os.environ.get("BENCH_MOVING", "0") == "1"
PAUSES = int(os.environ.get("BENCH_PAUSES", "0"))
ANSWERS = {"paused": [], "resumed": []}  # ms from the word written to its line read
LOUD = 0.3
REFERENCE_TOLERANCE = 1.0  # ms
REJECTED = []  # cross-check figures of the clicks that were made again


def decode_audio(path, start, seconds):
    """Mono float samples at 48 kHz from `start` (file seconds). The file is
    decoded from its beginning and cut here, so positions are sample-exact
    (seeking in AAC is not). The cut is made on the file's own timestamps
    (-copyts): without it ffmpeg moves the first decoded packet to time 0, and
    in a fragmented MP4, where ffmpeg does not drop the encoder's priming
    samples but only gives them negative times, that counts the 1024 priming
    samples as sound and places every click 21.3 ms late."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-copyts", "-i", path, "-af", f"atrim=start={max(0.0, start):.6f}:"
                          f"duration={seconds:.6f}", "-ac", "1", "-ar", "48000", "-f", "f32le", "-"],
                         capture_output=True, check=True).stdout
    samples = array.array("f")
    samples.frombytes(raw[:len(raw) // 4 * 4])
    return samples


def click_in(path, expected):
    """File time of the first loud sample within 0.3 s of `expected`."""
    start = max(0.0, expected - 0.3)
    for i, v in enumerate(decode_audio(path, start, 0.6)):
        if abs(v) > LOUD:
            return start + i / 48000.0
    return None


VIDEO = {}


def decoded_video(path):
    """Every frame's time and a 16x9 grey picture of it, decoded once per file."""
    if path not in VIDEO:
        probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "frame=best_effort_timestamp_time", "-of", "csv=p=0", path],
                               capture_output=True, text=True, check=True).stdout.split()
        times = [float(t.strip(",")) for t in probe if t.strip(",")]
        raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough", "-vf", "scale=16:9,format=gray", "-f", "rawvideo",
                              "-"], capture_output=True, check=True).stdout
        VIDEO[path] = (times, raw)
    return VIDEO[path]


def flash_in(path, expected):
    """File time of the first white frame within 0.5 s of `expected`. The
    frames are decoded from the start, with the times ffprobe gives them."""
    start = max(0.0, expected - 0.5)
    times, raw = decoded_video(path)
    size = 16 * 9
    for i, t in enumerate(times):
        frame = raw[i * size:(i + 1) * size]
        if t >= start and len(frame) == size and sum(frame) / size > 128:
            return t
    return None


class QuantumFlipper(threading.Thread):
    """Forces the graph's buffer size to 1024 frames and frees it again, back and forth."""

    def __init__(self):
        super().__init__(daemon=True)
        self.done = threading.Event()

    def set(self, value):
        subprocess.run(["pw-metadata", "-n", "settings", "0", "clock.force-quantum", str(value)],
                       capture_output=True)

    def run(self):
        forced = False
        while not self.done.wait(0.7):
            forced = not forced
            self.set(1024 if forced else 0)
        self.set(0)


def start_recording(out, display_id, camera):
    config = {"outputDir": out, "source": {"kind": "display", "displayId": display_id}, "systemAudio": True,
              "micId": "testmic", "fps": FPS}
    if camera:
        config["cameraId"] = camera
    proc = subprocess.Popen(pinned([QUILL, "record", json.dumps(config)]), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    while True:
        ready, _, _ = select.select([proc.stdout], [], [], 60)
        line = proc.stdout.readline() if ready else ""
        if not line:
            raise SystemExit("no started line")
        if json.loads(line).get("type") == "started":
            return proc


def answer(proc, word, line_type):
    """Writes `word` and waits for the line of `line_type`; the time it took, in ms."""
    asked = time.monotonic()
    proc.stdin.write(word + "\n")
    proc.stdin.flush()
    while True:
        ready, _, _ = select.select([proc.stdout], [], [], 10)
        line = proc.stdout.readline() if ready else ""
        if not line:
            raise SystemExit(f"no {line_type} line")
        if json.loads(line).get("type") == line_type:
            return (time.monotonic() - asked) * 1000


def pause_and_resume(proc, times):
    for _ in range(times):
        time.sleep(0.1)
        ANSWERS["paused"].append(answer(proc, "pause", "paused"))
        time.sleep(0.15)
        ANSWERS["resumed"].append(answer(proc, "resume", "resumed"))


def place_of(manifest, host):
    """Where host time `host` is on the recording's time line (seconds from its start)."""
    start, left = manifest["sessionStart"], 0.0
    for p in manifest.get("pauses", []):
        begin = start + p["at"] + left
        if host < begin:
            break
        if host < begin + p["length"]:
            return p["at"]
        left += p["length"]
    return host - start - left


def host_of(manifest, place):
    """The host time of a place on the recording's time line."""
    return manifest["sessionStart"] + place + sum(p["length"] for p in manifest.get("pauses", []) if p["at"] <= place)


def stop_recording(proc, out):
    proc.stdin.write("stop\n")
    proc.stdin.flush()
    proc.communicate(timeout=600)
    return json.load(open(os.path.join(out, "manifest.json")))


def playback_check(made):
    """How far the playback side's time of the click (a cycle early on the null sink) is from the capture side's,
    in ms: two stampings of one click by the graph's clock, so a reference clickclock can trust agrees to the
    sample."""
    return (made["sinkPlayed"] + made["quantum"] / 48000.0 - made["sink"]) * 1000


def click(latency=0):
    """One flash and click; with `latency`, clickclock's streams join the graph asking for that buffer size,
    so the graph's buffer size changes while recording (and back when they leave). A click whose two
    stampings disagree by more than REFERENCE_TOLERANCE ms is no reference (on a busy machine clickclock's own
    stream can miss a cycle and read a buffer under a later cycle's time): it is made again, up to three times."""
    args = off_pinned([CLICKCLOCK, "--delay", "0.5"] + (["--latency", str(latency)] if latency else []))
    for attempt in range(3):
        run = subprocess.run(args, capture_output=True, text=True)
        if run.returncode != 0:
            print(f"  (clickclock did not hear its own click, attempt {attempt + 1}: {run.stdout.strip()})",
                  flush=True)
            continue
        made = json.loads(run.stdout)
        if abs(playback_check(made)) <= REFERENCE_TOLERANCE:
            return made
        print(f"  (the click's two stampings disagree by {playback_check(made):+.1f} ms: no reference, "
              f"click made again)", flush=True)
        REJECTED.append(playback_check(made))
    raise SystemExit("clickclock gave no reference three times")


def measure(out, manifest, made):
    """The figures of one click, in ms."""
    tracks = manifest["tracks"]
    placed = {}
    for name, key, file in (("system", "systemAudio", "system.m4a"), ("mic", "mic", "mic.m4a")):
        offset = tracks[key]["offset"]
        t = click_in(os.path.join(out, file), place_of(manifest, made["sink" if name == "system" else "mic"]) - offset)
        placed[name] = None if t is None else host_of(manifest, offset + t)
    offset = tracks["screen"]["offset"]
    t = flash_in(os.path.join(out, "screen.mp4"), place_of(manifest, made["flash"]) - offset)
    placed["video"] = None if t is None else host_of(manifest, offset + t)
    figures = {}
    for name, truth in (("system", made["sink"]), ("mic", made["mic"]), ("video", made["flash"])):
        figures[name] = None if placed[name] is None else (placed[name] - truth) * 1000
    figures["quantum"] = made["quantum"]
    # The playback stream's own estimate is a cycle early on the null sink.
    figures["playback check"] = playback_check(made)
    return figures


def show(label, f):
    def ms(v):
        return "   n/a" if v is None else f"{v:+6.1f}"
    print(f"{label}: system {ms(f['system'])}  mic {ms(f['mic'])}  video {ms(f['video'])}  "
          f"(quantum {f['quantum']}, playback+quantum-capture {f['playback check']:+.3f})", flush=True)


def burners():
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(os.cpu_count() or 1)]


def main():
    display_id = json.loads(subprocess.run([QUILL, "list-sources"], capture_output=True,
                                           text=True).stdout)["displays"][0]["id"]
    camera = first_camera(QUILL) if CAMERA else None
    pin_desktop()
    busy = burners() if BUSY else []
    if MOVING:
        if not SCROLLER:
            raise SystemExit("BENCH_MOVING=1 needs the scroller")
        busy.append(subprocess.Popen(pinned([SCROLLER, "--fps", "60"]), stdout=subprocess.DEVNULL))
    flipper = QuantumFlipper() if FLIP else None
    if flipper:
        flipper.start()
    results = []
    what = ", ".join(part for part in (f"{FPS} fps", "camera" if CAMERA else "", "content scrolling" if MOVING else "",
                                       f"pinned to {PIN}" if PIN else "") if part)
    if PAUSES:
        what += f", {PAUSES} pauses before the clicks"
    print(f"ms, placed minus true; {what}; {'every core busy' if BUSY else 'idle'} (load {os.getloadavg()[0]:.1f}); "
          f"buffer size {'flipped 1024/free every 0.7 s' if FLIP else 'left to the streams'}", flush=True)
    try:
        if MINUTES > 0:
            with tempfile.TemporaryDirectory() as tmp:
                out = os.path.join(tmp, "rec")
                proc = start_recording(out, display_id, camera)
                begun = time.monotonic()
                clicks = []
                while time.monotonic() - begun < MINUTES * 60 - 5:
                    time.sleep(max(0.0, begun + (len(clicks) + 1) * INTERVAL - 1 - time.monotonic()))
                    clicks.append(click(128 if len(clicks) % 2 else 0))
                manifest = stop_recording(proc, out)
                for i, made in enumerate(clicks):
                    results.append(measure(out, manifest, made))
                    show(f"click at {(made['flash'] - manifest['sessionStart']) / 60:5.1f} min", results[-1])
        else:
            for run in range(RUNS):
                with tempfile.TemporaryDirectory() as tmp:
                    out = os.path.join(tmp, "rec")
                    proc = start_recording(out, display_id, camera)
                    pause_and_resume(proc, PAUSES)
                    begun = time.monotonic()
                    made = []
                    for at in CLICK_TIMES:
                        time.sleep(max(0.0, begun + at - time.monotonic()))
                        made.append(click(128 if run % 2 else 0))
                    time.sleep(max(1.5, begun + SECONDS - time.monotonic()))
                    manifest = stop_recording(proc, out)
                    for k, one in enumerate(made):
                        results.append(measure(out, manifest, one))
                        show(f"run {run + 1:2d}, click at {CLICK_TIMES[k]:.0f} s", results[-1])
    finally:
        if flipper:
            flipper.done.set()
            flipper.join()
        for p in busy:
            p.kill()
            p.wait()
    for name, values in ANSWERS.items():
        if values:
            values = sorted(values)
            print(f"{name:9s} line after its word: median {values[len(values) // 2]:.1f} ms, max {values[-1]:.1f} ms "
                  f"over {len(values)}")
    if REJECTED:
        print(f"clicks made again for want of a reference: {len(REJECTED)} (their stampings disagreed by "
              + ", ".join(f"{v:+.1f}" for v in REJECTED) + " ms)")
    for name in ("system", "mic", "video"):
        values = [r[name] for r in results if r[name] is not None]
        if values:
            print(f"{name:9s}: {min(values):+.1f} .. {max(values):+.1f} ms over {len(values)} clicks; "
                  f"outside +-10 ms: {sum(1 for v in values if abs(v) > 10)}")
    # What a viewer sees: the sound against the picture.
    for name in ("system", "mic"):
        values = [r[name] - r["video"] for r in results if r[name] is not None and r["video"] is not None]
        if values:
            print(f"{name + ' - video':15s}: {min(values):+.1f} .. {max(values):+.1f} ms over {len(values)} clicks; "
                  f"outside +-10 ms: {sum(1 for v in values if abs(v) > 10)}")


if __name__ == "__main__":
    main()
