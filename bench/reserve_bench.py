"""Runs inside a test desktop (bench/reserve.sh): records scrolling 1080p60
content with system sound and the microphone into small tmpfs file systems
until the full disk stops the recording, and prints what was held."""
import json
import os
import subprocess
import sys
import tempfile
import time

SCROLLER, RUNS, BINARIES = sys.argv[1], int(sys.argv[2]), [b for b in sys.argv[3:] if b]
SIZES_MB = (16, 6)
FILES = ("screen.mp4", "system.m4a", "mic.m4a")


def display_id(quill):
    return json.loads(subprocess.check_output([quill, "list-sources"]))["displays"][0]["id"]


def duration(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                         capture_output=True, text=True).stdout.strip()
    try:
        return float(out)
    except ValueError:
        return 0.0


def plays(path):
    """Decodes the whole file: "" when it does, else the first complaint."""
    # Frames keep their own times, so what ffmpeg says is about decoding.
    result = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-fps_mode", "passthrough",
                             "-enc_time_base", "-1", "-f", "null", "-"], capture_output=True, text=True)
    if result.returncode == 0:
        return ""
    return (result.stderr.strip().splitlines() or [f"exit {result.returncode}"])[0]


def one(quill, size_mb, did):
    mount = tempfile.mkdtemp(prefix="quill-reserve-")
    subprocess.check_call(["mount", "-t", "tmpfs", "-o", f"size={size_mb}m", "tmpfs", mount])
    try:
        st = os.statvfs(mount)
        free = st.f_bavail * st.f_frsize
        out = os.path.join(mount, "rec")
        config = {"outputDir": out, "source": {"kind": "display", "displayId": did}, "systemAudio": True,
                  "micId": "testmic", "fps": 60}
        # Standard input stays open: its end would stop the recording.
        with tempfile.TemporaryFile("w+") as lines_file:
            proc = subprocess.Popen([quill, "record", json.dumps(config)], stdin=subprocess.PIPE,
                                    stdout=lines_file, stderr=subprocess.DEVNULL, text=True)
            try:
                proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                proc.stdin.write("stop\n")
                proc.stdin.flush()
                proc.wait(timeout=30)
            proc.stdin.close()
            lines_file.seek(0)
            lines = lines_file.read()
        parsed = [json.loads(line) for line in lines.splitlines() if line.strip()]
        last = parsed[-1] if parsed else {}
        cause = last.get("message", last.get("type", "?"))
        warnings = [p["message"] for p in parsed if p.get("type") == "warning"]
        sizes = {f: os.path.getsize(os.path.join(out, f)) for f in FILES if os.path.exists(os.path.join(out, f))}
        written = sum(sizes.values())
        held = duration(os.path.join(out, "screen.mp4")) if "screen.mp4" in sizes else 0.0
        rate = written / held if held > 0 else 0.0
        allowed = free / rate if rate > 0 else 0.0
        playing = {f: plays(os.path.join(out, f)) for f in sizes}
        return {"free": free, "written": written, "rate": rate, "held": held, "allowed": allowed,
                "share": held / allowed if allowed else 0.0, "cause": cause, "warnings": warnings,
                "plays": len(playing) == len(FILES) and not any(playing.values()),
                "complaints": {f: c for f, c in playing.items() if c}, "status": proc.returncode}
    finally:
        subprocess.call(["umount", mount])
        os.rmdir(mount)


def main():
    scroller = subprocess.Popen([SCROLLER, "--fps", "60"], stdout=subprocess.PIPE, text=True)
    scroller.stdout.readline()
    did = display_id(BINARIES[-1])
    results = {}
    try:
        for run in range(RUNS):
            for size in SIZES_MB:
                for quill in BINARIES:
                    r = one(quill, size, did)
                    results.setdefault((quill, size), []).append(r)
                    load = os.getloadavg()[0]
                    print(f"run {run + 1} {size:2d} MB {quill}: free {r['free'] / 1e6:.1f} MB, written "
                          f"{r['written'] / 1e6:.2f} MB at {r['rate'] / 1e6:.2f} MB/s, held {r['held']:.2f} s of "
                          f"{r['allowed']:.2f} s ({100 * r['share']:.0f} %), exit {r['status']}, files play: "
                          f"{r['plays']}, load {load:.1f}", flush=True)
                    print(f"    cause: {r['cause']}", flush=True)
                    for f, c in r["complaints"].items():
                        print(f"    {f} does not play: {c}", flush=True)
                    for w in r["warnings"]:
                        print(f"    warning: {w}", flush=True)
    finally:
        scroller.terminate()
        scroller.wait()
    for (quill, size), rs in sorted(results.items(), key=lambda kv: (kv[0][1], kv[0][0])):
        shares = sorted(100 * r["share"] for r in rs)
        print(f"{size:2d} MB {quill}: held {', '.join(f'{s:.0f}' for s in shares)} % of what the free space "
              f"allows; every file plays in {sum(r['plays'] for r in rs)} of {len(rs)}")


if __name__ == "__main__":
    main()
