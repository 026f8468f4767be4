"""Inside a test desktop (bench/answers.sh): times the one-shot commands and the
start of a recording, for one binary or two interleaved. Prints figures only."""
import json
import os
import statistics
import subprocess
import tempfile
import time

RUNS = int(os.environ.get("BENCH_RUNS", "15"))
BINARIES = [os.path.abspath(b) for b in [os.environ["QUILL_BINARY"], os.environ.get("QUILL_OTHER", "")] if b]
COMMANDS = ["version", "screen-access", "list-sources", "list-devices"]


def answer_ms(binary, command):
    """Spawn to exit of one command, in ms; its output must be one JSON line."""
    start = time.perf_counter()
    done = subprocess.run([binary, command], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    elapsed = (time.perf_counter() - start) * 1000
    json.loads(done.stdout)
    return elapsed


def started_ms(binary, display_id, sound):
    """Spawn to the "started" line of a display recording, in ms; the recording
    is then stopped and must end with "stopped"."""
    with tempfile.TemporaryDirectory() as scratch:
        config = {"outputDir": os.path.join(scratch, "rec"),
                  "source": {"kind": "display", "displayId": display_id}, "systemAudio": sound}
        if sound:
            config["micId"] = "testmic"
        start = time.perf_counter()
        quill = subprocess.Popen([binary, "record", json.dumps(config)], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        elapsed = None
        for line in quill.stdout:
            if json.loads(line).get("type") == "started":
                elapsed = (time.perf_counter() - start) * 1000
                break
        rest, _ = quill.communicate("stop\n", timeout=60)
        if elapsed is None or '"stopped"' not in rest:
            raise SystemExit(f"answers: the recording did not start and stop: {rest}")
        return elapsed


def main():
    window = subprocess.Popen([os.environ["QUILL_TESTWINDOW"], "--title", "Bench window", "--size", "640x480"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        if not window.stdout.readline().startswith("ready"):
            raise SystemExit("answers: the test window did not come up")
        sources = json.loads(subprocess.run([BINARIES[0], "list-sources"], stdout=subprocess.PIPE,
                                            check=True).stdout)
        display_id = sources["displays"][0]["id"]
        figures = {}   # (binary, what) -> [ms]
        cases = [(c, lambda b, c=c: answer_ms(b, c)) for c in COMMANDS]
        cases += [("started, no sound", lambda b: started_ms(b, display_id, False)),
                  ("started, system sound + mic", lambda b: started_ms(b, display_id, True))]
        for binary in BINARIES:   # one run each first, not counted: the files in the page cache
            for _, run in cases:
                run(binary)
        for what, run in cases:
            for _ in range(RUNS):
                for binary in BINARIES:
                    figures.setdefault((binary, what), []).append(run(binary))
        for binary in BINARIES:
            print(f"{binary}: {RUNS} runs each, ms (spawn to exit; spawn to \"started\" for recordings)")
            for what, _ in cases:
                t = sorted(figures[(binary, what)])
                print(f"  {what:30} min {t[0]:7.1f}  median {statistics.median(t):7.1f}  max {t[-1]:7.1f}")
        print("  load average: " + " ".join(open("/proc/loadavg").read().split()[:3]))
    finally:
        window.terminate()
        window.wait()


main()
