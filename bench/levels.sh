#!/usr/bin/env bash
# The level meter's CPU cost: the peaks and lines alone (levels-bench), then
# `quill-capture levels` with the test microphone and the computer's sound for
# 10 s on a test desktop, tone playing (its whole CPU, sound client included:
# an upper bound), with the load average.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DQUILL_BENCH=ON >/dev/null
cmake --build "$build" --target quill-capture levels-bench -j3 >/dev/null
build=$(cd "$build" && pwd)
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/levels-bench"
exec scripts/with-desktop -- python3 - "$build/quill-capture" <<'PY'
import os, subprocess, sys, time
home = os.environ["HOME"]
tone = os.path.join(home, "tone.wav")
subprocess.check_call(["sox", "-n", "-r", "48000", "-c", "2", tone, "synth", "20", "sine", "440", "vol", "0.5"])
players = [subprocess.Popen(["pw-play", "--target", sink, tone]) for sink in ("micfeed", "testsink")]
time.sleep(0.5)
levels = subprocess.Popen([sys.argv[1], "levels", '{"micId":"testmic","systemAudio":true}'], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, text=True)
time.sleep(10)
# Its own CPU, read before it ends (utime and stime, in clock ticks).
fields = open(f"/proc/{levels.pid}/stat").read().rsplit(")", 1)[1].split()
cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
levels.stdin.write("stop\n")
levels.stdin.flush()
out, _ = levels.communicate(timeout=30)
for p in players:
    p.terminate()
    p.wait()
lines = [l for l in out.splitlines() if '"levels"' in l]
print(f"quill-capture levels (mic + system sound, sound client included): {100 * cpu / 10.3:.2f} % of one core "
      f"over 10 s, {len(lines)} level lines; last: {lines[-1] if lines else '-'}")
PY
