#!/usr/bin/env python3
"""GNOME window recording figures, run inside scripts/gnome-desktop (see bench/gnome_window.sh): a window
whose picture changes on every compositor frame, chosen in the Screen Share dialog (tests/tools/gnome-consent)
once and then through the restore token, recorded at 30 fps for 10 s: the frames GNOME's cast sent and the
share written, own CPU per recorded second and per written frame; then the whole 1080p monitor at 30 fps with
the same window moving on it (per-frame CPU to compare with bench/wayland.sh's sway figures)."""
import json, os, re, subprocess, sys, tempfile, time

QUILL = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
CONSENT = os.path.join(HERE, "..", "tests", "tools", "gnome-consent")
TICKS = os.sysconf("SC_CLK_TCK")
SECONDS = 10


def load():
    return "load average " + " ".join(f"{x:.1f}" for x in os.getloadavg())


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def record(source, token=None, consent=None):
    directory = tempfile.mkdtemp(prefix="gnomebench.")
    config = {"outputDir": directory, "source": source, "systemAudio": False, "fps": 30}
    if token:
        config["restoreToken"] = token
    helper = subprocess.Popen(consent) if consent else None
    p = subprocess.Popen([QUILL, "record", json.dumps(config)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    started = None
    for line in p.stdout:
        msg = json.loads(line)
        if msg.get("type") == "started":
            started = msg
            break
        if msg.get("type") == "error":
            p.communicate()
            if helper:
                helper.wait()
            return None
    time.sleep(1)
    c0 = cpu_seconds(p.pid)
    time.sleep(SECONDS)
    c1 = cpu_seconds(p.pid)
    p.stdin.write("stop\n")
    p.stdin.flush()
    _, err = p.communicate(timeout=60)
    if helper:
        helper.wait()
    m = re.search(r"the cast sent (\d+) frames; (\d+) went to the recorder", err)
    sent, written = (int(m.group(1)), int(m.group(2))) if m else (0, 0)
    lost = re.search(r"screen capture: (\d+) of (\d+) frames lost", err)
    return {"started": started, "cpu": c1 - c0, "sent": sent, "written": written,
            "lost": lost.group(0) if lost else "?", "wh": (started["width"], started["height"])}


def report(name, r):
    share = 100 * r["written"] / max(r["sent"], 1)
    per_frame = 1000 * r["cpu"] / max(r["written"] * SECONDS / (SECONDS + 1), 1)
    print(f"[gnome] {name} {r['wh'][0]}x{r['wh'][1]} at fps=30: the cast sent {r['sent']} frames, {r['written']} "
          f"went to the recorder ({share:.1f} %; {r['lost']}); own CPU {100 * r['cpu'] / SECONDS:.1f} % of one core, "
          f"{per_frame:.2f} ms per written frame ({load()})", flush=True)


def main():
    print(f"[gnome] {load()}", flush=True)
    mover = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "gnome_mover.py"), "Quill Bench"],
                             stdout=subprocess.PIPE, text=True)
    mover.stdout.readline()
    try:
        first = None
        for _ in range(3):  # the dialog, answered by the consent tool; a slow answer may miss the helper's bound
            first = record({"kind": "window"}, consent=[CONSENT, "share", "--window", "Quill Bench"])
            if first:
                break
            time.sleep(6)  # a backend taken down by an unanswered dialog comes back
        if not first:
            raise SystemExit("the window was never shared")
        report("window (dialog)", first)
        token = first["started"].get("restoreToken")
        for run in range(3):
            r = record({"kind": "window"}, token=token)
            if r:
                report(f"window (token, run {run + 1})", r)
        listing = json.loads(subprocess.run([QUILL, "list-sources"], capture_output=True, text=True).stdout)
        display = {"kind": "display", "displayId": listing["displays"][0]["id"]}
        screen = record(display, consent=[CONSENT, "share"])
        if screen:
            report("display", screen)
    finally:
        mover.terminate()
        mover.wait()


main()
