"""Figures from rounds: median and spread of a series, its ratio to the baseline measured in the same
rounds, the program's trace read back, and the comparison of two runs of the benchmark."""
import json
import os
import statistics

FILETIME_TO_UNIX = 11644473600.0


def quartiles(values):
    """(first quartile, median, third quartile) of a non-empty list."""
    v = sorted(values)
    if len(v) == 1:
        return v[0], v[0], v[0]
    q = statistics.quantiles(v, n=4, method="inclusive")
    return q[0], q[1], q[2]


class Series:
    """One figure: the program's values, its baseline's values and the ratio taken round by round
    (value / baseline of the same round), so that a load drift that hits both cancels."""

    def __init__(self, name, unit, against):
        self.name, self.unit, self.against = name, unit, against
        self.values, self.baseline, self.ratios = [], [], []

    def add(self, value, baseline):
        if value is None or baseline is None:
            return
        self.values.append(value)
        self.baseline.append(baseline)
        if baseline > 0:
            self.ratios.append(value / baseline)

    def summary(self):
        """{"n", "value": [q1, median, q3], "baseline": [...], "ratio": [...]} or None when empty."""
        if not self.values:
            return None
        return {"n": len(self.values), "value": quartiles(self.values), "baseline": quartiles(self.baseline),
                "ratio": quartiles(self.ratios) if self.ratios else None, "unit": self.unit,
                "against": self.against}


def describe(q, unit, digits=1):
    """"median unit (q1..q3)"."""
    f = "%%.%df" % digits
    return (f + " %s (" + f + ".." + f + ")") % (q[1], unit, q[0], q[2])


def disagreements(previous, current):
    """Figures whose medians differ by more than the spread (interquartile range) of either run:
    [(name, field, previous median, current median, larger spread)]."""
    out = []
    for name, now in current.items():
        before = previous.get(name)
        if not before or not now:
            continue
        for field in ("ratio", "value"):
            a, b = before.get(field), now.get(field)
            if not a or not b:
                continue
            spread = max(a[2] - a[0], b[2] - b[0])
            if abs(a[1] - b[1]) > spread:
                out.append((name, field, a[1], b[1], spread))
    return out


def load(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def save(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "w") as f:
        json.dump(data, f, indent=1, sort_keys=True)


class Stamp:
    __slots__ = ("wall", "counter", "pid", "label")

    def __init__(self, wall, counter, pid, label):
        self.wall, self.counter, self.pid, self.label = wall, counter, pid, label


def read_trace(path):
    """The program's trace lines as Stamps (wall: CLOCK_REALTIME seconds; counter: seconds of
    QueryPerformanceCounter), in file order; torn or foreign lines are skipped."""
    stamps = []
    try:
        with open(path, "rb") as f:
            lines = f.read().decode("ascii", "replace").splitlines()
    except OSError:
        return stamps
    for line in lines:
        parts = line.split(" ", 4)
        if len(parts) != 5:
            continue
        try:
            counter, frequency, filetime, pid = int(parts[0]), int(parts[1]), int(parts[2]), int(parts[3])
        except ValueError:
            continue
        if frequency <= 0:
            continue
        stamps.append(Stamp(filetime / 1e7 - FILETIME_TO_UNIX, counter / frequency, pid, parts[4]))
    return stamps


def stages(stamps, begin, end, labels):
    """Seconds from `begin` to the first stamp of each label in [begin, end), measured on the
    counter from the first stamp's wall time: {label: seconds}. Stamps of one process only."""
    inside = [s for s in stamps if begin <= s.wall < end]
    if not inside:
        return {}
    first = inside[0]
    out = {}
    for s in inside:
        if s.label in labels and s.label not in out and s.pid == first.pid:
            out[s.label] = first.wall - begin + (s.counter - first.counter)
    return out
