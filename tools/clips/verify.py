"""Objective checks on the encoded clips in a folder (usage: verify.py DIR).

- the busy tone is 450 Hz, on 0.35 s / off 0.35 s;
- the cuckoo's two notes fall by a minor third;
- every clip carries sound for most of its length (speech clips are not empty).
Exit status 1 on any failure.
"""
import math
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clips  # noqa: E402
import dsp    # noqa: E402


def file_of(recipe):
    """The clip file made by `recipe`."""
    return next(name for name, made_by in clips.CLIPS if made_by is recipe)


def decode(path):
    tmp = os.path.join(clips.workdir(), 'dec.wav')
    subprocess.run(['lame', '--quiet', '--decode', path, tmp], check=True)
    x, _ = dsp.read_wav(tmp)
    return x


def bursts(x, thresh, win=220):
    env = [max(abs(v) for v in x[k:k + win]) for k in range(0, len(x), win)]
    runs, st = [], None
    for k, e in enumerate(env):
        t = k * win / dsp.SR
        if e > thresh and st is None:
            st = t
        if e <= thresh and st is not None:
            runs.append((st, t))
            st = None
    if st is not None:
        runs.append((st, len(x) / dsp.SR))
    return runs


def zc_freq(seg):
    zc = sum(1 for i in range(1, len(seg)) if seg[i - 1] < 0 <= seg[i])
    return zc / (len(seg) / dsp.SR)


def strongest(seg, lo, hi):
    """Frequency (1 Hz grid) with the most energy in seg between lo and hi Hz."""
    best, bf = -1.0, lo
    for f in range(lo, hi + 1):
        w = dsp.TAU * f / dsp.SR
        c = sum(v * math.cos(w * i) for i, v in enumerate(seg))
        s = sum(v * math.sin(w * i) for i, v in enumerate(seg))
        if c * c + s * s > best:
            best, bf = c * c + s * s, f
    return bf


def main():
    d = sys.argv[1]
    fails = []
    # busy tone
    x = decode(os.path.join(d, file_of(clips.busy_tone)))
    runs = bursts(x, 0.3 * dsp.peak_abs(x))
    ons = [b - a for a, b in runs]
    periods = [runs[i + 1][0] - runs[i][0] for i in range(len(runs) - 1)]
    mid = [zc_freq(x[int((a + 0.05) * dsp.SR):int((b - 0.05) * dsp.SR)]) for a, b in runs]
    print('busy tone: %d bursts, on %.3f-%.3f s, period %.3f-%.3f s, %.1f-%.1f Hz' %
          (len(runs), min(ons), max(ons), min(periods), max(periods), min(mid), max(mid)))
    if len(runs) < 6 or not all(abs(o - 0.35) < 0.02 for o in ons) \
            or not all(abs(p - 0.70) < 0.02 for p in periods) \
            or not all(abs(f - 450) < 5 for f in mid):
        fails.append('busy tone cadence or pitch')
    # cuckoo: first two notes
    x = decode(os.path.join(d, file_of(clips.cuckoo)))
    t0 = bursts(x, 0.25 * dsp.peak_abs(x))[0][0]
    f1 = strongest(x[int((t0 + 0.05) * dsp.SR):int((t0 + 0.17) * dsp.SR)], 450, 900)
    f2 = strongest(x[int((t0 + 0.36) * dsp.SR):int((t0 + 0.48) * dsp.SR)], 450, 900)
    semis = 12 * math.log2(f1 / f2)
    print('cuckoo: %.0f Hz -> %.0f Hz, %.2f semitones down' % (f1, f2, semis))
    if not 2.5 < semis < 3.5:
        fails.append('cuckoo interval')
    # sound present through each clip
    for name, _ in clips.CLIPS:
        x = decode(os.path.join(d, name))
        blk = dsp.n_of(0.1)
        levels = [math.sqrt(sum(v * v for v in x[k:k + blk]) / blk) for k in range(0, len(x) - blk, blk)]
        active = sum(1 for r in levels if r > 0.01) / max(1, len(levels))
        if active < 0.4:
            fails.append('%s mostly silent (%.0f%% active)' % (name, 100 * active))
    import shutil
    shutil.rmtree(clips.workdir(), ignore_errors=True)
    for f in fails:
        print('FAIL:', f, file=sys.stderr)
    checks = 2 + len(clips.CLIPS)
    print('%d passed, %d failed' % (checks - len(fails), len(fails)))
    sys.exit(1 if fails else 0)


if __name__ == '__main__':
    main()
