#!/usr/bin/env python3
"""Memory soak: one long recording of changing 1080p30 content with sound; prints
the recorder's resident set size (VmRSS) every minute and the growth per hour
after the first minute."""
import json
import os
import select
import shlex
import subprocess
import sys
import tempfile
import time

QUILL, SCROLLER = sys.argv[1], sys.argv[2]
MINUTES = float(os.environ.get("SOAK_MINUTES", "30"))
WRAP = shlex.split(os.environ.get("SOAK_WRAP", ""))
FPS = 30


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def rss_kb(pid):
    return status_kb(pid, "VmRSS")


def recorder_pid(proc):
    """The quill-capture process itself, also when it runs under SOAK_WRAP."""
    if not WRAP:
        return proc.pid
    for _ in range(100):
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    exe = os.readlink(f"/proc/{entry}/exe")
                except OSError:
                    continue
                if exe == os.path.realpath(QUILL):
                    return int(entry)
        time.sleep(0.1)
    raise SystemExit("recorder process not found")


def tone_player(sink):
    """A tone that plays into `sink` until killed (sox writes, pacat plays)."""
    sox = subprocess.Popen(["sox", "-n", "-t", "raw", "-r", "48000", "-c", "2", "-b", "16", "-e", "signed",
                            "-", "synth", str(int(MINUTES * 60 + 120)), "sine", "440", "vol", "0.3"],
                           stdout=subprocess.PIPE)
    pacat = subprocess.Popen(["pacat", "-d", sink, "--raw", "--format=s16le", "--rate=48000", "--channels=2"],
                             stdin=sox.stdout)
    sox.stdout.close()
    return [sox, pacat]


def main():
    displays = json.loads(subprocess.run([QUILL, "list-sources"], capture_output=True, text=True).stdout)["displays"]
    scroller = subprocess.Popen([SCROLLER, "--fps", str(FPS)], stdout=subprocess.PIPE, text=True)
    scroller.stdout.readline()
    players = tone_player("testsink") + tone_player("micfeed")
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "rec")
        config = {"outputDir": out, "source": {"kind": "display", "displayId": displays[0]["id"]},
                  "systemAudio": True, "micId": "testmic", "fps": FPS}
        proc = subprocess.Popen(WRAP + [QUILL, "record", json.dumps(config)], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        while True:
            ready, _, _ = select.select([proc.stdout], [], [], 60)
            line = proc.stdout.readline() if ready else ""
            if not line:
                raise SystemExit("no started line")
            if line.startswith("{") and json.loads(line).get("type") == "started":
                break  # (a wrapping tool may print lines of its own)
        pid = recorder_pid(proc)
        begun = time.monotonic()
        samples = []
        arenas = os.environ.get("MALLOC_ARENA_MAX")
        if arenas:
            print(f"MALLOC_ARENA_MAX={arenas}")
        print(f"1080p{FPS} with system sound and microphone, {MINUTES:g} min; VmRSS of quill-capture:", flush=True)
        for minute in range(1, int(MINUTES) + 1):
            time.sleep(max(0.0, begun + minute * 60 - time.monotonic()))
            samples.append(rss_kb(pid))
            print(f"  minute {minute:3d}: {samples[-1] / 1024:8.1f} MB  (anonymous {status_kb(pid, 'RssAnon') / 1024:.1f} MB, "
                  f"{status_kb(pid, 'Threads')} threads, load {os.getloadavg()[0]:.1f})", flush=True)
        proc.stdin.write("stop\n")
        proc.stdin.flush()
        tail = proc.communicate(timeout=120)[0].strip().splitlines()
        print("  last line:", tail[-1] if tail else "(none)")
        if len(samples) >= 3:
            span_h = (len(samples) - 1) / 60.0
            print(f"growth after the first minute: {(samples[-1] - samples[0]) / 1024:+.1f} MB over "
                  f"{len(samples) - 1} min = {(samples[-1] - samples[0]) / 1024 / span_h:+.1f} MB per hour; "
                  f"later half: {(samples[-1] - samples[len(samples) // 2]) / 1024 / (span_h - (len(samples) // 2) / 60.0):+.1f} MB per hour")
    for p in players:
        p.kill()
    scroller.kill()


if __name__ == "__main__":
    main()
