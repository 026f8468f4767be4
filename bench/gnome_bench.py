#!/usr/bin/env python3
"""GNOME figures, run inside scripts/gnome-desktop --remembered (see bench/gnome.sh): spawn -> "started"
with the remembered restore token, split at the "content" and "writers" progress lines (before them: the
process starting and its permission check; between them: the portal's handshake), then the recorder's
CPU while it waits for the person's choice in GNOME's dialog, which nobody answers."""
import json, os, statistics, subprocess, sys, tempfile, time

QUILL, TOKEN, RUNS = sys.argv[1], sys.argv[2], int(sys.argv[3])
WAIT_SECONDS = float(os.environ.get("BENCH_WAIT_SECONDS", "20"))
TICKS = os.sysconf("SC_CLK_TCK")
PIN = ["taskset", "-c", os.environ["BENCH_QUILL_CPUS"]] if os.environ.get("BENCH_QUILL_CPUS") else []


def load():
    return open("/proc/loadavg").read().split()[0]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


def display_id():
    listing = json.loads(subprocess.run([QUILL, "list-sources"], capture_output=True, text=True, check=True).stdout)
    return listing["displays"][0]["id"]


def spawn(directory, token):
    config = {"outputDir": directory, "source": {"kind": "display", "displayId": DISPLAY}, "systemAudio": False}
    if token:
        config["restoreToken"] = token
    return subprocess.Popen(PIN + [QUILL, "record", json.dumps(config)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)


def until(process, wanted):
    """Reads lines until one that `wanted` accepts; returns (line, monotonic time) or (None, time) at the end."""
    for line in process.stdout:
        event = json.loads(line)
        if wanted(event):
            return event, time.monotonic()
    return None, time.monotonic()


def finish(process):
    process.stdin.write("stop\n")
    process.stdin.flush()
    rest = process.stdout.read()
    process.wait(30)
    return rest


def summary(values):
    return "min %.0f / median %.0f / max %.0f ms" % (min(values), statistics.median(values), max(values))


DISPLAY = display_id()
with tempfile.TemporaryDirectory() as scratch:
    starts, before, handshake, after = [], [], [], []
    loads = []
    for run in range(RUNS + 1):  # the first run warms the caches and is not counted
        began = time.monotonic()
        process = spawn(f"{scratch}/token{run}", TOKEN)
        _, content = until(process, lambda e: e.get("step") == "content")
        _, writers = until(process, lambda e: e.get("step") in ("writers", "choice"))
        started, at = until(process, lambda e: e.get("type") in ("started", "error"))
        finish(process)
        if not started or started["type"] != "started":
            sys.exit(f"gnome_bench: the token recording did not start: {started}")
        if run == 0:
            continue
        starts.append((at - began) * 1000)
        before.append((content - began) * 1000)
        handshake.append((writers - content) * 1000)
        after.append((at - writers) * 1000)
        loads.append(float(load()))
        time.sleep(0.3)
    print(f"spawn -> started with a restore token ({RUNS} runs): {summary(starts)}  "
          f"[load average {min(loads):.1f}-{max(loads):.1f}]")
    print(f"  spawn -> \"content\" (process start, permission check): {summary(before)}")
    print(f"  \"content\" -> \"writers\" (the portal's handshake): {summary(handshake)}")
    print(f"  \"writers\" -> \"started\" (writers, capture start): {summary(after)}")

    # Nobody answers the dialog: the recorder waits for the person.
    process = spawn(f"{scratch}/waiting", None)
    choice, _ = until(process, lambda e: e.get("step") == "choice" or e.get("type") == "error")
    if not choice or choice.get("step") != "choice":
        sys.exit(f"gnome_bench: no dialog wait: {choice}")
    time.sleep(1)  # the dialog settles
    cpu0, t0, load0 = cpu_seconds(process.pid), time.monotonic(), load()
    time.sleep(WAIT_SECONDS)
    cpu1, t1, load1 = cpu_seconds(process.pid), time.monotonic(), load()
    threads = len(os.listdir(f"/proc/{process.pid}/task"))
    stopped_at = time.monotonic()
    rest = finish(process)
    stop_ms = (time.monotonic() - stopped_at) * 1000
    share = 100 * (cpu1 - cpu0) / (t1 - t0)
    print(f"waiting for the person's choice: {share:.3f} % of one core over {t1 - t0:.0f} s "
          f"({(cpu1 - cpu0) * 1000:.0f} ms of CPU, {threads} threads)  [load average {load0}-{load1}]")
    declined = "declined" in rest
    print(f"  \"stop\" while the dialog is open -> exit: {stop_ms:.0f} ms, "
          f"{'the declined error' if declined else 'unexpected end: ' + rest.strip()}")
