#!/usr/bin/env python3
"""Sample-exact check of recorded sound against the signal that was played.

The bench plays a known signal: a 440 Hz tone (so that silence detection and
the ear still hear "the tone") plus noise from a fixed seed, band-limited to
700-3500 Hz, a band the AAC encoder codes as waveform (it replaces noise with
noise of its own only higher up). Nothing in the noise repeats, so every short
window of a recording can be found in the played signal by cross-correlation
(the tone is filtered out first), to the sample.

For each window of a decoded recording (file index f) the check finds the
index s in the played signal; d = s - f is constant while nothing is lost.
  - Source samples that never reached the file: a forward step of d, plus the
    silence in the file at that spot. A loss filled with silence of its own
    length keeps d (the sound after it keeps its place); a loss spliced over
    (no silence) steps d forward.
  - Silence in the file with no source samples missing: inserted silence (the
    player starved, which another recording of the same sound shows too, or
    the recorder put silence where nothing was lost, which steps d back).
Each event is placed by its index in the played signal, which two recordings
of the same sound share: an event of one file matched by one of another within
20 ms happened to both.

  bench/sound_exact.py --self-check     cuts, splices and pads a known signal
                                        through AAC and prints what it finds
  bench/sound_exact.py FILE SEED        every event of a recording (kept by the
                                        bench) of the signal with that seed
"""
import subprocess
import sys
from dataclasses import dataclass, field

import numpy as np

RATE = 48000
BAND = (700.0, 3500.0)
TONE_AMPLITUDE = 0.2
NOISE_RMS = 0.08
# Windows a recording is cut into, and how far around the expected place
# each is looked for before a wider search (samples).
WINDOW = 1024
NEAR = 96
WIDE = RATE
# A window belongs to the played signal when its normalised correlation with
# it reaches this (AAC keeps about 0.95 in the band).
MATCHED = 0.6
# Silence: a 1 ms RMS below this (the signal's is about 0.2 and never dips
# near it). Runs shorter than MIN_SILENCE samples are not counted.
SILENT_RMS = 0.03
MIN_SILENCE = 48
# A silence's length is known to about 10 samples (AAC smears its edges), the
# step of d to the sample: a silence counts as a loss when the source samples
# missing there exceed this.
LOSS_TOLERANCE = 24
# Two events at most this far apart in the played signal are the same.
SAME_MOMENT = 0.02


def known_signal(seed, seconds):
    """The played signal, mono float32 at RATE: the tone plus the seeded noise."""
    n = int(seconds * RATE)
    noise = np.random.Generator(np.random.PCG64(seed)).standard_normal(n)
    spectrum = np.fft.rfft(noise)
    freqs = np.fft.rfftfreq(n, 1.0 / RATE)
    spectrum[(freqs < BAND[0]) | (freqs > BAND[1])] = 0
    noise = np.fft.irfft(spectrum, n)
    noise *= NOISE_RMS / np.sqrt(np.mean(noise * noise))
    tone = TONE_AMPLITUDE * np.sin(2 * np.pi * 440.0 * np.arange(n) / RATE)
    return (tone + noise).astype(np.float32)


def write_raw(signal, path):
    """Writes the signal as interleaved stereo s16le (both channels alike), for pacat."""
    pcm = np.clip(np.round(signal * 32767.0), -32768, 32767).astype("<i2")
    with open(path, "wb") as f:
        f.write(np.repeat(pcm, 2).tobytes())


def decode(path, prefix=()):
    """A sound file's samples, mono float32 at RATE (both channels averaged)."""
    out = subprocess.run(list(prefix) + ["ffmpeg", "-v", "error", "-i", path, "-ac", "1", "-ar", str(RATE),
                                         "-f", "f32le", "-"], capture_output=True, check=True).stdout
    return np.frombuffer(out, dtype="<f4").astype(np.float32)


def band(signal):
    """The noise's band only: the tone and what AAC does above the band go."""
    n = len(signal)
    spectrum = np.fft.rfft(signal.astype(np.float64))
    freqs = np.fft.rfftfreq(n, 1.0 / RATE)
    spectrum[(freqs < BAND[0]) | (freqs > BAND[1])] = 0
    return np.fft.irfft(spectrum, n)


class Source:
    """The played signal, band-passed, with running sums of squares for
    normalising correlations."""

    def __init__(self, signal):
        self.x = band(signal)
        self.energy = np.concatenate(([0.0], np.cumsum(self.x * self.x)))

    def find(self, window, lo, hi):
        """The best place s in [lo, hi] of `window` (band-passed) and its normalised correlation."""
        lo = max(0, lo)
        hi = min(len(self.x) - len(window), hi)
        if hi < lo:
            return None, 0.0
        w = len(window)
        segment = self.x[lo:hi + w]
        n = 1 << int(np.ceil(np.log2(len(segment) + w)))
        corr = np.fft.irfft(np.fft.rfft(segment, n) * np.conj(np.fft.rfft(window, n)), n)[:hi - lo + 1]
        local = self.energy[lo + w:hi + w + 1] - self.energy[lo:hi + 1]
        norm = np.sqrt(np.maximum(local, 1e-12) * max(float(np.dot(window, window)), 1e-12))
        ncc = corr / norm
        best = int(np.argmax(ncc))
        return lo + best, float(ncc[best])


@dataclass
class Event:
    at_file: float     # seconds into the recording
    at_source: float   # seconds into the played signal
    missing: int       # source samples that never reached the file
    silence: int       # samples of silence in the file at that spot
    step: int          # how far d moved (source samples; the time line after it moves by -step)

    def lost(self):
        return self.missing > (LOSS_TOLERANCE if self.silence > 0 else 1)


@dataclass
class Result:
    windows: int = 0
    matched: int = 0
    unmatched: int = 0  # neither the played signal nor silence
    events: list = field(default_factory=list)

    def losses(self):
        return [e for e in self.events if e.lost()]

    def silences(self):
        return [e for e in self.events if not e.lost() and e.silence > 0]


def silent_runs(signal):
    """(start, length) of the stretches whose 1 ms RMS is below SILENT_RMS. AAC
    smears an edge over some samples: each run's edges are where the RMS
    crosses half the level of the sound beside it (within about 10 samples
    of the true edge)."""
    k = RATE // 1000
    squares = np.concatenate(([0.0], np.cumsum(signal.astype(np.float64) ** 2)))
    # rms[i]: the 1 ms centred on sample i.
    rms = np.zeros(len(signal))
    rms[k // 2:k // 2 + len(squares) - k] = np.sqrt(np.maximum(squares[k:] - squares[:-k], 0) / k)
    quiet = rms < SILENT_RMS
    quiet[:k // 2] = quiet[len(signal) - k:] = False
    edges = np.flatnonzero(np.diff(np.concatenate(([0], quiet.astype(np.int8), [0]))))
    runs = []
    for a, b in zip(edges[::2], edges[1::2]):
        beside = np.concatenate((rms[max(0, a - 10 * k):max(0, a - k)], rms[b + k:b + 10 * k]))
        if len(beside) == 0:
            continue
        edge = float(np.median(beside)) / 2.0
        while a > 0 and rms[a - 1] < edge:
            a -= 1
        while b < len(rms) and rms[b] < edge:
            b += 1
        if b - a >= MIN_SILENCE:
            runs.append((int(a), int(b - a)))
    return runs


def analyse(recorded, source):
    """Finds every window of `recorded` (decoded samples) in `source` (a Source)."""
    result = Result()
    x = band(recorded)
    matches = []  # (file index, d)
    d = None
    first_search = min(len(source.x), 30 * RATE)
    for f in range(0, len(x) - WINDOW + 1, WINDOW):
        result.windows += 1
        window = x[f:f + WINDOW]
        raw = recorded[f:f + WINDOW]
        if np.sqrt(np.mean(raw.astype(np.float64) ** 2)) < SILENT_RMS:
            continue
        s, score = (None, 0.0)
        if d is not None:
            s, score = source.find(window, f + d - NEAR, f + d + NEAR)
            if score < MATCHED:
                s, score = source.find(window, f + d - WIDE, f + d + WIDE)
        else:
            s, score = source.find(window, 0, first_search)
        if score < MATCHED:
            result.unmatched += 1
            continue
        result.matched += 1
        if d is None or abs(s - f - d) > 1:
            d = s - f
        matches.append((f, d))
    if not matches:
        return result

    starts = np.array([m[0] for m in matches])
    offsets = np.array([m[1] for m in matches])
    explained = set()  # pairs of consecutive matches a silent run lies between
    for start, length in silent_runs(recorded):
        # The windows on either side wholly outside the silence (one that
        # holds some of it matches where most of it is); at the very start,
        # the first window, which holds the sound before the silence.
        before = int(np.searchsorted(starts + WINDOW, start, side="right")) - 1
        if before < 0 and starts[0] < start:
            before = 0
        after = int(np.searchsorted(starts, start + length, side="left"))
        if before < 0 or after >= len(matches):
            continue
        step = int(offsets[after] - offsets[before])
        for i in range(before, after):
            explained.add(i)
        result.events.append(Event(start / RATE, (start + offsets[before]) / RATE, step + length, length, step))
    for i in range(len(matches) - 1):
        step = int(offsets[i + 1] - offsets[i])
        if step == 0 or i in explained:
            continue
        at = starts[i] + WINDOW
        result.events.append(Event(at / RATE, (at + offsets[i]) / RATE, step, 0, step))
    result.events.sort(key=lambda e: e.at_source)
    return result


def only_in(events, others):
    """The events with no event of `others` within SAME_MOMENT in the played signal."""
    return [e for e in events if not any(abs(e.at_source - o.at_source) <= SAME_MOMENT for o in others)]


def ms(samples):
    return 1000.0 * samples / RATE


def where(events, limit=8):
    text = ", ".join(f"{e.at_file:.2f}s ({ms(e.missing if e.lost() else e.silence):.1f} ms)"
                     for e in events[:limit])
    return text + (f", ... {len(events) - limit} more" if len(events) > limit else "")


def describe(name, result):
    """One line of figures for a file (and a second with the places, when there are any)."""
    losses, quiet = result.losses(), result.silences()
    spliced = [e for e in losses if e.silence == 0]
    shifted = [e for e in result.events if abs(e.step) > 1 and e.silence > 0]
    lines = [f"{name}: exact check of {result.windows} windows of {WINDOW} ({result.matched} found in the played "
             f"signal, {result.unmatched} not): {sum(e.missing for e in losses)} samples missing in "
             f"{len(losses)} pieces ({ms(sum(e.missing for e in losses)):.1f} ms, {len(spliced)} spliced over), "
             f"{len(quiet)} inserted silences ({ms(sum(e.silence for e in quiet)):.1f} ms), "
             f"{len(shifted)} time line shifts"]
    if losses:
        lines.append("    missing at " + where(losses))
    if quiet:
        lines.append("    inserted silence at " + where(quiet))
    return lines


def self_check():
    """Cuts, splices and pads a known signal, codes it as AAC and checks that
    the analysis finds exactly what was done."""
    import os
    import tempfile
    played = known_signal(7, 20)
    pieces, made, pos = [], [], 0
    # (where in the played signal, samples missing, silence put in)
    for at, missing, silence in ((3 * RATE, 256, 256), (6 * RATE + 77, 512, 0), (9 * RATE + 5, 0, 300),
                                 (12 * RATE + 11, 768, 768), (15 * RATE + 3, 256, 0)):
        pieces += [played[pos:at], np.zeros(silence, dtype=np.float32)]
        pos = at + missing
        made.append((at / RATE, missing, silence))
    pieces.append(played[pos:])
    recording = np.concatenate(pieces)[RATE // 2:]
    with tempfile.TemporaryDirectory() as tmp:
        raw, coded = os.path.join(tmp, "in.raw"), os.path.join(tmp, "out.m4a")
        write_raw(recording, raw)
        subprocess.run(["ffmpeg", "-v", "error", "-f", "s16le", "-ar", str(RATE), "-ac", "2", "-i", raw,
                        "-c:a", "aac", "-b:a", "128k", coded], check=True)
        result = analyse(decode(coded), Source(played))
    print("made:  " + ", ".join(f"at {a:.3f}s missing {m} silence {s}" for a, m, s in made))
    print("found: " + ", ".join(f"at {e.at_source:.3f}s missing {e.missing} silence {e.silence} step {e.step}"
                                for e in result.events))
    for line in describe("self-check", result):
        print(line)
    ok = len(result.events) == len(made) and all(
        abs(e.at_source - a) < SAME_MOMENT and abs(e.missing - m) <= LOSS_TOLERANCE and abs(e.silence - s) <= LOSS_TOLERANCE and e.lost() == (m > 0)
        and (s > 0 or e.missing == m) for e, (a, m, s) in zip(result.events, made))
    print("self-check " + ("passed" if ok else "FAILED"))
    return ok


def detail(path, seed):
    """Every event of one recording, a line each."""
    seconds = float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                    path], capture_output=True, text=True, check=True).stdout)
    result = analyse(decode(path), Source(known_signal(seed, seconds + 30)))
    for line in describe(path, result):
        print(line)
    for e in result.events:
        print(f"  file {e.at_file:8.3f}s  played {e.at_source:8.3f}s  missing {e.missing:6d}  silence {e.silence:5d}  "
              f"step {e.step:6d}  {'lost' if e.lost() else 'inserted' if e.silence else 'repeat'}")


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-check"]:
        sys.exit(0 if self_check() else 1)
    if len(sys.argv) == 3:
        detail(sys.argv[1], int(sys.argv[2]))
        sys.exit(0)
    sys.stderr.write(__doc__)
    sys.exit(64)
