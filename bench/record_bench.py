#!/usr/bin/env python3
"""Recorder benchmarks, run inside a private desktop (see record.sh).

BENCH_SIZE (WxH, the desktop's size, default 1920x1080) and BENCH_PIN (a CPU list
for taskset, e.g. "0,1": the recorder, ffmpeg, the X server, the sound server,
the tone players and the scroller all run on those cores) pick the scenario.
BENCH_TRACKS=all adds system sound, the microphone and the first camera to
quill-capture's recording and the sound to ffmpeg's, with a tone playing into
the sink and the microphone all along (the tone carries seeded noise, see sound_exact.py);
BENCH_ONLY=moving skips latency and the
still screen, BENCH_ONLY=still measures only three still-screen recordings; BENCH_FFMPEG=0 leaves ffmpeg's run out; BENCH_REFERENCE=1 records
the sink with parecord beside quill-capture, to tell gaps in the sound itself
from gaps the recorder made. Prints, for BENCH_SECONDS
(10) s of scrolling content at 60 fps:
  - quill-capture's CPU seconds (own and the X server's), frames written,
    distinct frames versus expected, peak RSS (and its peak per minute on
    runs longer than one); with all tracks the camera's frames and, per
    sound file, its length against the time recorded, the gaps in the tone
    (silences of 20 ms or more) and the sample-exact check (sound_exact.py:
    samples missing, silences inserted, and which of those the parecord
    reference of the same sound has not);
  - the same for ffmpeg -f x11grab with libx264 at the same settings (its
    file holds a frame for every tick, padded with copies of the last grab,
    so only its distinct frames say what it grabbed);
  - start and stop latency (spawn to "started", "stop" to "stopped");
  - the CPU cost of recording a still screen.
The load average goes with each run's figures.
"""
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from benchdesk import PIN, analysing, first_camera, pin_pid, pinned, sound_server_pids, xvfb_pid

QUILL = sys.argv[1]
SCROLLER = sys.argv[2]
SECONDS = float(os.environ.get("BENCH_SECONDS", "10"))
FPS = 60
SIZE = os.environ.get("BENCH_SIZE", "1920x1080")
ALL_TRACKS = os.environ.get("BENCH_TRACKS", "") == "all"
ONLY_MOVING = os.environ.get("BENCH_ONLY", "") == "moving"
ONLY_STILL = os.environ.get("BENCH_ONLY", "") == "still"
# The still-screen-only runs measure from this long after "started": the first
# picture and the repeats that refine it are left out.
STILL_SETTLE = 2.0
NO_FFMPEG = os.environ.get("BENCH_FFMPEG", "1") == "0"
REFERENCE = os.environ.get("BENCH_REFERENCE", "") == "1"
# BENCH_QUANTUM=N holds the sound graph's buffer size at N frames (clock.force-quantum) for the
# whole run, whatever the streams ask for: how often the server loses sound depends on it.
QUANTUM = os.environ.get("BENCH_QUANTUM", "")
# A directory to keep the recorder's sound files, the references and its log in, for a closer look
# (bench/sound_exact.py FILE SEED).
KEEP = os.environ.get("BENCH_KEEP", "")
LABEL = SIZE + "@60" + (f" pinned {PIN}" if PIN else "") + (" +sound+mic+camera" if ALL_TRACKS else "")


def sound_server_cpu():
    """CPU seconds the desktop's sound server processes have used so far."""
    total = 0.0
    for pid in sound_server_pids():
        try:
            total += cpu_seconds(pid)
        except OSError:
            pass
    return total


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def reap(proc):
    """Waits for one child; returns its CPU seconds."""
    _, _, usage = os.wait4(proc.pid, 0)
    proc.returncode = 0
    return usage.ru_utime + usage.ru_stime


def frames_in(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                          "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path],
                         capture_output=True, text=True).stdout.strip()
    return int(out or 0)


def frame_times(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time",
                          "-of", "csv=p=0", path], capture_output=True, text=True).stdout.split()
    return sorted(float(v) for v in out if v)


def gap_figures(path):
    """How evenly the frames of a file are spread: the median, 99th percentile
    and longest gap between frames, in ms."""
    times = frame_times(path)
    gaps = sorted(b - a for a, b in zip(times, times[1:]))
    if not gaps:
        return "no gaps"
    pick = lambda share: 1000 * gaps[min(len(gaps) - 1, int(share * len(gaps)))]
    return f"gaps median {pick(0.5):.0f} ms, 99th percentile {pick(0.99):.0f} ms, longest {1000 * gaps[-1]:.0f} ms"


def camera_figures(path):
    """(frames, frames the camera sent over the file's span, its rate): the
    camera's rate is taken from the commonest gap between frames (the test
    camera runs at 25 fps, not the 30 asked for), so a lost frame shows as a
    gap of two."""
    times = frame_times(path)
    if len(times) < 3:
        return len(times), 0, 0.0
    gaps = sorted(b - a for a, b in zip(times, times[1:]))
    rate = 1.0 / gaps[len(gaps) // 2]
    return len(times), int(round((times[-1] - times[0]) * rate)) + 1, rate


def distinct_frames(path):
    """Frames that differ from the one before: ffmpeg pads the frames x11grab
    could not grab in time with copies of the last one, and mpdecimate drops
    such copies (and near-copies the encoder left a little noise in) again.
    The scroller moves every frame, so each frame a recorder really grabbed
    counts."""
    out = subprocess.run(analysing(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0",
                          "-vf", "mpdecimate", "-fps_mode", "passthrough", "-f", "framemd5", "-"]),
                         capture_output=True, text=True).stdout
    return sum(1 for line in out.splitlines() if line and not line.startswith("#"))


def read_line(proc, timeout):
    ready, _, _ = select.select([proc.stdout], [], [], timeout)
    if not ready:
        return None
    return proc.stdout.readline()


def display_id():
    out = subprocess.run([QUILL, "list-sources"], capture_output=True, text=True).stdout
    return json.loads(out)["displays"][0]["id"]


def rss_mb(pid, field="VmRSS"):
    """The process's resident set (or, with VmHWM, its peak so far) in MB; 0 once it has ended."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


class RssWatch:
    """Samples a process's resident set every half second on a thread of its
    own ("rss-watch"), ended by `stop`; keeps the peak of each minute."""

    def __init__(self, pid):
        self.pid = pid
        self.peaks = []  # per started minute, MB
        # The program's own peak (VmHWM). The wait status's peak (ru_maxrss)
        # is no use: it also counts this process's memory, which the child
        # shared until it ran the program.
        self.peak = 0.0
        self.started = time.monotonic()
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._run, name="rss-watch")
        self._thread.start()

    def _run(self):
        while not self._done.wait(0.5):
            minute = int((time.monotonic() - self.started) // 60)
            while len(self.peaks) <= minute:
                self.peaks.append(0.0)
            self.peaks[minute] = max(self.peaks[minute], rss_mb(self.pid))
            self.peak = max(self.peak, rss_mb(self.pid, "VmHWM"))

    def stop(self):
        self._done.set()
        self._thread.join()
        self.peak = max(self.peak, rss_mb(self.pid, "VmHWM"))


# The seeds of the known signals played into the sink and the microphone's feed.
PLAYED_SEEDS = {"testsink": 1, "micfeed": 2}


def played_signals(seconds):
    """The known signal (sound_exact) each tone player plays, by sink."""
    import sound_exact
    return {sink: sound_exact.known_signal(seed, seconds) for sink, seed in PLAYED_SEEDS.items()}


def tone_players(signals, tmp):
    """Plays the known signals (a 440 Hz tone with seeded noise on it) into the
    sink (system sound) and the microphone's feed, so that a recording's sound
    can be checked for gaps, and to the sample for what it lost."""
    import sound_exact
    players = []
    for sink, signal in signals.items():
        path = os.path.join(tmp, sink + ".raw")
        sound_exact.write_raw(signal, path)
        with open(path, "rb") as played:
            players.append(subprocess.Popen(pinned(["pacat", "-d", sink, "--raw", "--format=s16le",
                                                    "--rate=48000", "--channels=2"]), stdin=played))
    return players


def exact_figures(recordings, signals):
    """The sample-exact check (sound_exact) of each (label, file, sink) in
    `recordings`, and which of the recorder's losses and silences the
    reference of the same sound has not."""
    import sound_exact
    sources = {sink: sound_exact.Source(signal) for sink, signal in signals.items()}
    results = {}
    for label, path, sink in recordings:
        if not os.path.exists(path):
            continue
        results[label] = sound_exact.analyse(sound_exact.decode(path, analysing([])), sources[sink])
        for line in sound_exact.describe(label, results[label]):
            print("  " + line)
    for ours, reference in (("system.m4a", "parecord of the sink"), ("mic.m4a", "parecord of the microphone")):
        if ours not in results or reference not in results:
            continue
        lost = sound_exact.only_in(results[ours].losses(), results[reference].losses())
        quiet = sound_exact.only_in(results[ours].silences(), results[reference].silences())
        both = len(results[ours].losses()) - len(lost)
        print(f"  {ours} against the {reference}: {both} losses in both at the same moment; only in {ours}: "
              f"{len(lost)} losses ({sound_exact.ms(sum(e.missing for e in lost)):.1f} ms), "
              f"{len(quiet)} inserted silences ({sound_exact.ms(sum(e.silence for e in quiet)):.1f} ms)")
        if lost:
            print("    only in ours, missing at " + sound_exact.where(lost))
        if quiet:
            print("    only in ours, silence at " + sound_exact.where(quiet))


def stop_all(procs):
    for proc in procs:
        proc.kill()
        proc.wait()


def duration_of(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                         capture_output=True, text=True).stdout.strip()
    try:
        return float(out)
    except ValueError:
        return 0.0


def silences(path, skip):
    """(count, seconds, where in the file) of stretches of at least 20 ms below -40 dB in a sound
    file after its first `skip` seconds (the tone starts before the file, but
    the first chunks may still be quiet)."""
    err = subprocess.run(analysing(["ffmpeg", "-v", "info", "-nostats", "-ss", f"{skip:.3f}", "-i", path,
                          "-af", "silencedetect=noise=-40dB:d=0.02", "-f", "null", "-"]),
                         capture_output=True, text=True).stderr
    count, total, starts = 0, 0.0, []
    for line in err.splitlines():
        if "silence_start:" in line:
            starts.append(skip + float(line.rsplit("silence_start:", 1)[1].split()[0]))
        if "silence_duration:" in line:
            count += 1
            total += float(line.rsplit("silence_duration:", 1)[1].split()[0])
    return count, total, starts


def run_quill(config, seconds, xpid=None, settle=0.0):
    """Records for `settle` + `seconds`; returns (start latency, stop latency, cpu, maxrss MB, lines, steady cpu,
    wall seconds from "started" to "stopped", the RSS watch, the X server's (`xpid`) CPU while recording).
    Steady CPU and the X server's are measured over `seconds`, from `settle` seconds after "started"."""
    t0 = time.monotonic()
    # The log goes to a file: a pipe read only at the end would hold the
    # recorder up once it filled.
    log = tempfile.TemporaryFile(mode="w+")
    proc = subprocess.Popen(pinned([QUILL, "record", json.dumps(config)]), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=log, text=True)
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
    watch = RssWatch(proc.pid)
    time.sleep(settle)
    steady0 = cpu_seconds(proc.pid)
    x0 = cpu_seconds(xpid) if xpid else 0
    time.sleep(seconds)
    steady = cpu_seconds(proc.pid) - steady0  # CPU while recording, without start-up and finishing
    xsteady = cpu_seconds(xpid) - x0 if xpid else 0
    t_stop = time.monotonic()
    proc.stdin.write("stop\n")
    proc.stdin.flush()
    stopped = None
    while True:
        line = read_line(proc, 120)
        if line is None or line == "":
            break
        lines.append(line.strip())
        if json.loads(line).get("type") in ("stopped", "error"):
            stopped = time.monotonic()
            break
    watch.stop()
    maxrss = watch.peak
    cpu = reap(proc)
    log.seek(0)
    text = log.read()
    if KEEP:
        os.makedirs(KEEP, exist_ok=True)
        with open(os.path.join(KEEP, "quill-capture.log"), "w") as kept:
            kept.write(text)
    for line in text.splitlines():
        if ("drop" in line or "keep up" in line or " sound: " in line or "sound server" in line
                or "read late" in line):
            print("  quill-capture stderr: " + line.strip())
    return (started - t0, (stopped or time.monotonic()) - t_stop, cpu, maxrss, lines, steady, t_stop - started, watch,
            xsteady)


def moving(xpid, did, width, height, uptime):
    """quill-capture, then ffmpeg, on scrolling content."""
    scroller = subprocess.Popen(pinned([SCROLLER, "--fps", str(FPS)]), stdout=subprocess.PIPE, text=True)
    scroller.stdout.readline()
    time.sleep(0.5)
    expected = int(SECONDS * FPS)
    print(f"{LABEL} {SECONDS:.0f}s, before quill-capture: {uptime()}", flush=True)
    with tempfile.TemporaryDirectory() as tmp:
        # quill-capture on changing content
        out = os.path.join(tmp, "quill")
        signals = played_signals(SECONDS + 30) if ALL_TRACKS else {}
        players = tone_players(signals, tmp) if ALL_TRACKS else []
        time.sleep(0.3 if players else 0)
        x0 = cpu_seconds(xpid)
        sound0 = sound_server_cpu()
        config = {"outputDir": out, "source": {"kind": "display", "displayId": did}, "systemAudio": ALL_TRACKS,
                  "fps": FPS}
        if ALL_TRACKS:
            config["micId"] = "testmic"
            config["cameraId"] = first_camera(QUILL)
        references = []
        if ALL_TRACKS and REFERENCE:
            # The sink's and the microphone's sound as another client hears
            # them meanwhile: a gap in both at the same moment is a gap in the
            # sound itself (the tone player starved, the graph lost it).
            for source, name in (("testsink.monitor", "reference.wav"), ("testmic", "reference-mic.wav")):
                references.append((name, subprocess.Popen(pinned(["parecord", "-d", source, "--file-format=wav",
                                                                  "--format=s16le", "--rate=48000", "--channels=2",
                                                                  os.path.join(tmp, name)]))))
        s, st, cpu, rss, lines, steady, wall, watch, _ = run_quill(config, SECONDS)
        xcpu = cpu_seconds(xpid) - x0
        sound_cpu = sound_server_cpu() - sound0
        for _, reference in references:
            reference.terminate()
            reference.wait()
        stop_all(players)
        screen = os.path.join(out, "screen.mp4")
        frames, distinct = frames_in(screen), distinct_frames(screen)
        print(f"quill-capture  {LABEL} {SECONDS:.0f}s: cpu {cpu:.2f}s own + {xcpu:.2f}s X server "
              f"({(cpu + xcpu) / SECONDS:.2f} CPU-s/s), frames written {frames}, distinct {distinct}/{expected} "
              f"({100.0 * distinct / expected:.1f}%), peak RSS {rss:.0f} MB", flush=True)
        print("  " + gap_figures(screen))
        if len(watch.peaks) > 1:
            print("  peak RSS per minute (MB): " + " ".join(f"{v:.0f}" for v in watch.peaks))
        if ALL_TRACKS:
            print(f"  sound server (pipewire, pipewire-pulse, wireplumber) meanwhile: cpu {sound_cpu:.2f}s")
            cam, sent, rate = camera_figures(os.path.join(out, "webcam.mp4"))
            print(f"quill-capture  camera frames {cam}/{sent} at the camera's {rate:.1f} fps "
                  f"({100.0 * cam / max(sent, 1):.1f}%)")
            for name in ("system.m4a", "mic.m4a"):
                path = os.path.join(out, name)
                if not os.path.exists(path):
                    print(f"quill-capture  {name}: missing")
                    continue
                length = duration_of(path)
                count, quiet, starts = silences(path, 0.5)
                where = (" at " + ", ".join(f"{v:.2f}s" for v in starts[:5])) if starts else ""
                print(f"quill-capture  {name}: {length:.2f}s for {wall:.2f}s recorded "
                      f"({length - wall:+.2f}s), {count} gaps in the tone ({quiet:.2f}s){where}")
        for name, _ in references:
            path = os.path.join(tmp, name)
            count, quiet, starts = silences(path, 0.5)
            where = (" at " + ", ".join(f"{v:.2f}s" for v in starts[:5])) if starts else ""
            what = "the microphone" if "mic" in name else "the sink"
            print(f"parecord of {what} meanwhile: {duration_of(path):.2f}s, {count} gaps in the tone "
                  f"({quiet:.2f}s){where}")
        if ALL_TRACKS:
            recordings = [("system.m4a", os.path.join(out, "system.m4a"), "testsink"),
                          ("mic.m4a", os.path.join(out, "mic.m4a"), "micfeed")]
            recordings += [("parecord of the microphone" if "mic" in name else "parecord of the sink",
                            os.path.join(tmp, name), "micfeed" if "mic" in name else "testsink")
                           for name, _ in references]
            exact_figures(recordings, signals)
            if KEEP:
                for _, path, _ in recordings:
                    if os.path.exists(path):
                        shutil.copy(path, KEEP)
        if ALL_TRACKS:
            # What the recorder itself said of sound it lost.
            for line in lines:
                if "sound is missing" in line:
                    print("  quill-capture warning: " + line)
        print(f"  after quill-capture: {uptime()}", flush=True)

        if NO_FFMPEG:
            scroller.kill()
            scroller.wait()
            return
        # ffmpeg x11grab at the same settings
        preset = os.environ.get("BENCH_PRESET", "superfast")
        ff = os.path.join(tmp, "ffmpeg.mp4")
        players = tone_players(signals, tmp) if ALL_TRACKS else []
        x0 = cpu_seconds(xpid)
        # The bit rate quill-capture picks for this size: 0.12 bits per pixel and frame.
        rate = os.environ.get("BENCH_RATE", str(int(width * height * FPS * 0.12)))
        sound = ["-f", "pulse", "-i", "default"] if ALL_TRACKS else []
        proc = subprocess.Popen(pinned(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-framerate", str(FPS),
                        "-video_size", SIZE, "-i", os.environ["DISPLAY"]] + sound + ["-t", str(SECONDS),
                        "-c:v", "libx264", "-preset", preset, "-bf", "0", "-g", str(2 * FPS),
                        "-b:v", rate, "-pix_fmt", "yuv420p", ff]), stdin=subprocess.DEVNULL)
        watch = RssWatch(proc.pid)
        while rss_mb(proc.pid, "VmHWM") > 0:
            time.sleep(0.1)  # until it has ended (a zombie has no memory left); the watch keeps its peak
        watch.stop()
        rss = watch.peak
        cpu = reap(proc)
        xcpu = cpu_seconds(xpid) - x0
        stop_all(players)
        frames, distinct = frames_in(ff), distinct_frames(ff)
        print(f"ffmpeg x11grab ({preset}, {rate}) {LABEL} {SECONDS:.0f}s: cpu {cpu:.2f}s own + {xcpu:.2f}s X server "
              f"({(cpu + xcpu) / SECONDS:.2f} CPU-s/s), frames written {frames}, distinct {distinct}/{expected} "
              f"({100.0 * distinct / expected:.1f}%), peak RSS {rss:.0f} MB")
        print(f"  after ffmpeg: {uptime()}", flush=True)
    scroller.kill()
    scroller.wait()


def main():
    xpid = xvfb_pid()
    did = display_id()
    pin_pid(xpid)
    for pid in sound_server_pids():
        pin_pid(pid)
    if QUANTUM:
        subprocess.run(["pw-metadata", "-n", "settings", "0", "clock.force-quantum", QUANTUM],
                       stdout=subprocess.DEVNULL, check=True)
        print(f"sound graph held at {QUANTUM} frames a cycle")
    width, height = (int(v) for v in SIZE.split("x"))
    uptime = lambda: "load average " + ", ".join(f"{v:.2f}" for v in os.getloadavg())
    if not ONLY_STILL:
        moving(xpid, did, width, height, uptime)
    if ONLY_MOVING:
        return

    # latency and a still screen
    with tempfile.TemporaryDirectory() as tmp:
        starts, stops = [], []
        for i in range(3):
            x0 = cpu_seconds(xpid)
            s, st, cpu, rss, lines, steady, _, _, xsteady = run_quill({"outputDir": os.path.join(tmp, str(i)),
                                                "source": {"kind": "display", "displayId": did},
                                                "systemAudio": False}, SECONDS, xpid,
                                                STILL_SETTLE if ONLY_STILL else 0.0)
            xcpu = cpu_seconds(xpid) - x0
            steady_pct = 100.0 * steady / SECONDS
            starts.append(s * 1000)
            stops.append(st * 1000)
            if ONLY_STILL:
                print(f"still screen {SECONDS:.0f}s from {STILL_SETTLE:.0f}s after started, run {i + 1}: own "
                      f"{100.0 * steady / SECONDS:.2f}% + X server {100.0 * xsteady / SECONDS:.2f}% = "
                      f"{100.0 * (steady + xsteady) / SECONDS:.2f}% of one core ({uptime()})", flush=True)
            elif i == 0:
                print(f"still screen {SECONDS:.0f}s: cpu {cpu:.2f}s own + {xcpu:.2f}s X server "
                      f"({100.0 * (cpu + xcpu) / SECONDS:.1f}% of one core in all; while recording, own "
                      f"{steady_pct:.1f}% of one core), peak RSS {rss:.0f} MB")
        print("start latency ms (spawn to started): " + ", ".join(f"{v:.0f}" for v in starts))
        print("stop latency ms (stop to stopped): " + ", ".join(f"{v:.0f}" for v in stops))


if __name__ == "__main__":
    main()
