"""What the benches share about the test desktop they run in: the cores a run
is pinned to (BENCH_PIN, a CPU list for taskset), the desktop's X server and
sound server, and its camera."""
import json
import os
import subprocess

PIN = os.environ.get("BENCH_PIN", "")


def pinned_cores():
    cores = set()
    for part in PIN.split(","):
        first, _, last = part.partition("-")
        cores.update(range(int(first), int(last or first) + 1))
    return cores


def pinned(argv):
    """The command on the pinned cores, when the run is pinned."""
    return ["taskset", "-c", PIN] + argv if PIN else argv


def off_pinned(argv):
    """The command on the cores the run is not pinned to: the outside world of
    a pinned run (a measuring tool that must not wait behind the recorder)."""
    if not PIN:
        return argv
    others = sorted(os.sched_getaffinity(0) - pinned_cores())
    return ["taskset", "-c", ",".join(str(c) for c in others)] + argv if others else argv


def analysing(argv):
    """Work on the recorded files after the measurement: at low priority and,
    when the run is pinned, off the pinned cores."""
    return ["nice", "-n", "10"] + off_pinned(argv)


def pin_pid(pid):
    """Moves a running process (all its threads) onto the pinned cores."""
    if PIN and pid:
        subprocess.run(["taskset", "-a", "-p", "-c", PIN, str(pid)], stdout=subprocess.DEVNULL, check=True)


def sound_server_pids():
    """The desktop's PipeWire, pipewire-pulse and WirePlumber (the ones of this XDG_RUNTIME_DIR)."""
    pids = []
    runtime = os.environ.get("XDG_RUNTIME_DIR", "").encode()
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
        if comm in ("pipewire", "pipewire-pulse", "wireplumber") and runtime and b"XDG_RUNTIME_DIR=" + runtime in env:
            pids.append(int(pid))
    return pids


def xvfb_pid():
    """The desktop's X server."""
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


def pin_desktop():
    """Puts the X server and the sound server on the pinned cores."""
    pin_pid(xvfb_pid())
    for pid in sound_server_pids():
        pin_pid(pid)


def first_camera(quill):
    out = subprocess.run([quill, "list-devices"], capture_output=True, text=True).stdout
    cameras = json.loads(out).get("cameras", [])
    if not cameras:
        raise SystemExit("no camera listed: " + out)
    return cameras[0]["id"]
