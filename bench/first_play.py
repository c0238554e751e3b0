#!/usr/bin/env python3
"""The first play after a start against the later plays of the same run, measured from outside under
Wine: click on an effect button to the clip's first sound on the default output's monitor, for N starts
(fresh profile each), each with one first click and several later ones. Prints medians, the ratio and
the trace's breakdown (click received, stream created, volume set, first buffer written by bass.dll);
never asserts. Needs the environment of tests/env.sh up:

    python3 bench/first_play.py --build BUILD/x86_64 [--starts 10] [--later 5] [--settle 1.0] [--search 250]

The sound of a click is placed where the clip's first 400 ms match the recording best, searched for up to
--search ms after the request (the i686 build under qemu-i386 needs seconds).
"""
import argparse
import os
import statistics
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

import stats
from support.clock import MonitorClock, wall

SINK = "sinkA"  # the default output, which a fresh profile opens
BUTTON = "按钮_音效2"
STAGES = ["click: received", "play: stream created", "play: volume set", "audio: first buffer written"]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True)
    ap.add_argument("--starts", type=int, default=10)
    ap.add_argument("--later", type=int, default=5, help="later clicks per start")
    ap.add_argument("--settle", type=float, default=1.0, help="seconds between the window showing and the first click")
    ap.add_argument("--search", type=int, default=250, help="ms after a click within which its sound is looked for")
    ap.add_argument("--cold", action="store_true", help="end this prefix's Wine (wineserver -k) before every start")
    args = ap.parse_args()
    os.environ["MARABEL_E2E_BUILD"] = os.path.abspath(args.build)
    from support import marabel
    import figures

    clip, _ = figures.Bench.clip_envelope(None)
    first, later, per_start = [], [], []
    staged = {"first": {}, "later": {}}
    for i in range(args.starts):
        if args.cold:
            marabel.close_driver()
            subprocess.run([os.environ["WINESERVER"], "-k"], check=False)
            subprocess.run([os.environ["WINESERVER"], "-w"], check=False)
        m = marabel.Marabel(name="bench-first-play%d" % i)
        trace = os.path.join(m.temp, "first-play.trace")
        m.env["MARABEL_TRACE"] = marabel.win_path(trace)
        presses = []
        try:
            with MonitorClock(SINK) as clock:
                m.start()
                time.sleep(args.settle)
                button = m.named(BUTTON)["hwnd"]
                for k in range(1 + args.later):
                    if k:
                        m.click("按钮_停止播放")
                        time.sleep(0.35)
                    t = wall()
                    m.click(button)
                    presses.append(t)
                    time.sleep(0.6 + args.search / 1000)
                time.sleep(0.2)
            m.stop()
        finally:
            m.kill()
        stamps = stats.read_trace(trace)
        heard = []
        for k, t in enumerate(presses):
            nxt = presses[k + 1] if k + 1 < len(presses) else t + 1.0
            figures.SEARCH_MS = min(args.search, int((nxt - t) * 1000) - figures.ALIGN_MS)
            s = figures.clip_start(clock, clip, t, nxt)
            heard.append(None if s is None else (s - t) * 1000)
            kind = "first" if k == 0 else "later"
            for label, at in stats.stages(stamps, t, nxt, set(STAGES)).items():
                staged[kind].setdefault(label, []).append(at * 1000)
        if heard[0] is not None:
            first.append(heard[0])
        rest = [h for h in heard[1:] if h is not None]
        later.extend(rest)
        per_start.append((heard[0], statistics.median(rest) if rest else None))
        print("start %d: first %s ms, later median %s ms" % (
            i + 1, "%.1f" % heard[0] if heard[0] is not None else "not heard",
            "%.1f" % per_start[-1][1] if rest else "not heard"), flush=True)
    marabel.close_driver()
    if not first or not later:
        raise SystemExit("no sound was found at the sink")
    mf, ml = statistics.median(first), statistics.median(later)
    print("\nclick to sound, first play after start: median %.1f ms over %d starts (min %.1f, max %.1f)" % (
        mf, len(first), min(first), max(first)))
    print("click to sound, later plays:             median %.1f ms over %d plays (min %.1f, max %.1f)" % (
        ml, len(later), min(later), max(later)))
    print("ratio first / later %.2f (goal <= 1.2)" % (mf / ml))
    print("\nmedian time from the click request to each stage (ms):")
    print("  %-30s %8s %8s" % ("", "first", "later"))
    for label in STAGES + ["sound at the sink"]:
        row = []
        for kind, values in (("first", first), ("later", later)):
            v = values if label == "sound at the sink" else staged[kind].get(label, [])
            row.append("%8.1f" % statistics.median(v) if v else "%8s" % "-")
        print("  %-30s %s" % (label, " ".join(row)))


if __name__ == "__main__":
    main()
