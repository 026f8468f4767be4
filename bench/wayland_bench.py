#!/usr/bin/env python3
"""Wayland recorder figures, run inside scripts/wayland-desktop (see bench/wayland.sh):
spawn -> "started" with a restore token, frames written of those the cast sent at
1080p with max_fps=60 on changing content, own CPU per recorded second and per
written frame, and the CPU of a still screen (with --idle). With --fallback (on a
desktop without a portal) the same figures for the compositor's screen copy."""
import json, os, re, statistics, subprocess, sys, tempfile, time

QUILL = sys.argv[1]
IDLE = "--idle" in sys.argv[2:]
FALLBACK = "--fallback" in sys.argv[2:]
# --scroller PATH: the changing content is the X11 benchmarks' scroller (through Xwayland, the desktop
# started with --xwayland) instead of a terminal, so the figures compare with bench/record.sh's.
SCROLLER = sys.argv[sys.argv.index("--scroller") + 1] if "--scroller" in sys.argv else None
PATH_NAME = "screen copy (fallback path)" if FALLBACK else "portal"
TICKS = os.sysconf("SC_CLK_TCK")
# BENCH_QUILL_CPUS=0,1 runs the recorder alone on those cores (taskset), away from the desktop's load.
PIN = ["taskset", "-c", os.environ["BENCH_QUILL_CPUS"]] if os.environ.get("BENCH_QUILL_CPUS") else []


def display_id():
    listing = json.loads(subprocess.run([QUILL, "list-sources"], capture_output=True, text=True, check=True).stdout)
    return listing["displays"][0]["id"]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


class Recording:
    def __init__(self, config):
        self.dir = tempfile.mkdtemp(prefix="wlbench.")
        config = dict(config, outputDir=self.dir)
        self.t0 = time.monotonic()
        self.p = subprocess.Popen(PIN + [QUILL, "record", json.dumps(config)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.started = None
        for line in self.p.stdout:
            msg = json.loads(line)
            if msg.get("type") == "started":
                self.started = msg
                self.startup = time.monotonic() - self.t0
                break
            if msg.get("type") == "error":
                raise SystemExit("record failed: " + msg["message"])

    def stop(self):
        cpu = cpu_seconds(self.p.pid)
        self.p.stdin.write("stop\n")
        self.p.stdin.flush()
        out, err = self.p.communicate(timeout=60)
        return cpu, err


def load():
    return "load average " + " ".join(f"{x:.1f}" for x in os.getloadavg())


def main():
    print(f"[{PATH_NAME}] {load()}" + (f"; recorder on cores {PIN[2]}" if PIN else ""))
    source = {"kind": "display", "displayId": display_id()}
    base = {"source": source, "systemAudio": False, "fps": 60}
    if IDLE:
        r = Recording(base)
        time.sleep(1)
        c0 = cpu_seconds(r.p.pid)
        time.sleep(10)
        c1 = cpu_seconds(r.p.pid)
        r.stop()
        print(f"[{PATH_NAME}] still screen: {100 * (c1 - c0) / 10:.2f} % of one core ({load()})")
        return

    if FALLBACK:
        times = []
        for _ in range(5):
            r = Recording(base)
            times.append(r.startup * 1000)
            r.stop()
        print(f"[{PATH_NAME}] spawn -> started without a portal: median {statistics.median(times):.0f} ms "
              f"(min {min(times):.0f}, max {max(times):.0f}, 5 runs)")
    else:
        startup(base)
    changing(base)


def startup(base):
    first = Recording(base)
    token = first.started.get("restoreToken")
    first.stop()
    if not token:
        raise SystemExit("the portal gave no restore token")
    times = []
    for _ in range(5):
        r = Recording(dict(base, restoreToken=token))
        times.append(r.startup * 1000)
        r.stop()
    print(f"[{PATH_NAME}] spawn -> started with a token: median {statistics.median(times):.0f} ms "
          f"(min {min(times):.0f}, max {max(times):.0f}, 5 runs; {load()})")


def changing(base):
    # Changing content: a full-screen terminal printing as fast as it can, or the scroller.
    if SCROLLER:
        term = subprocess.Popen([SCROLLER, "--fps", "60"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        term.stdout.readline()  # "ready <window>"
        content = "scroller at 60 fps (Xwayland)"
    else:
        term = subprocess.Popen(["foot", "--app-id=wlbench", "-o", "colors.alpha=1.0", "sh", "-c",
                                 "while :; do seq 1 300; done"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        content = "full-screen terminal"
    try:
        for _ in range(100):
            if SCROLLER or subprocess.run(["swaymsg", "[app_id=wlbench] fullscreen enable"],
                                          capture_output=True).returncode == 0:
                break
            time.sleep(0.05)
        time.sleep(1)
        r = Recording(base)
        time.sleep(1)
        c0 = cpu_seconds(r.p.pid)
        time.sleep(10)
        c1 = cpu_seconds(r.p.pid)
        _, err = r.stop()
    finally:
        term.terminate()
        term.wait()
    m = re.search(r"the (?:cast sent|compositor copied) (\d+) frames; (\d+) went to the recorder", err)
    sent, written = (int(m.group(1)), int(m.group(2))) if m else (0, 0)
    probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames,width,height",
                            "-of", "csv=p=0", os.path.join(r.dir, "screen.mp4")], capture_output=True, text=True).stdout.strip()
    print(f"[{PATH_NAME}] 1080p, fps=60, {content}: the compositor sent {sent} frames, {written} went to "
          f"the recorder ({100 * written / max(sent, 1):.1f} %); screen.mp4 (w,h,frames) {probe}")
    print(f"[{PATH_NAME}] own CPU per recorded second: {c1 - c0:.3f} s / 10 s = {100 * (c1 - c0) / 10:.1f} % of one "
          f"core; {1000 * (c1 - c0) / max(written * 10 / 11, 1):.2f} ms per written frame ({load()})")


main()
