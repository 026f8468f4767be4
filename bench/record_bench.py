#!/usr/bin/env python3
"""Recorder benchmarks, run inside a private desktop (see record.sh).

BENCH_SIZE (WxH, the desktop's size, default 1920x1080) and BENCH_PIN (a CPU list
for taskset, e.g. "0,1": the recorder, ffmpeg, the X server, the sound server
and the scroller all run on those cores) pick the scenario. BENCH_TRACKS=all
adds system sound, the microphone and the first camera to quill-capture's
recording and the sound to ffmpeg's; BENCH_ONLY=moving skips latency and the
still screen. Prints, for BENCH_SECONDS (10) s of scrolling content at 60 fps:
  - quill-capture's CPU seconds (own and the X server's), frames written
    versus expected and peak RSS;
  - the same for ffmpeg -f x11grab with libx264 at the same settings;
  - start and stop latency (spawn to "started", "stop" to "stopped");
  - the CPU cost of recording a still screen.
"""
import json
import os
import select
import subprocess
import sys
import tempfile
import time

QUILL = sys.argv[1]
SCROLLER = sys.argv[2]
SECONDS = float(os.environ.get("BENCH_SECONDS", "10"))
FPS = 60
SIZE = os.environ.get("BENCH_SIZE", "1920x1080")
PIN = os.environ.get("BENCH_PIN", "")
ALL_TRACKS = os.environ.get("BENCH_TRACKS", "") == "all"
ONLY_MOVING = os.environ.get("BENCH_ONLY", "") == "moving"
LABEL = SIZE + "@60" + (f" pinned {PIN}" if PIN else "") + (" +sound+mic+camera" if ALL_TRACKS else "")
CAMERA_FPS = 30


def pinned(argv):
    return ["taskset", "-c", PIN] + argv if PIN else argv


def pin_pid(pid):
    """Moves a running process (all its threads) onto the pinned cores."""
    if PIN and pid:
        subprocess.run(["taskset", "-a", "-p", "-c", PIN, str(pid)], stdout=subprocess.DEVNULL, check=True)


def sound_server_pids():
    pids = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/comm") as f:
                comm = f.read().strip()
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = f.read()
        except OSError:
            continue
        runtime = os.environ.get("XDG_RUNTIME_DIR", "").encode()
        if comm in ("pipewire", "pipewire-pulse", "wireplumber") and runtime and b"XDG_RUNTIME_DIR=" + runtime in env:
            pids.append(int(pid))
    return pids


def first_camera():
    out = subprocess.run([QUILL, "list-devices"], capture_output=True, text=True).stdout
    cameras = json.loads(out).get("cameras", [])
    if not cameras:
        raise SystemExit("no camera listed: " + out)
    return cameras[0]["id"]


def xvfb_pid():
    if os.environ.get("QUILL_XVFB_PID"):
        return int(os.environ["QUILL_XVFB_PID"])
    display = os.environ["DISPLAY"].lstrip(":").split(".")[0]
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if args and args[0].endswith(b"Xvfb") and f":{display}".encode() in args:
            return int(pid)
    return None


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def reap(proc):
    """Waits for one child; returns its CPU seconds and peak RSS in MB."""
    _, _, usage = os.wait4(proc.pid, 0)
    proc.returncode = 0
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def frames_in(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                          "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path],
                         capture_output=True, text=True).stdout.strip()
    return int(out or 0)


def read_line(proc, timeout):
    ready, _, _ = select.select([proc.stdout], [], [], timeout)
    if not ready:
        return None
    return proc.stdout.readline()


def display_id():
    out = subprocess.run([QUILL, "list-sources"], capture_output=True, text=True).stdout
    return json.loads(out)["displays"][0]["id"]


def run_quill(config, seconds):
    """Records for `seconds`; returns (start latency, stop latency, cpu, maxrss MB, lines)."""
    t0 = time.monotonic()
    proc = subprocess.Popen(pinned([QUILL, "record", json.dumps(config)]), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = []
    started = None
    while True:
        line = read_line(proc, 30)
        if line is None or line == "":
            raise SystemExit(f"no started line: {lines}")
        lines.append(line.strip())
        if json.loads(line).get("type") == "started":
            started = time.monotonic()
            break
    steady0 = cpu_seconds(proc.pid)
    time.sleep(seconds)
    steady = cpu_seconds(proc.pid) - steady0  # CPU while recording, without start-up and finishing
    t_stop = time.monotonic()
    proc.stdin.write("stop\n")
    proc.stdin.flush()
    stopped = None
    while True:
        line = read_line(proc, 60)
        if line is None or line == "":
            break
        lines.append(line.strip())
        if json.loads(line).get("type") in ("stopped", "error"):
            stopped = time.monotonic()
            break
    cpu, maxrss = reap(proc)
    for line in proc.stderr.read().splitlines():
        if "drop" in line or "keep up" in line:
            print("  quill-capture stderr: " + line.strip())
    return started - t0, (stopped or time.monotonic()) - t_stop, cpu, maxrss, lines, steady


def main():
    xpid = xvfb_pid()
    did = display_id()
    pin_pid(xpid)
    for pid in sound_server_pids():
        pin_pid(pid)
    width, height = (int(v) for v in SIZE.split("x"))
    scroller = subprocess.Popen(pinned([SCROLLER, "--fps", str(FPS)]), stdout=subprocess.PIPE, text=True)
    scroller.stdout.readline()
    time.sleep(0.5)
    results = {}
    with tempfile.TemporaryDirectory() as tmp:
        # quill-capture on changing content
        out = os.path.join(tmp, "quill")
        x0 = cpu_seconds(xpid)
        config = {"outputDir": out, "source": {"kind": "display", "displayId": did}, "systemAudio": ALL_TRACKS,
                  "fps": FPS}
        if ALL_TRACKS:
            config["micId"] = "testmic"
            config["cameraId"] = first_camera()
        s, st, cpu, rss, lines, steady = run_quill(config, SECONDS)
        xcpu = cpu_seconds(xpid) - x0
        frames = frames_in(os.path.join(out, "screen.mp4"))
        print(f"quill-capture  {LABEL} {SECONDS:.0f}s: cpu {cpu:.2f}s own + {xcpu:.2f}s X server "
              f"({(cpu + xcpu) / SECONDS:.2f} CPU-s/s), "
              f"frames {frames}/{int(SECONDS * FPS)} ({100.0 * frames / (SECONDS * FPS):.1f}%), peak RSS {rss:.0f} MB")
        if ALL_TRACKS:
            cam = frames_in(os.path.join(out, "webcam.mp4"))
            print(f"quill-capture  camera frames {cam}/{int(SECONDS * CAMERA_FPS)} "
                  f"({100.0 * cam / (SECONDS * CAMERA_FPS):.1f}%)")

        # ffmpeg x11grab at the same settings
        preset = os.environ.get("BENCH_PRESET", "superfast")
        ff = os.path.join(tmp, "ffmpeg.mp4")
        x0 = cpu_seconds(xpid)
        # The bit rate quill-capture picks for this size: 0.12 bits per pixel and frame.
        rate = os.environ.get("BENCH_RATE", str(int(width * height * FPS * 0.12)))
        sound = ["-f", "pulse", "-i", "default"] if ALL_TRACKS else []
        proc = subprocess.Popen(pinned(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-framerate", str(FPS),
                        "-video_size", SIZE, "-i", os.environ["DISPLAY"]] + sound + ["-t", str(SECONDS),
                        "-c:v", "libx264", "-preset", preset, "-bf", "0", "-g", str(2 * FPS),
                        "-b:v", rate, "-pix_fmt", "yuv420p", ff]), stdin=subprocess.DEVNULL)
        cpu, rss = reap(proc)
        xcpu = cpu_seconds(xpid) - x0
        frames = frames_in(ff)
        print(f"ffmpeg x11grab ({preset}, {rate}) {LABEL} {SECONDS:.0f}s: cpu {cpu:.2f}s own + {xcpu:.2f}s X server "
              f"({(cpu + xcpu) / SECONDS:.2f} CPU-s/s), frames {frames}/{int(SECONDS * FPS)}, peak RSS {rss:.0f} MB")
    scroller.kill()
    scroller.wait()
    if ONLY_MOVING:
        return

    # latency and a still screen
    with tempfile.TemporaryDirectory() as tmp:
        starts, stops = [], []
        for i in range(3):
            x0 = cpu_seconds(xpid)
            s, st, cpu, rss, lines, steady = run_quill({"outputDir": os.path.join(tmp, str(i)),
                                                "source": {"kind": "display", "displayId": did},
                                                "systemAudio": False}, SECONDS)
            xcpu = cpu_seconds(xpid) - x0
            steady_pct = 100.0 * steady / SECONDS
            starts.append(s * 1000)
            stops.append(st * 1000)
            if i == 0:
                print(f"still screen {SECONDS:.0f}s: cpu {cpu:.2f}s own + {xcpu:.2f}s X server "
                      f"({100.0 * (cpu + xcpu) / SECONDS:.1f}% of one core in all; while recording, own "
                      f"{steady_pct:.1f}% of one core), peak RSS {rss:.0f} MB")
        print("start latency ms (spawn to started): " + ", ".join(f"{v:.0f}" for v in starts))
        print("stop latency ms (stop to stopped): " + ", ".join(f"{v:.0f}" for v in stops))


if __name__ == "__main__":
    main()
