#!/usr/bin/env python3
"""Still-text benchmark, run inside a private desktop (see stilltext.sh).

A 1600x900 window of black text on white. For each case the recording is
decoded (honouring its colour tags), the frame shown 1 s after the screen
went still is cropped to the window and compared with an x11grab of the
screen (PSNR over R, G and B):
  - still: the page is on screen before the recording starts;
  - after scrolling: a full-screen scroller of text is halted (SIGSTOP)
    mid-recording and its last picture compared, over the whole screen (the
    moment it halts is found in the video itself);
  - reference: ffmpeg x11grab + libx264 ultrafast -crf 23 of the still page.
Then the CPU cost of 10 s of recording the still page (own + X server).
"""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import record_bench as rb  # noqa: E402

QUILL, SCROLLER, TESTWINDOW = sys.argv[1], sys.argv[2], sys.argv[3]
rb.QUILL = QUILL
FPS = 60
WINDOW = (1600, 900)
AFTER_STILL = 1.0  # seconds


def window_rect(window_id):
    out = subprocess.run(["xwininfo", "-id", str(window_id)], capture_output=True, text=True).stdout
    x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", out).group(1))
    y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", out).group(1))
    return x, y, WINDOW[0], WINDOW[1]


def grab_screen(rect, path):
    x, y, w, h = rect
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-draw_mouse", "0", "-video_size", f"{w}x{h}", "-i",
                    f"{os.environ['DISPLAY']}+{x},{y}", "-frames:v", "1", "-pix_fmt", "rgb24", path], check=True)


def frame_at(video, t, rect, path):
    """The frame shown at file time t, cropped to rect, as an RGB picture."""
    x, y, w, h = rect
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", video, "-vf",
                    f"fps={FPS},trim=start={t:.4f},format=rgb24,crop={w}:{h}:{x}:{y}", "-frames:v", "1", path],
                   check=True)


def psnr(a, b):
    out = subprocess.run(["ffmpeg", "-v", "info", "-nostats", "-i", a, "-i", b, "-lavfi", "[0:v][1:v]psnr", "-f",
                          "null", "-"], capture_output=True, text=True).stderr
    m = re.search(r"average:([\d.]+|inf)", out)
    return float(m.group(1)) if m else float("nan")


def still_time(video, rect):
    """File time of the first frame after which the picture no longer changes."""
    x, y, w, h = rect
    times = [float(t.strip(",")) for t in subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of", "csv=p=0",
         video], capture_output=True, text=True).stdout.split()]
    small = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-vsync", "passthrough", "-vf",
                            f"format=rgb24,crop={w}:{h}:{x}:{y},scale=160:90:flags=area,format=gray", "-f", "rawvideo", "-"],
                           capture_output=True).stdout
    n = 160 * 90
    frames = [small[i * n:(i + 1) * n] for i in range(len(small) // n)]
    last = frames[-1]
    still = len(frames) - 1
    for i in range(len(frames) - 1, -1, -1):
        diff = sum(abs(a - b) for a, b in zip(frames[i], last)) / n
        if diff > 4:
            break
        still = i
    return times[still]


def quill_record(out, seconds, during=None):
    proc = subprocess.Popen([QUILL, "record", json.dumps({
        "outputDir": out, "source": {"kind": "display", "displayId": rb.display_id()}, "systemAudio": False,
        "fps": FPS})], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    while True:
        line = rb.read_line(proc, 30)
        if not line:
            raise SystemExit("quill-capture did not start")
        if json.loads(line).get("type") == "started":
            break
    if during:
        during()
    time.sleep(seconds)
    proc.stdin.write("stop\n")
    proc.stdin.flush()
    proc.communicate(timeout=60)
    return os.path.join(out, "screen.mp4")


def main():
    page = subprocess.Popen([TESTWINDOW, "--text", "--title", "Page", "--size", f"{WINDOW[0]}x{WINDOW[1]}", "--pos",
                             "100,60"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    window_id = int(page.stdout.readline().split()[1])
    subprocess.run(["xdotool", "mousemove", "1919", "1079"], check=True)  # out of the page
    time.sleep(0.5)
    rect = window_rect(window_id)
    with tempfile.TemporaryDirectory() as tmp:
        tmp = os.environ.get("BENCH_KEEP", tmp)
        screen = os.path.join(tmp, "screen.png")
        grab_screen(rect, screen)

        video = quill_record(os.path.join(tmp, "still"), 2.5)
        frame_at(video, AFTER_STILL, rect, os.path.join(tmp, "still.png"))
        print(f"still page, {AFTER_STILL:.0f} s after the start: PSNR "
              f"{psnr(os.path.join(tmp, 'still.png'), screen):.1f} dB")

        scroller = subprocess.Popen([SCROLLER, "--fps", str(FPS)], stdout=subprocess.PIPE, text=True)
        scroller.stdout.readline()
        time.sleep(0.3)
        video = quill_record(os.path.join(tmp, "scrolled"), 3.0,
                             during=lambda: (time.sleep(1.5), scroller.send_signal(signal.SIGSTOP)))
        full = (0, 0, 1920, 1080)
        halted = os.path.join(tmp, "halted.png")
        grab_screen(full, halted)
        scroller.kill()
        scroller.wait()
        t_still = still_time(video, full)
        frame_at(video, t_still + AFTER_STILL, full, os.path.join(tmp, "scrolled.png"))
        print(f"after scrolling, {AFTER_STILL:.0f} s after the screen went still (at {t_still:.2f} s): PSNR "
              f"{psnr(os.path.join(tmp, 'scrolled.png'), halted):.1f} dB")

        ref = os.path.join(tmp, "x264.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-draw_mouse", "0", "-framerate", str(FPS),
                        "-video_size",
                        "1920x1080", "-i", os.environ["DISPLAY"], "-t", "2", "-c:v", "libx264", "-preset",
                        "ultrafast", "-crf", "23", "-bf", "0", "-pix_fmt", "yuv420p", ref], check=True)
        frame_at(ref, AFTER_STILL, rect, os.path.join(tmp, "x264.png"))
        print(f"reference, ffmpeg x11grab + x264 ultrafast crf 23: PSNR "
              f"{psnr(os.path.join(tmp, 'x264.png'), screen):.1f} dB")

        xpid = rb.xvfb_pid()
        x0 = rb.cpu_seconds(xpid)
        run = rb.run_quill({"outputDir": os.path.join(tmp, "idle"),
                            "source": {"kind": "display", "displayId": rb.display_id()},
                            "systemAudio": False, "fps": FPS}, 10.0, xpid)
        cpu, steady, xsteady = run[2], run[5], run[8]
        xcpu = rb.cpu_seconds(xpid) - x0
        load = ", ".join(f"{v:.2f}" for v in os.getloadavg())
        print(f"still page recorded 10 s: cpu {cpu:.2f}s own + {xcpu:.2f}s X server "
              f"({100.0 * (cpu + xcpu) / 10:.1f}% of one core in all; while recording, own "
              f"{100.0 * steady / 10:.2f}% + X server {100.0 * xsteady / 10:.2f}%; load average {load})")
    page.stdin.close()
    page.wait()


if __name__ == "__main__":
    main()
