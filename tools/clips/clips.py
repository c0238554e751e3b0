"""Recipes for the 25 built-in clips. Each recipe returns a mono float signal at dsp.SR.

Synthesis is done here with dsp.py; speech comes from espeak-ng, and reverberation
and resampling from sox (run in repeatable mode). All randomness is seeded.
"""
import math
import os
import random
import subprocess
import sys
import tempfile

import dsp
from dsp import SR, n_of, Curve, const, voice, vowel, vowel_glide, add_into, scale, mul

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import tables  # noqa: E402  the program's clip table

_work = []
_tmp_counter = [0]


def workdir():
    if not _work:
        _work.append(tempfile.mkdtemp(prefix='clips-'))
    return _work[0]


def _tmp(ext='.wav'):
    _tmp_counter[0] += 1
    return os.path.join(workdir(), 't%04d%s' % (_tmp_counter[0], ext))


def run(cmd):
    p = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if p.returncode != 0:
        raise RuntimeError('%s failed: %s' % (cmd[0], p.stderr.decode(errors='replace')))


def sox_fx(x, effects, level=0.3):
    """Run a signal through a sox effects chain (signal is scaled to `level` peak on the way)."""
    x = dsp.normalize_peak(x, level)
    a, b = _tmp(), _tmp()
    dsp.write_wav(a, x)
    run(['sox', '-R', '-D', '-V1', a, b] + effects)
    y, rate = dsp.read_wav(b)
    assert rate == SR
    return y


def reverb(x, reverberance=50, damping=50, room=70, pre=10, tail=1.0, wet_db=0):
    return sox_fx(x, ['pad', '0', str(tail), 'reverb', str(reverberance), str(damping),
                      str(room), '100', str(pre), str(max(-10, min(10, wet_db)))])


def espeak(text, voice_name='cmn', speed=160, pitch=50, amp=100, gap=0):
    a, b = _tmp(), _tmp()
    run(['espeak-ng', '-v', voice_name, '-s', str(speed), '-p', str(pitch), '-a', str(amp),
         '-g', str(gap), '-w', a, text])
    run(['sox', '-R', '-D', '-V1', a, '-r', str(SR), b, 'rate', '-v'])
    y, rate = dsp.read_wav(b)
    return trim(y)


def speak(text, voice_name='cmn', speed=160, pitch=50, comma=0.12, stop=0.3):
    """Speak phrase by phrase with our own (shorter) pauses at commas and full stops."""
    out = []
    buf = ''
    for ch in text:
        buf += ch
        if ch in '，、。！？,.!?':
            out.extend(espeak(buf, voice_name, speed, pitch))
            out.extend(silence(comma if ch in '，、,' else stop))
            buf = ''
    if buf.strip():
        out.extend(espeak(buf, voice_name, speed, pitch))
    return out


def trim(x, thresh=0.003):
    idx = [i for i, v in enumerate(x) if abs(v) > thresh]
    if not idx:
        return x
    return x[max(0, idx[0] - n_of(0.01)):idx[-1] + n_of(0.05)]


def silence(sec):
    return [0.0] * n_of(sec)


def phone_line(x):
    """Narrow telephone band with a little line saturation."""
    y = dsp.hp(dsp.hp(x, 320), 320)
    y = dsp.lp(dsp.lp(y, 3300), 3300)
    y = dsp.normalize_peak(y, 1.0)
    return [math.tanh(2.2 * v) for v in y]


def gated_tone(f, on, off, cycles, ramp=0.004):
    """Tone bursts: `on` seconds of f Hz, `off` seconds of silence, repeated."""
    out = []
    for _ in range(cycles):
        burst = dsp.fade(dsp.sine(n_of(on), f), ramp, ramp)
        out.extend(burst)
        out.extend(silence(off))
    return out


def vibrato(base, rate, depth, start=0.0):
    return lambda t: base(t) * (1.0 + (depth * math.sin(dsp.TAU * rate * (t - start)) if t > start else 0.0))


# ---------------------------------------------------------------- applause

def clap_bank(rng, count, fc_range, q_range):
    bank = []
    for _ in range(count):
        n = n_of(0.07)
        burst = dsp.decay_burst(n, rng, rng.uniform(0.004, 0.011))
        fc = rng.uniform(*fc_range)
        y = dsp.bp(burst, fc, rng.uniform(*q_range))
        y2 = dsp.bp(burst, fc * rng.uniform(1.6, 2.4), 2.0)
        bank.append([a + 0.35 * b for a, b in zip(y, y2)])
    return bank


def applause(dur, clappers, rate_range, seed, swell_in=0.4, tail=1.2, spread=0.35):
    """Many independent clappers, each with its own hand sound, tempo and drift."""
    rng = random.Random(seed)
    bank = clap_bank(rng, 48, (700, 2600), (0.8, 3.0))
    out = dsp.zeros(n_of(dur + 0.2))
    for _ in range(clappers):
        mine = [bank[rng.randrange(len(bank))] for _ in range(3)]
        rate = rng.uniform(*rate_range)
        gain = rng.uniform(0.3, 1.0)
        t = rng.uniform(0.0, spread)
        stop = dur - rng.uniform(0.0, tail)
        while t < stop:
            env = min(1.0, (t + 0.05) / swell_in) * min(1.0, max(0.0, (stop - t) / 0.6) + 0.15)
            add_into(out, mine[rng.randrange(3)], n_of(t), gain * env * rng.uniform(0.7, 1.0))
            t += (1.0 / rate) * rng.uniform(0.85, 1.15)
    return out


def clap_light():
    x = applause(5.0, 4, (2.0, 3.0), seed=11, swell_in=0.2, tail=1.5, spread=0.6)
    return reverb(x, 30, 60, 40, tail=0.4, wet_db=-6)


def clap_intense():
    x = applause(7.0, 45, (5.0, 7.0), seed=12, swell_in=0.5, tail=1.0)
    return reverb(x, 40, 50, 80, tail=0.6, wet_db=-3)


def whoop(seed, f_lo, f_hi, dur, fscale):
    rng = random.Random(seed)
    f0 = Curve([(0, f_lo), (dur * 0.35, f_hi), (dur * 0.8, f_hi * 0.92), (dur, f_hi * 0.7)], log=True)
    fm = vowel_glide([(0, 'u'), (dur * 0.4, 'o'), (dur, 'u')], fscale)
    amp = Curve([(0, 0), (0.05, 0.7), (dur * 0.4, 1.0), (dur * 0.8, 0.8), (dur, 0)])
    return voice(dur, f0, fm, amp, seed=rng.randrange(1 << 30), breath=0.3, jitter=0.02)


def yeah(seed, f0base, dur, fscale):
    f0 = Curve([(0, f0base), (dur * 0.3, f0base * 1.45), (dur, f0base * 0.9)], log=True)
    fm = vowel_glide([(0, 'i'), (dur * 0.25, 'e'), (dur * 0.5, 'ae'), (dur, 'a')], fscale)
    amp = Curve([(0, 0), (0.04, 1.0), (dur * 0.7, 0.8), (dur, 0)])
    return voice(dur, f0, fm, amp, seed=seed, breath=0.35, jitter=0.03, rough=0.2)


def clap_cheer():
    rng = random.Random(13)
    x = applause(8.0, 40, (4.5, 6.5), seed=14, swell_in=0.3)
    x = dsp.normalize_peak(x, 0.6)
    # crowd roar underneath
    n = len(x)
    roar = dsp.bp(dsp.white(n, rng), 900, 0.7)
    wob = dsp.smooth_noise(n, rng, 2.0)
    roar = [v * (0.75 + 0.25 * w) for v, w in zip(roar, wob)]
    roar = mul(roar, dsp.envelope(n, [(0, 0), (0.5, 1), (6.5, 1), (8.0, 0)]))
    add_into(x, dsp.normalize_peak(roar, 0.12))
    for k, (t, hi) in enumerate([(0.3, 820), (1.1, 960), (1.9, 700), (2.6, 1050), (3.4, 880),
                                 (4.3, 980), (5.0, 760), (5.9, 900)]):
        w = whoop(100 + k, hi * 0.45, hi, rng.uniform(0.7, 1.1), 1.25)
        add_into(x, dsp.normalize_peak(w, 0.5), n_of(t))
    for k, t in enumerate([0.6, 2.2, 3.9, 5.4]):
        y = yeah(200 + k, rng.uniform(150, 210), rng.uniform(0.45, 0.65), 1.0)
        add_into(x, dsp.normalize_peak(y, 0.4), n_of(t))
    return reverb(x, 35, 50, 80, tail=0.5, wet_db=-4)


# ---------------------------------------------------------------- laughter

def laugh(seed, f0base, syllables, rate, fscale, vowel_name='a', breath_h=0.9, breath_v=0.3,
          fall=0.3, rough=0.15, duty=0.55, jitter=0.03):
    """A run of 'ha' syllables: breathy onset, voiced core, pitch falling over the run."""
    rng = random.Random(seed)
    period = 1.0 / rate
    dur = syllables * period + 0.15
    starts = []
    t = 0.0
    for _ in range(syllables):
        starts.append(t)
        t += period * rng.uniform(0.9, 1.1)
    peaks = [rng.uniform(0.7, 1.0) for _ in starts]
    lens = [period * duty * rng.uniform(0.85, 1.15) for _ in starts]

    def where(t):
        for i in range(len(starts) - 1, -1, -1):
            if t >= starts[i]:
                return i, t - starts[i]
        return 0, -1.0

    def amp(t):
        i, u = where(t)
        L = lens[i]
        if u < 0 or u > L:
            return 0.0
        a = u / L
        return peaks[i] * math.sin(math.pi * a) ** 0.6 * (1.0 - 0.45 * i / syllables)

    def br(t):
        i, u = where(t)
        a = max(0.0, min(1.0, u / (lens[i] * 0.35)))
        return breath_h + (breath_v - breath_h) * a

    def f0(t):
        i, u = where(t)
        g = 1.0 + fall * (1.0 - t / dur) - 0.5 * fall
        return f0base * g * (1.0 + 0.06 * (0.5 - max(0.0, u) / period))

    return voice(dur, f0, const(vowel(vowel_name, fscale)), amp, seed=seed + 1, breath=br,
                 jitter=jitter, rough=rough)


def crowd_laugh():
    rng = random.Random(21)
    out = dsp.zeros(n_of(5.5))
    people = [(110, 1.0, 'a'), (125, 1.0, 'o'), (140, 1.0, 'a'), (170, 1.05, 'e'),
              (210, 1.15, 'a'), (240, 1.18, 'ae'), (260, 1.2, 'a'), (300, 1.22, 'e'),
              (95, 0.95, 'o'), (190, 1.1, 'a'), (280, 1.2, 'ae'), (150, 1.0, 'a')]
    for k, (f0, fs, v) in enumerate(people):
        t = rng.uniform(0.0, 0.6)
        while t < 4.0:
            n = rng.randint(5, 10)
            y = laugh(300 + 10 * k + int(t * 10), f0 * rng.uniform(0.95, 1.1), n,
                      rng.uniform(4.2, 5.6), fs, v)
            add_into(out, dsp.normalize_peak(y, rng.uniform(0.3, 0.6)), n_of(t))
            t += n / 5.0 + rng.uniform(0.3, 0.9)
    out = out[:n_of(5.5)]
    out = mul(out, dsp.envelope(len(out), [(0, 0.6), (0.3, 1.0), (4.0, 1.0), (5.5, 0.0)]))
    return reverb(out, 45, 40, 90, tail=0.6, wet_db=-2)


def gasp(seed, dur, f):
    f0 = Curve([(0, f), (dur, f * 1.3)])
    amp = Curve([(0, 0), (dur * 0.3, 0.6), (dur, 0)])
    return voice(dur, f0, const(vowel('i', 1.6)), amp, seed=seed, breath=0.85, jitter=0.05)


def baby_laugh():
    out = []
    bursts = [(5, 6.5, 480), (4, 7.0, 560), (6, 6.0, 440), (7, 6.8, 520)]
    for k, (n, rate, f0) in enumerate(bursts):
        y = laugh(400 + k, f0, n, rate, 1.55, 'a' if k % 2 == 0 else 'ae', breath_h=0.7,
                  breath_v=0.2, fall=0.25, rough=0.25, duty=0.6, jitter=0.06)
        out.extend(y)
        g = gasp(450 + k, 0.32, 900)
        out.extend(scale(g, 0.35))
        out.extend(silence(0.08))
    return reverb(out, 20, 50, 30, tail=0.3, wet_db=-8)


def snicker():
    out = []
    rng = random.Random(51)
    for k, (n, rate, f0) in enumerate([(4, 7.5, 150), (6, 8.0, 160), (3, 7.0, 145), (8, 8.5, 170)]):
        y = laugh(500 + k, f0, n, rate, 1.05, 'i', breath_h=0.95, breath_v=0.6, fall=0.1,
                  rough=0.1, duty=0.45)
        # sharp nasal hiss on each syllable: emphasise the hiss band
        y = dsp.peak(y, 4200, 1.5, 6.0)
        out.extend(y)
        # snort between runs
        sn = dsp.decay_burst(n_of(0.12), rng, 0.03, attack=0.01)
        sn = dsp.bp(sn, 600, 1.2)
        flutter = dsp.sine(len(sn), 45)
        out.extend(silence(0.05))
        out.extend(scale([v * (0.6 + 0.4 * f) for v, f in zip(sn, flutter)], 2.5))
        out.extend(silence(rng.uniform(0.15, 0.3)))
    return reverb(out, 15, 50, 25, tail=0.2, wet_db=-10)


def zemrick_laugh():
    """A theatrical baritone laugh: 'mwa-ha-ha-ha', climbing, then a long falling HAAA."""
    parts = []
    # opening 'mmm-wa'
    d = 0.55
    f0 = Curve([(0, 105), (d, 120)], log=True)
    fm = vowel_glide([(0, 'm'), (0.3, 'm'), (0.42, 'u'), (d, 'a')], 0.95)
    parts.append(voice(d, f0, fm, Curve([(0, 0), (0.1, 0.6), (0.35, 0.7), (d, 1.0)]), seed=601,
                       breath=0.1, jitter=0.01))
    # climbing ha-ha-ha
    for k in range(7):
        parts.append(laugh(610 + k, 115 * (1.0 + 0.07 * k), 1, 4.2, 0.95, 'a', breath_h=0.6,
                           breath_v=0.12, fall=0.0, rough=0.1, duty=0.8, jitter=0.01))
    # final long falling HAAAA with vibrato
    d = 1.8
    f0 = vibrato(Curve([(0, 190), (0.3, 210), (1.3, 150), (d, 95)], log=True), 5.5, 0.03, 0.25)
    parts.append(voice(d, f0, vowel_glide([(0, 'a'), (1.2, 'a'), (d, 'o')], 0.95),
                       Curve([(0, 0), (0.04, 1.0), (1.2, 0.8), (d, 0)]), seed=630,
                       breath=Curve([(0, 0.6), (0.1, 0.12)]), jitter=0.015, rough=0.1))
    out = []
    for p in parts:
        out.extend(dsp.normalize_peak(p, 0.8))
    return reverb(out, 75, 40, 100, pre=20, tail=1.6, wet_db=-1)


def scream():
    d = 2.8
    f0 = vibrato(Curve([(0, 600), (0.18, 1050), (1.2, 1120), (2.2, 980), (d, 800)], log=True),
                 6.5, 0.035, 0.3)
    fm = vowel_glide([(0, 'ae'), (1.5, 'a'), (d, 'a')], 1.3, 1.4)
    amp = Curve([(0, 0), (0.12, 1.0), (2.0, 0.9), (d, 0)])
    x = voice(d, f0, fm, amp, seed=701, breath=0.22, jitter=0.04, rough=0.35, tilt=3500)
    return reverb(x, 50, 40, 80, tail=1.0, wet_db=-3)


# ---------------------------------------------------------------- animals

def cuckoo():
    hi = 680.0
    lo = hi * 2.0 ** (-3.0 / 12.0)   # falling minor third
    out = []

    def note(f, d):
        f0 = Curve([(0, f * 1.02), (0.04, f), (d, f * 0.97)])
        y = dsp.tone(n_of(d), f0, (1.0, 0.12, 0.04))
        e = dsp.envelope(len(y), [(0, 0), (0.025, 1.0), (d * 0.55, 0.85), (d, 0.0)])
        return mul(y, e)
    for rep in range(5):
        out.extend(note(hi, 0.22))
        out.extend(silence(0.07))
        out.extend(note(lo, 0.36))
        out.extend(silence(0.45 if rep < 4 else 0.2))
    return reverb(out, 60, 60, 100, pre=30, tail=1.2, wet_db=-4)


def caw(seed, d, f):
    f0 = Curve([(0, f * 0.9), (0.05, f), (d, f * 0.82)])
    fm = lambda t: [(1150, 350, 1.0), (1750, 400, 0.8), (2700, 500, 0.45), (3600, 600, 0.2)]
    amp = Curve([(0, 0), (0.03, 1.0), (d * 0.6, 0.8), (d, 0)])
    return voice(d, f0, fm, amp, seed=seed, breath=0.35, jitter=0.06, rough=0.9, tilt=5000)


def flap(rng):
    n = n_of(0.11)
    b = dsp.decay_burst(n, rng, 0.035, attack=0.02)
    return dsp.lp(dsp.bp(b, 380, 0.8), 1200)


def crow():
    rng = random.Random(81)
    out = dsp.zeros(n_of(4.8))
    for k, (t, d, f) in enumerate([(0.5, 0.38, 520), (1.05, 0.34, 540), (1.6, 0.42, 500),
                                   (2.9, 0.36, 530)]):
        add_into(out, dsp.normalize_peak(caw(800 + k, d, f), 0.8), n_of(t))
    t = 0.0
    while t < 4.4:
        f1 = flap(rng)
        add_into(out, dsp.normalize_peak(f1, rng.uniform(0.35, 0.5)), n_of(t))
        t += rng.uniform(0.22, 0.3)
    # passing overhead: swell and a slight dulling as it goes away
    out = mul(out, dsp.envelope(len(out), [(0, 0.25), (1.6, 1.0), (3.0, 0.9), (4.8, 0.1)]))
    return reverb(out, 40, 60, 100, pre=20, tail=0.6, wet_db=-5)


def bark(seed, d=0.2, f=480, fscale=0.95):
    f0 = Curve([(0, f * 0.75), (0.03, f * 1.15), (d, f * 0.6)], log=True)
    fm = vowel_glide([(0, 'a'), (d, 'o')], fscale, 1.6)
    amp = Curve([(0, 0), (0.008, 1.0), (d * 0.45, 0.7), (d, 0)])
    x = voice(d, f0, fm, amp, seed=seed, breath=0.35, jitter=0.05, rough=0.6, tilt=3000)
    return x


def dog():
    out = dsp.zeros(n_of(2.6))
    for k, (t, f) in enumerate([(0.05, 470), (0.38, 500), (1.1, 460), (1.4, 490), (1.72, 480)]):
        add_into(out, dsp.normalize_peak(bark(900 + k, 0.2, f), 0.9), n_of(t))
    return reverb(out, 25, 50, 50, tail=0.4, wet_db=-8)


def howl(seed, d, base):
    f0 = vibrato(Curve([(0, base * 0.55), (0.9, base * 0.98), (d * 0.55, base * 1.03),
                        (d * 0.82, base * 0.9), (d, base * 0.62)], log=True), 5.0, 0.012, 1.0)
    fm = vowel_glide([(0, 'u'), (0.8, 'o'), (d * 0.7, 'o'), (d, 'u')], 1.25)
    amp = Curve([(0, 0), (0.5, 0.9), (d * 0.75, 1.0), (d, 0)])
    return voice(d, f0, fm, amp, seed=seed, breath=0.12, jitter=0.01, tilt=1100)


def wolf():
    out = dsp.zeros(n_of(7.5))
    add_into(out, dsp.normalize_peak(howl(1001, 4.8, 560), 0.8), 0)
    add_into(out, dsp.normalize_peak(howl(1002, 4.2, 690), 0.45), n_of(2.2))
    return reverb(out, 85, 50, 100, pre=40, tail=2.0, wet_db=0)


def cow():
    d = 2.4
    f0 = Curve([(0, 92), (0.45, 138), (1.5, 128), (2.1, 98), (d, 88)], log=True)
    fm = vowel_glide([(0, 'm'), (0.3, 'm'), (0.65, 'o'), (1.6, 'o'), (d, 'u')], 0.78)
    amp = Curve([(0, 0), (0.2, 0.5), (0.6, 1.0), (1.8, 0.9), (d, 0)])
    x = voice(d, f0, fm, amp, seed=1101, breath=0.12, jitter=0.02, rough=0.3, tilt=2500)
    return reverb(x, 30, 60, 60, tail=0.6, wet_db=-7)


def lion():
    out = []
    d = 2.8
    f0 = Curve([(0, 90), (0.5, 165), (1.4, 150), (2.2, 110), (d, 70)], log=True)
    fm = vowel_glide([(0, 'o'), (0.5, 'a'), (1.8, 'a'), (d, 'o')], 0.72, 1.5)
    amp = Curve([(0, 0), (0.4, 1.0), (1.8, 0.9), (d, 0)])
    main = voice(d, f0, fm, amp, seed=1201, breath=0.45, jitter=0.08, rough=1.0, tilt=2200)
    sub = voice(d, lambda t: f0(t) * 0.5, fm, amp, seed=1202, breath=0.3, jitter=0.1, rough=1.0,
                tilt=1500)
    out.extend(a + 0.6 * b for a, b in zip(main, sub))
    out.extend(silence(0.15))
    for k, g in enumerate([0.8, 0.6, 0.45]):
        dd = 0.45
        f0g = Curve([(0, 95), (0.1, 105), (dd, 65)], log=True)
        y = voice(dd, f0g, const(vowel('o', 0.7, 1.5)), Curve([(0, 0), (0.06, 1.0), (dd, 0)]),
                  seed=1210 + k, breath=0.5, jitter=0.1, rough=1.0, tilt=1800)
        out.extend(scale(dsp.normalize_peak(y, 1.0), g * dsp.peak_abs(main)))
        out.extend(silence(0.25))
    out = dsp.lp(out, 3500)
    return reverb(out, 60, 60, 100, pre=20, tail=1.2, wet_db=-3)


def horse():
    d = 1.9
    base = Curve([(0, 650), (0.15, 1250), (0.7, 1050), (1.2, 780), (1.6, 480), (d, 330)], log=True)
    trill = lambda t: 1.0 + 0.11 * math.sin(dsp.TAU * 13.0 * t) if t > 0.2 else 1.0
    f0 = lambda t: base(t) * trill(t)
    fm = vowel_glide([(0, 'i'), (0.6, 'e'), (1.3, 'ae'), (d, 'a')], 1.15, 1.4)
    envc = Curve([(0, 0), (0.08, 1.0), (1.3, 0.85), (d, 0)])
    amp = lambda t: envc(t) * (0.75 + 0.25 * math.sin(dsp.TAU * 13.0 * t))
    x = voice(d, f0, fm, amp, seed=1301, breath=0.3, jitter=0.03, rough=0.4, tilt=3500)
    out = list(dsp.normalize_peak(x, 0.9))
    out.extend(silence(0.2))
    # snort: lip flutter through the nostrils
    rng = random.Random(1302)
    n = n_of(0.5)
    sn = dsp.bp(dsp.white(n, rng), 700, 0.7)
    e = dsp.envelope(n, [(0, 0), (0.03, 1.0), (0.3, 0.6), (0.5, 0)])
    fl = dsp.sine(n, 32)
    sn = [v * a * (0.55 + 0.45 * f) for v, a, f in zip(sn, e, fl)]
    out.extend(dsp.normalize_peak(sn, 0.55))
    return reverb(out, 30, 50, 60, tail=0.4, wet_db=-8)


def fart():
    rng = random.Random(1401)
    d = 1.5
    wob = dsp.smooth_noise(n_of(d), rng, 9.0)
    base = Curve([(0, 85), (0.3, 115), (0.9, 95), (d, 60)], log=True)
    f0 = lambda t: base(t) * (1.0 + 0.18 * wob[min(len(wob) - 1, int(t * SR))])
    env = Curve([(0, 0), (0.03, 1.0), (0.6, 0.9), (0.75, 0.3), (0.8, 0.9), (1.1, 0.7),
                 (1.18, 0.15), (1.22, 0.6), (d, 0)])
    fm = const([(170, 90, 1.0), (380, 160, 0.55), (850, 300, 0.25), (1900, 600, 0.08)])
    x = voice(d, f0, fm, env, seed=1402, breath=0.25, jitter=0.12, rough=0.9, tilt=900)
    x = dsp.normalize_peak(x, 0.9)
    # trailing 'pfft'
    n = n_of(0.25)
    pf = dsp.bp(dsp.decay_burst(n, rng, 0.06, attack=0.01), 1100, 0.8)
    x.extend(dsp.normalize_peak(pf, 0.25))
    return reverb(x, 10, 50, 20, tail=0.2, wet_db=-14)


# ---------------------------------------------------------------- water, phone, whip

def water():
    rng = random.Random(1501)
    d = 8.0
    n = n_of(d)
    bed = dsp.hp(dsp.lp(dsp.white(n, rng), 1400), 150)
    wob = dsp.smooth_noise(n, rng, 3.0)
    bed = [v * (0.7 + 0.3 * w) for v, w in zip(bed, wob)]
    out = dsp.normalize_peak(bed, 0.25)
    t = 0.0
    while t < d - 0.2:
        f0 = math.exp(rng.uniform(math.log(350), math.log(1800)))
        tau = rng.uniform(0.008, 0.03) * (600.0 / f0) ** 0.5
        bl = n_of(min(0.15, tau * 6))
        rise = rng.uniform(0.6, 2.5)
        ph = 0.0
        b = [0.0] * bl
        k = math.exp(-1.0 / (tau * SR))
        g = rng.uniform(0.1, 0.45)
        for i in range(bl):
            ts = i / SR
            ph += dsp.TAU * f0 * (1.0 + rise * ts / (tau * 6)) / SR
            b[i] = g * math.sin(ph)
            g *= k
        add_into(out, b, n_of(t))
        t += rng.expovariate(45.0)
    out = out[:n]
    out = dsp.lp(out, 6000)
    return dsp.fade(out, 0.4, 0.8)


def busy_tone():
    return gated_tone(450.0, 0.35, 0.35, 8)


def whip_crack(rng):
    # swish: noise rising in pitch and level, then the crack
    d = 0.28
    n = n_of(d)
    sw = dsp.sweep_filter(dsp.white(n, rng), 'bp', Curve([(0, 500), (d, 3200)], log=True), 1.2)
    e = [(i / n) ** 2.5 for i in range(n)]
    sw = dsp.normalize_peak(mul(sw, e), 0.35)
    cr = dsp.decay_burst(n_of(0.06), rng, 0.0025, attack=0.0002)
    body = dsp.bp(dsp.decay_burst(n_of(0.08), rng, 0.01, attack=0.0002), 2600, 1.0)
    crack = [a + 1.5 * b for a, b in zip(cr, body[:len(cr)])] + body[len(cr):]
    out = list(sw)
    add_into(out, dsp.normalize_peak(crack, 1.0), n - n_of(0.005))
    return out


def cry(seed, kind):
    if kind == 0:    # "Ah!"
        d = 0.55
        f0 = Curve([(0, 190), (0.06, 330), (d, 210)], log=True)
        fm = const(vowel('a'))
    elif kind == 1:  # "Ow!"
        d = 0.75
        f0 = Curve([(0, 210), (0.08, 350), (d, 180)], log=True)
        fm = vowel_glide([(0, 'a'), (0.3, 'o'), (d, 'u')])
    else:            # long "Aaah!"
        d = 1.15
        f0 = vibrato(Curve([(0, 240), (0.1, 400), (0.8, 330), (d, 200)], log=True), 7.0, 0.04, 0.15)
        fm = vowel_glide([(0, 'a'), (0.9, 'a'), (d, 'o')])
    amp = Curve([(0, 0), (0.03, 1.0), (d * 0.7, 0.8), (d, 0)])
    return voice(d, f0, fm, amp, seed=seed, breath=0.25, jitter=0.03, rough=0.45, tilt=2500)


def whip_man():
    rng = random.Random(1701)
    out = dsp.zeros(n_of(6.8))
    t = 0.1
    for k in range(3):
        w = whip_crack(rng)
        add_into(out, w, n_of(t))
        c = dsp.normalize_peak(cry(1710 + k, k), 0.55)
        add_into(out, c, n_of(t + 0.28 + 0.1))
        t += 2.1
    return reverb(out, 30, 50, 60, tail=0.5, wet_db=-6)


# ---------------------------------------------------------------- speech

def counting():
    x = speak('One, two, three, four, five, six, seven, eight, nine, ten.', 'en-us', speed=150,
              pitch=45, comma=0.28)
    return reverb(x, 15, 50, 30, tail=0.3, wet_db=-12)


def argue():
    x = espeak('我让你抬杠！', 'cmn', speed=170, pitch=38)
    x = dsp.peak(x, 2500, 1.0, 3.0)
    return reverb(x, 20, 50, 40, tail=0.4, wet_db=-10)


def love():
    x = speak('亲爱的，我爱你！不管刮风还是下雨，我都会一直陪着你。一生一世，永不分离！', 'cmn+f3',
              speed=190, pitch=60, comma=0.2, stop=0.4)
    x = reverb(x, 45, 50, 70, tail=0.8, wet_db=-6)
    # soft chord pad underneath: warm sine tones swelling in
    n = len(x) + n_of(0.3)
    pad = dsp.zeros(n)
    for f, g in [(261.63, 1.0), (329.63, 0.7), (392.0, 0.7), (493.88, 0.4), (130.81, 0.6)]:
        add_into(pad, dsp.tone(n, const(f), (1.0, 0.2)), 0, g)
    pad = mul(pad, dsp.envelope(n, [(0, 0), (1.5, 1.0), (n / SR - 1.5, 1.0), (n / SR, 0)]))
    out = dsp.normalize_peak(x, 0.9)
    add_into(out, dsp.normalize_peak(pad, 0.07), 0)
    return out


def baby_plan():
    x = speak('等咱有了孩儿，咱就天天教他说相声，让他将来养活咱俩！', 'cmn', speed=200, pitch=45,
              comma=0.18)
    return reverb(x, 15, 50, 30, tail=0.3, wet_db=-12)


def ring_back(cycles):
    # ringing tone heard by the caller: 450 Hz, one second on, a pause
    return gated_tone(450.0, 1.0, 1.0, cycles, ramp=0.01)


def click(rng):
    return dsp.bp(dsp.decay_burst(n_of(0.03), rng, 0.003), 1500, 0.8)


def phone_insult():
    rng = random.Random(2001)
    out = dsp.normalize_peak(ring_back(1)[:n_of(1.6)], 0.25)
    out.extend(dsp.normalize_peak(click(rng), 0.5))
    out.extend(silence(0.3))
    v = speak('喂？你谁呀？就你这长相，还好意思打电话？回家先照照镜子吧！', 'cmn', speed=230,
              pitch=55, stop=0.25)
    out.extend(dsp.normalize_peak(phone_line(v), 0.9))
    out.extend(silence(0.25))
    out.extend(dsp.normalize_peak(click(rng), 0.5))
    out.extend(silence(0.2))
    out.extend(dsp.normalize_peak(gated_tone(450.0, 0.35, 0.35, 3), 0.25))
    return out


def psych_hotline():
    rng = random.Random(2101)
    out = dsp.normalize_peak(click(rng), 0.4)
    out.extend(silence(0.2))
    v = speak('您好，这里是精神病热线。强迫症请按一，一，一，一，一。多重人格请按二，三，四。'
              '妄想症请不要挂机，我们知道您是谁。', 'cmn+f2', speed=260, pitch=55, comma=0.08)
    out.extend(dsp.normalize_peak(phone_line(v), 0.9))
    out.extend(silence(0.3))
    out.extend(dsp.normalize_peak(gated_tone(1000.0, 0.3, 0.05, 1), 0.3))
    return out


# Button number -> recipe; 0 is the clip on no button. The names, and the order of the clip archive,
# come from the program's clip table (board/effects.inc).
RECIPES = {
    0: water,  # on no button
    1: crowd_laugh,
    2: clap_intense,
    4: scream,
    5: clap_cheer,
    6: clap_light,
    7: zemrick_laugh,
    8: dog,
    9: wolf,
    10: cow,
    11: busy_tone,
    12: psych_hotline,
    13: horse,
    14: lion,
    15: baby_laugh,
    16: love,
    17: whip_man,
    18: crow,
    19: cuckoo,
    20: phone_insult,
    21: argue,
    22: baby_plan,
    23: snicker,
    24: counting,
    25: fart,
}
if set(RECIPES) != {number for number, _, _ in tables.clips()}:
    raise RuntimeError('clips.py: the recipes and board/effects.inc name different buttons')
# file name -> recipe, in the order of the clip archive
CLIPS = [(name + extension, RECIPES[number]) for number, name, extension in tables.clips()]
