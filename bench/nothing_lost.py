#!/usr/bin/env python3
"""Figures for bench/nothing_lost.sh (run inside a private desktop).

1. SIGKILL after each of BENCH_STILL_KILL_AFTER seconds (default "5 60") of a
   still screen, then after each of BENCH_KILL_AFTER seconds (default "5 60")
   of a scrolling one, with every track on: per file, the seconds it holds
   against the seconds recorded, and whether ffmpeg decodes it all.
2. One recording of BENCH_LONG_SECONDS (default 600) stopped with "stop":
   what of each file a power loss would take while it runs (its pages not yet
   on the disk, sampled every second; needs root), stop -> stopped latency, file sizes, ffprobe duration against the manifest,
   seeking to every tenth of the file, and headless Chromium's duration and
   playback of each file (when chromium is installed).
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from dirty_pages import dirty_bytes

QUILL, SCROLLER, PAGE = sys.argv[1], sys.argv[2], sys.argv[3]
KILL_AFTER = [float(s) for s in os.environ.get("BENCH_KILL_AFTER", "5 60").split()]
STILL_KILL_AFTER = [float(s) for s in os.environ.get("BENCH_STILL_KILL_AFTER", "5 60").split()]
LONG_SECONDS = float(os.environ.get("BENCH_LONG_SECONDS", "600"))
FILES = ["screen.mp4", "system.m4a", "mic.m4a", "webcam.mp4"]


def display_id():
    out = subprocess.run([QUILL, "list-sources"], capture_output=True, text=True).stdout
    return json.loads(out)["displays"][0]["id"]


def config(out):
    return json.dumps({"outputDir": out, "source": {"kind": "display", "displayId": display_id()},
                       "systemAudio": True, "micId": "testmic", "cameraId": "testcam", "fps": 30})


def read_until(proc, kind, timeout, seen=None):
    """Reads lines until one of `kind`; `seen` gets the time each line came."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            return None
        try:
            parsed = json.loads(line)
        except ValueError:
            continue
        if seen is not None:
            seen.append((time.monotonic(), parsed))
        if parsed.get("type") == kind:
            return parsed
    return None


def packets_end(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "packet=pts_time,duration_time", "-of",
                          "csv=p=0", path], capture_output=True, text=True).stdout
    end = 0.0
    for row in out.splitlines():
        parts = row.split(",")
        try:
            start = float(parts[0])
            length = float(parts[1]) if len(parts) > 1 and parts[1] not in ("", "N/A") else 0.0
        except ValueError:
            continue
        end = max(end, start + length)
    return end


def decodes(path):
    result = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-fps_mode", "passthrough",
                             "-enc_time_base", "-1", "-f", "null", "-"], capture_output=True, text=True)
    return result.returncode == 0, len(result.stderr.splitlines())


def ffprobe_duration(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                         capture_output=True, text=True).stdout.strip()
    try:
        return float(out)
    except ValueError:
        return float("nan")


def start_recording(out, log=subprocess.DEVNULL):
    return subprocess.Popen([QUILL, "record", config(out)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=log, text=True)


def killed(seconds, work, what):
    out = os.path.join(work, "killed-%s-%g" % (what, seconds))
    proc = start_recording(out)
    seen = []
    if not read_until(proc, "started", 60, seen):
        print("  no started line")
        return
    started = time.monotonic()
    # The devices record from the session's start time, just before the
    # "monitor" step; the screen and its sound from about "started".
    devices_began = next((t for t, line in seen if line.get("step") == "monitor"), started)
    time.sleep(seconds)
    proc.send_signal(signal.SIGKILL)
    killed_at = time.monotonic()
    proc.wait()
    print("SIGKILL %.1f s after \"started\" (%s screen):" % (killed_at - started, what))
    for name in FILES:
        elapsed = killed_at - (devices_began if name in ("mic.m4a", "webcam.mp4") else started)
        path = os.path.join(out, name)
        if not os.path.exists(path):
            print("  %-11s missing" % name)
            continue
        end = packets_end(path)
        ok, complaints = decodes(path)
        print("  %-11s %9d bytes  holds %6.2f s  lost %5.2f s  decodes %s (%d complaints)"
              % (name, os.path.getsize(path), end, elapsed - end, "yes" if ok else "NO", complaints))


def seek_check(path, duration):
    """Seeks to every tenth of the file; returns how far before each point the
    read begins (the key frame or audio packet that decoding starts from), at
    worst, and how many seeks found nothing to read."""
    worst = 0.0
    failures = 0
    for i in range(10):
        at = duration * i / 10
        out = subprocess.run(["ffprobe", "-v", "error", "-read_intervals", "%.3f%%+#1" % at, "-show_entries",
                              "packet=pts_time", "-of", "csv=p=0", path], capture_output=True, text=True).stdout
        try:
            landed = float(out.split()[0].strip(","))
            worst = max(worst, at - landed)
        except (ValueError, IndexError):
            failures += 1
    return worst, failures


def chromium(out):
    browser = shutil.which("chromium")
    if not browser:
        print("  chromium not installed: browser check skipped")
        return
    page = os.path.join(out, "play_media.html")
    shutil.copy(PAGE, page)
    profile = tempfile.mkdtemp()
    files = ",".join(f for f in FILES if os.path.exists(os.path.join(out, f)))
    result = subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                             "--disable-background-networking", "--disable-component-update", "--disable-sync",
                             "--user-data-dir=" + profile, "--autoplay-policy=no-user-gesture-required",
                             "--allow-file-access-from-files", "--virtual-time-budget=30000", "--dump-dom",
                             "file://" + page + "#" + files], capture_output=True, text=True, timeout=120)
    shutil.rmtree(profile, ignore_errors=True)
    for line in result.stdout.splitlines():
        line = line.strip()
        if line.startswith("{\"file\""):
            print("  chromium: " + line)


def sample_unsynced(out, seconds):
    """Waits `seconds`, looking once a second at how much of each file is
    still only in memory; returns {file: [(dirty bytes, bytes per second
    written), ...]}."""
    samples = {name: [] for name in FILES}
    sizes = {}
    began = time.monotonic()
    while time.monotonic() - began < seconds:
        time.sleep(min(1.0, max(0.0, seconds - (time.monotonic() - began))))
        for name in FILES:
            path = os.path.join(out, name)
            try:
                dirty, size = dirty_bytes(path)
            except (OSError, PermissionError):
                continue
            previous = sizes.get(name)
            sizes[name] = (time.monotonic(), size)
            if previous:
                rate = (size - previous[1]) / max(1e-3, sizes[name][0] - previous[0])
                samples[name].append((dirty, rate))
    return samples


def report_unsynced(samples):
    for name, values in samples.items():
        if not values:
            continue
        dirty = sorted(v[0] for v in values)
        rate = sum(v[1] for v in values) / len(values)
        seconds = [v[0] / rate for v in values] if rate > 0 else [0.0]
        print("  %-11s not on the disk while recording (%d samples): median %.2f MB, max %.2f MB; "
              "at %.0f KB/s that is median %.2f s, max %.2f s"
              % (name, len(values), dirty[len(dirty) // 2] / 1e6, dirty[-1] / 1e6, rate / 1e3,
                 sorted(seconds)[len(seconds) // 2], max(seconds)))


def long_recording(seconds, work):
    out = os.path.join(work, "long")
    log = open(os.path.join(work, "long.log"), "w+")
    proc = start_recording(out, log)
    if not read_until(proc, "started", 60):
        print("  no started line")
        return
    unsynced = sample_unsynced(out, seconds)
    t0 = time.monotonic()
    proc.stdin.write("stop\n")
    proc.stdin.flush()
    stopped = read_until(proc, "stopped", 120)
    latency = time.monotonic() - t0
    proc.wait()
    print("%.0f s recording stopped with \"stop\": stop -> stopped %.0f ms (%s), load %.1f"
          % (seconds, latency * 1000, "stopped" if stopped else "NO stopped line", os.getloadavg()[0]))
    # The recorder logs how long each stage of stopping took.
    log.seek(0)
    for line in log.read().splitlines():
        if any(part in line for part in ("stopped (", "synced (", "finished in", "saved (", "finishing began", "drained in",
                                         "camera", "warning")):
            print("  log: " + line)
    report_unsynced(unsynced)
    if not stopped:
        return
    manifest = json.load(open(os.path.join(out, "manifest.json")))
    print("  manifest duration %.2f s" % manifest["duration"])
    for name in FILES:
        path = os.path.join(out, name)
        if not os.path.exists(path):
            continue
        duration = ffprobe_duration(path)
        worst, failures = seek_check(path, duration)
        print("  %-11s %11d bytes  ffprobe %8.2f s  packets end %8.2f s  10 seeks start at most %.2f s early, "
              "%d found nothing" % (name, os.path.getsize(path), duration, packets_end(path), worst, failures))
    chromium(out)


def main():
    work = tempfile.mkdtemp(prefix="nothing-lost-", dir=os.environ.get("BENCH_WORK_DIR") or None)
    tone = os.path.join(work, "tone.wav")
    length = sum(KILL_AFTER) + sum(STILL_KILL_AFTER) + LONG_SECONDS + 300
    subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", tone, "synth", str(length), "sine", "440", "vol", "0.3"],
                   check=True)
    players = [subprocess.Popen(["pw-play", "--target", target, tone]) for target in ("testsink", "micfeed")]
    scroller = None
    try:
        # Nothing moves on the screen until the scroller starts.
        for seconds in STILL_KILL_AFTER:
            killed(seconds, work, "still")
        scroller = subprocess.Popen([SCROLLER, "--fps", "30"], stdout=subprocess.PIPE, text=True)
        scroller.stdout.readline()
        for seconds in KILL_AFTER:
            killed(seconds, work, "scrolling")
        if LONG_SECONDS > 0:
            long_recording(LONG_SECONDS, work)
    finally:
        for p in players + ([scroller] if scroller else []):
            p.kill()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
