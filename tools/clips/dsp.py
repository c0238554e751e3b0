"""Small signal-processing kit for the built-in clips (Python 3 standard library only).

Signals are plain lists of floats at SR samples per second, nominal range -1..1.
Everything here is deterministic: noise comes from random.Random with explicit seeds.
"""
import array
import math
import random
import wave

SR = 44100
TAU = 2.0 * math.pi


def n_of(seconds):
    return int(round(seconds * SR))


def zeros(n):
    return [0.0] * n


def db(x):
    return 20.0 * math.log10(x) if x > 0 else -200.0


def undb(d):
    return 10.0 ** (d / 20.0)


# ---------------------------------------------------------------- wav i/o

def read_wav(path):
    """Mono 16-bit wav -> (list of floats, rate)."""
    with wave.open(path, 'rb') as w:
        ch, width, rate, frames = w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()
        raw = w.readframes(frames)
    if width != 2:
        raise ValueError('expected 16-bit audio in %s' % path)
    a = array.array('h')
    a.frombytes(raw)
    if ch > 1:
        a = a[::ch]
    return [v / 32768.0 for v in a], rate


def write_wav(path, x):
    a = array.array('h', (max(-32768, min(32767, int(round(v * 32767.0)))) for v in x))
    with wave.open(path, 'wb') as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(SR)
        w.writeframes(a.tobytes())


# ---------------------------------------------------------------- curves

class Curve:
    """Piecewise-linear function of time given as [(t, value), ...]; constant outside."""

    def __init__(self, points, log=False):
        self.t = [p[0] for p in points]
        self.log = log
        self.v = [math.log(p[1]) if log else p[1] for p in points]

    def __call__(self, t):
        ts, vs = self.t, self.v
        if t <= ts[0]:
            r = vs[0]
        elif t >= ts[-1]:
            r = vs[-1]
        else:
            i = 1
            while ts[i] < t:
                i += 1
            a = (t - ts[i - 1]) / (ts[i] - ts[i - 1])
            r = vs[i - 1] + a * (vs[i] - vs[i - 1])
        return math.exp(r) if self.log else r

    def sample(self, n, t0=0.0):
        return [self(t0 + i / SR) for i in range(n)]


def const(v):
    return lambda t: v


# ---------------------------------------------------------------- filters

def coefs(kind, f, q=0.7071, gain_db=0.0):
    """RBJ cookbook biquad, returned normalised as (b0, b1, b2, a1, a2)."""
    f = min(max(f, 5.0), SR * 0.49)
    w0 = TAU * f / SR
    c, s = math.cos(w0), math.sin(w0)
    al = s / (2.0 * q)
    A = 10.0 ** (gain_db / 40.0)
    if kind == 'lp':
        b0, b1, b2 = (1 - c) / 2, 1 - c, (1 - c) / 2
        a0, a1, a2 = 1 + al, -2 * c, 1 - al
    elif kind == 'hp':
        b0, b1, b2 = (1 + c) / 2, -(1 + c), (1 + c) / 2
        a0, a1, a2 = 1 + al, -2 * c, 1 - al
    elif kind == 'bp':  # constant 0 dB peak gain
        b0, b1, b2 = al, 0.0, -al
        a0, a1, a2 = 1 + al, -2 * c, 1 - al
    elif kind == 'peak':
        b0, b1, b2 = 1 + al * A, -2 * c, 1 - al * A
        a0, a1, a2 = 1 + al / A, -2 * c, 1 - al / A
    elif kind == 'hshelf':
        sa = 2 * math.sqrt(A) * al
        b0 = A * ((A + 1) + (A - 1) * c + sa)
        b1 = -2 * A * ((A - 1) + (A + 1) * c)
        b2 = A * ((A + 1) + (A - 1) * c - sa)
        a0 = (A + 1) - (A - 1) * c + sa
        a1 = 2 * ((A - 1) - (A + 1) * c)
        a2 = (A + 1) - (A - 1) * c - sa
    else:
        raise ValueError(kind)
    return (b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0)


def biquad(x, co):
    b0, b1, b2, a1, a2 = co
    x1 = x2 = y1 = y2 = 0.0
    out = [0.0] * len(x)
    for i, v in enumerate(x):
        y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1, y2, y1 = x1, v, y1, y
        out[i] = y
    return out


def lp(x, f, q=0.7071):
    return biquad(x, coefs('lp', f, q))


def hp(x, f, q=0.7071):
    return biquad(x, coefs('hp', f, q))


def bp(x, f, q):
    return biquad(x, coefs('bp', f, q))


def peak(x, f, q, g):
    return biquad(x, coefs('peak', f, q, g))


def sweep_filter(x, kind, fcurve, q, step=32):
    """Biquad whose centre frequency follows fcurve(t) (coefficients refreshed every `step` samples)."""
    out = [0.0] * len(x)
    x1 = x2 = y1 = y2 = 0.0
    for s0 in range(0, len(x), step):
        b0, b1, b2, a1, a2 = coefs(kind, fcurve(s0 / SR), q)
        for i in range(s0, min(s0 + step, len(x))):
            v = x[i]
            y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
            x2, x1, y2, y1 = x1, v, y1, y
            out[i] = y
    return out


def onepole(x, f):
    a = math.exp(-TAU * f / SR)
    y = 0.0
    out = [0.0] * len(x)
    for i, v in enumerate(x):
        y = (1 - a) * v + a * y
        out[i] = y
    return out


# ---------------------------------------------------------------- sources

def white(n, rng):
    r = rng.random
    return [2.0 * r() - 1.0 for _ in range(n)]


def smooth_noise(n, rng, rate):
    """Band-limited random wobble around 0 (roughly -1..1), changing about `rate` times a second."""
    step = max(1, int(SR / rate))
    pts = [2.0 * rng.random() - 1.0 for _ in range(n // step + 3)]
    out = [0.0] * n
    for i in range(n):
        k, fr = divmod(i, step)
        a = fr / step
        a = a * a * (3 - 2 * a)
        out[i] = pts[k] + a * (pts[k + 1] - pts[k])
    return out


def sine(n, f, phase=0.0):
    w = TAU * f / SR
    return [math.sin(phase + w * i) for i in range(n)]


def tone(n, fcurve, harmonics=(1.0,), t0=0.0):
    """Additive tone with instantaneous frequency fcurve(t); harmonics above Nyquist are skipped."""
    out = [0.0] * n
    ph = 0.0
    ny = SR * 0.45
    for i in range(n):
        f = fcurve(t0 + i / SR)
        ph += TAU * f / SR
        if ph > 1e6:
            ph -= TAU * int(ph / TAU)
        s = 0.0
        k = 1
        for a in harmonics:
            if f * k < ny:
                s += a * math.sin(k * ph)
            k += 1
        out[i] = s
    return out


def envelope(n, points):
    """Linear envelope from [(t, level), ...]."""
    return Curve(points).sample(n)


def mul(x, e):
    return [a * b for a, b in zip(x, e)]


def scale(x, g):
    return [a * g for a in x]


def add_into(dst, src, at=0, gain=1.0):
    """Mix src into dst starting at sample `at`, growing dst if needed."""
    end = at + len(src)
    if end > len(dst):
        dst.extend([0.0] * (end - len(dst)))
    for i, v in enumerate(src):
        dst[at + i] += gain * v
    return dst


def peak_abs(x):
    return max((abs(v) for v in x), default=0.0)


def normalize_peak(x, target=1.0):
    p = peak_abs(x)
    return scale(x, target / p) if p > 0 else x


def fade(x, fin=0.005, fout=0.02):
    n = len(x)
    a, b = n_of(fin), n_of(fout)
    y = list(x)
    for i in range(min(a, n)):
        y[i] *= i / a
    for i in range(min(b, n)):
        y[n - 1 - i] *= i / b
    return y


def decay_burst(n, rng, tau, attack=0.0005):
    """Noise burst with a quick attack and exponential decay of time constant tau."""
    na = max(1, n_of(attack))
    r = rng.random
    k = math.exp(-1.0 / (tau * SR))
    out = [0.0] * n
    g = 1.0
    for i in range(n):
        env = (i / na) if i < na else g
        if i >= na:
            g *= k
        out[i] = env * (2.0 * r() - 1.0)
    return out


# ---------------------------------------------------------------- voice

def voice(dur, f0, formants, amp, seed, breath=0.15, jitter=0.01, rough=0.0,
          tilt=1800.0, step=32, t0=0.0):
    """Source-filter voice.

    f0(t): pitch in Hz; formants(t): list of (freq, bandwidth, gain) for a parallel
    bank of band-pass resonators; amp(t): amplitude; breath: aspiration noise mixed
    into the source; jitter: random pitch wobble (fraction); rough: random amplitude
    flutter at about 70 Hz (growl); tilt: corner of the source's spectral tilt.
    """
    rng = random.Random(seed)
    n = n_of(dur)
    jit = smooth_noise(n, rng, 25.0)
    flut = smooth_noise(n, rng, 70.0) if rough else None
    r = rng.random
    # glottal source: polyBLEP sawtooth, tilted by a one-pole low-pass, plus breath
    src = [0.0] * n
    ph = 0.0
    tl = math.exp(-TAU * tilt / SR)
    yl = 0.0
    for i in range(n):
        t = t0 + i / SR
        f = f0(t) * (1.0 + jitter * jit[i])
        dt = f / SR
        ph += dt
        if ph >= 1.0:
            ph -= 1.0
        s = 2.0 * ph - 1.0
        if ph < dt:
            u = ph / dt
            s -= u + u - u * u - 1.0
        elif ph > 1.0 - dt:
            u = (ph - 1.0) / dt
            s -= u * u + u + u + 1.0
        yl = (1 - tl) * s + tl * yl
        a = amp(t)
        b = breath(t) if callable(breath) else breath
        if flut is not None:
            a *= 1.0 + rough * flut[i]
        src[i] = a * ((1.0 - b) * yl * 3.0 + b * (2.0 * r() - 1.0))
    # parallel formant bank with time-varying centre frequencies
    fm0 = formants(t0)
    k = len(fm0)
    st = [[0.0, 0.0, 0.0, 0.0] for _ in range(k)]
    out = [0.0] * n
    for s0 in range(0, n, step):
        fm = formants(t0 + s0 / SR)
        cs = []
        for (F, BW, G) in fm:
            cs.append((coefs('bp', F, max(0.5, F / BW)), G))
        for j in range(k):
            (b0, b1, b2, a1, a2), G = cs[j]
            x1, x2, y1, y2 = st[j]
            for i in range(s0, min(s0 + step, n)):
                v = src[i]
                y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
                x2, x1, y2, y1 = x1, v, y1, y
                out[i] += G * y
            st[j] = [x1, x2, y1, y2]
    return out


# vowel formants (F, bandwidth, gain) for an adult male voice; scale F for others
VOWELS = {
    'a': [(750, 90, 1.0), (1200, 110, 0.6), (2550, 160, 0.25), (3500, 250, 0.12)],
    'o': [(500, 80, 1.0), (850, 100, 0.5), (2500, 160, 0.15), (3400, 250, 0.08)],
    'u': [(330, 70, 1.0), (750, 100, 0.3), (2400, 160, 0.08), (3300, 250, 0.05)],
    'e': [(520, 80, 1.0), (1850, 120, 0.5), (2550, 160, 0.3), (3500, 250, 0.12)],
    'i': [(290, 60, 1.0), (2250, 120, 0.45), (3000, 160, 0.35), (3700, 250, 0.15)],
    'ae': [(700, 90, 1.0), (1700, 120, 0.55), (2600, 160, 0.3), (3600, 250, 0.12)],
    'm': [(260, 60, 1.0), (1100, 200, 0.05), (2300, 250, 0.03), (3300, 300, 0.02)],
}


def vowel(name, fscale=1.0, bwscale=1.0):
    return [(F * fscale, BW * bwscale * fscale, G) for (F, BW, G) in VOWELS[name]]


def vowel_glide(seq, fscale=1.0, bwscale=1.0):
    """seq: [(t, vowel name), ...] -> formants(t) interpolating between vowels."""
    tabs = [(t, vowel(v, fscale, bwscale)) for t, v in seq]

    def fm(t):
        if t <= tabs[0][0]:
            return tabs[0][1]
        for (ta, va), (tb, vb) in zip(tabs, tabs[1:]):
            if t <= tb:
                a = (t - ta) / (tb - ta) if tb > ta else 1.0
                return [(Fa + a * (Fb - Fa), Ba + a * (Bb - Ba), Ga + a * (Gb - Ga))
                        for (Fa, Ba, Ga), (Fb, Bb, Gb) in zip(va, vb)]
        return tabs[-1][1]
    return fm


# ---------------------------------------------------------------- loudness (ITU-R BS.1770 / EBU R128)

def k_weight(x):
    # pre-filter (high shelf) and RLB high-pass of BS.1770, designed for any sample rate
    f0, G, Q = 1681.974450955533, 3.999843853973347, 0.7071752369554196
    K = math.tan(math.pi * f0 / SR)
    Vh = 10.0 ** (G / 20.0)
    Vb = Vh ** 0.4996667741545416
    a0 = 1.0 + K / Q + K * K
    shelf = ((Vh + Vb * K / Q + K * K) / a0, 2.0 * (K * K - Vh) / a0,
             (Vh - Vb * K / Q + K * K) / a0, 2.0 * (K * K - 1.0) / a0, (1.0 - K / Q + K * K) / a0)
    f0, Q = 38.13547087602444, 0.5003270373238773
    K = math.tan(math.pi * f0 / SR)
    a0 = 1.0 + K / Q + K * K
    rlb = (1.0, -2.0, 1.0, 2.0 * (K * K - 1.0) / a0, (1.0 - K / Q + K * K) / a0)
    return biquad(biquad(x, shelf), rlb)


def loudness(x):
    """Integrated loudness in LUFS of a mono signal (gated, 400 ms blocks, 75 % overlap)."""
    y = k_weight(x)
    n = len(y)
    blk, hop = n_of(0.4), n_of(0.1)
    cum = [0.0]
    acc = 0.0
    for v in y:
        acc += v * v
        cum.append(acc)
    zs = []
    s = 0
    while s + blk <= n:
        zs.append((cum[s + blk] - cum[s]) / blk)
        s += hop
    if not zs:
        zs = [cum[n] / max(1, n)]
    lk = lambda z: -0.691 + 10.0 * math.log10(z) if z > 0 else -200.0
    g1 = [z for z in zs if lk(z) > -70.0]
    if not g1:
        return -200.0
    rel = lk(sum(g1) / len(g1)) - 10.0
    g2 = [z for z in g1 if lk(z) > rel]
    return lk(sum(g2) / len(g2))


# ---------------------------------------------------------------- limiter

def limit(x, ceiling, look=0.003, release=0.08):
    """Look-ahead peak limiter: no output sample exceeds `ceiling`."""
    n = len(x)
    L = max(1, n_of(look))
    need = [min(1.0, ceiling / abs(v)) if abs(v) > ceiling else 1.0 for v in x]
    # running minimum over [i - L, i + L]
    from collections import deque
    mins = [1.0] * n
    dq = deque()
    for j in range(n + L):
        if j < n:
            while dq and need[dq[-1]] >= need[j]:
                dq.pop()
            dq.append(j)
        i = j - L
        if i >= 0:
            while dq[0] < i - L:
                dq.popleft()
            mins[i] = need[dq[0]]
    # release: gain rises slowly, falls instantly
    k = math.exp(-1.0 / (release * SR))
    g = 1.0
    env = [0.0] * n
    for i in range(n):
        m = mins[i]
        g = m if m < g else m + (g - m) * k
        env[i] = g
    # smooth with a moving average of L+1 samples (never exceeds the window minimum's need)
    out = [0.0] * n
    acc = 0.0
    w = L + 1
    for i in range(n):
        acc += env[i]
        if i >= w:
            acc -= env[i - w]
        cnt = min(i + 1, w)
        out[i] = x[i] * min(env[i], acc / cnt) if i >= L else x[i] * mins[i]
    return out


def master(x, target_lufs, ceiling_db):
    """Gain to the target loudness with a peak ceiling; returns (signal, loudness)."""
    ceil = undb(ceiling_db)
    L = loudness(x)
    g = undb(target_lufs - L)
    y = x
    for _ in range(24):
        y = limit(scale(x, g), ceil)
        L = loudness(y)
        if abs(L - target_lufs) < 0.05:
            break
        g *= undb(target_lufs - L)
    return y, L
