#!/usr/bin/env python3
"""Latency of a hotkey press against a click: from SendInput of a bound combination (or a posted
BM_CLICK) to the first non-silent sample on the output sink, median of 20 each.

Needs the test environment up (tests/env.sh: env_up) and a Windows build:

    python3 bench/hotkey_latency.py --build BUILD/x86_64 [--runs 20]

Both paths play the same clip (effect button 2), so the clip's own lead-in counts equally in both.
"""
import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

SINK = "Test Sink A"
RATE = 48000
THRESHOLD = 200


class Clock:
    """Maps monotonic time to sample positions of a running recording by watching its file grow."""

    def __init__(self, path):
        self.path = path
        self.offset = None

    def sample(self):
        # The file lags the capture by parec's buffering; the largest offset seen is the least lagged.
        t = time.monotonic()
        frames = os.path.getsize(self.path) // 4
        offset = frames - t * RATE
        self.offset = offset if self.offset is None else max(self.offset, offset)

    def frame_at(self, t):
        return int(t * RATE + self.offset)


def first_sound_after(samples, frame):
    for i in range(frame * 2, len(samples)):
        if samples[i] > THRESHOLD or samples[i] < -THRESHOLD:
            return i // 2
    return None


def recorders():
    """Recorders of the sink."""
    import marabel
    return marabel.Recorders([SINK])


def measure(m, recorders, trigger, runs):
    recorder = recorders.recorders[SINK]
    clock = Clock(recorder.path)
    marks = []
    for _ in range(runs):
        m.click("按钮_停止播放")
        for _ in range(10):
            clock.sample()
            time.sleep(0.04)
        before = time.monotonic()
        trigger()
        after = time.monotonic()
        marks.append((before + after) / 2)
        clock.sample()
        time.sleep(0.5)
    clock.sample()
    return clock, marks


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=20)
    args = parser.parse_args()
    os.environ["MARABEL_E2E_BUILD"] = os.path.abspath(args.build)
    import marabel

    m = marabel.Marabel(settings={"hotkey": {"btn2": "65,3"}}, name="hotkey-bench")
    results = {}
    try:
        m.start()
        time.sleep(1.0)
        button = m.named("按钮_音效2")["hwnd"]
        trips = []
        for _ in range(args.runs):
            before = time.monotonic()
            m.call("sleep", 0)
            trips.append((time.monotonic() - before) * 1000.0)
        print("driver round trip: median %.1f ms (marks sit in the middle of it)" % statistics.median(trips))
        for name, trigger in (("hotkey (SendInput ctrl+shift+a)", lambda: m.keys("ctrl+shift+a")),
                              ("click (posted BM_CLICK)", lambda: m.click(button))):
            with recorders() as rec:
                clock, marks = measure(m, rec, trigger, args.runs)
            samples = rec.result[SINK].samples
            delays = []
            for t in marks:
                start = clock.frame_at(t)
                hit = first_sound_after(samples, start)
                if hit is not None and hit - start < RATE // 2:
                    delays.append((hit - start) * 1000.0 / RATE)
            results[name] = delays
        m.stop()
    finally:
        m.kill()
        marabel.close_driver()

    for name, delays in results.items():
        if len(delays) < args.runs:
            print("%s: only %d of %d presses reached the sink" % (name, len(delays), args.runs))
        if delays:
            print("%-34s median %6.1f ms  min %6.1f  max %6.1f  (n=%d)"
                  % (name, statistics.median(delays), min(delays), max(delays), len(delays)))
    return 0 if all(len(d) == args.runs for d in results.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
