#!/usr/bin/env python3
"""Effect board and first-start figures, measured from outside the program under Wine:

- click latency: posted BM_CLICK to the first non-silent sample on the sink, median of N, for a short
  clip (放屁) and for the largest clip (精神病热线);
- rapid fire: 30 clicks in 3 seconds across different buttons; how many 100 ms pieces of the sink's
  sound are best matched by the clicked button's clip, and the process's handles, threads, working
  set and peak working set before and after;
- start-up: launch to visible main window on a clean profile (first start, which deploys and unpacks)
  against a later start of the same profile; and `unzip -q` of the same archive natively.

Needs the test environment up (tests/env.sh: env_up) and a Windows build:

    python3 bench/board_latency.py --build BUILD/x86_64 [--runs 20] [--starts 5]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

SHORT, LONG = 25, 12


def unix_pid(m):
    import marabel
    exe = marabel.win_path(m.exe).encode()
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                if f.read().split(b"\0")[0] == exe:
                    return entry
        except OSError:
            continue
    return None


def proc_figures(m):
    info = m.process()
    pid = unix_pid(m)
    threads = len(os.listdir("/proc/%s/task" % pid)) if pid else None
    return {"handles": info["handles"], "threads": threads, "working_set": info["working_set"],
            "peak_working_set": info["peak_working_set"]}


def click_latency(m, tb, n, runs):
    lat = []
    for _ in range(runs):
        m.click("按钮_停止播放")
        time.sleep(0.3)
        with tb.Take() as take:
            take.wait(0.3)
            before = take.now()
            m.click("按钮_音效%d" % n)
            after = take.now()
            take.wait(0.8)
        onset = tb.first_sound_after(take.result, before - 0.05)
        if onset is not None:
            lat.append(onset - (before + after) / 2)
    return lat


def rapid_fire(m, tb, marabel):
    buttons = sorted(marabel.EFFECT_CAPTIONS)
    order = [buttons[(i * 7) % len(buttons)] for i in range(30)]
    m.click("按钮_停止播放")
    time.sleep(0.5)
    before = proc_figures(m)
    marks = []
    with tb.Take() as take:
        take.wait(0.3)
        start = time.monotonic()
        for i, n in enumerate(order):
            while time.monotonic() < start + i * 0.1:
                take.now()
                time.sleep(0.002)
            marks.append(take.now())
            m.click("按钮_音效%d" % n)
        take.wait(1.0)
    m.click("按钮_停止播放")
    time.sleep(1.0)
    after = proc_figures(m)
    rec = take.result
    # Each 100 ms piece after a click (shifted by the median latency) against every clip's start.
    starts = {}
    for n in buttons:
        clip = tb.decoded(n)
        c0 = clip.first_sound(tb.THRESHOLD)
        starts[n] = tb.energies(clip, c0, 16, 0.005)
    onsets = [tb.first_sound_after(rec, t - 0.05) for t in marks]
    lat = statistics.median(o - t for o, t in zip(onsets, marks) if o is not None)
    honoured = 0
    for i, (t, n) in enumerate(zip(marks, order)):
        heard = tb.energies(rec, t + lat, 16, 0.005)
        best = max(buttons, key=lambda b: tb.correlation(heard, starts[b]))
        honoured += best == n
    return honoured, len(order), before, after


def start_time(marabel, m):
    t0 = time.monotonic()
    m.start()
    return time.monotonic() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--starts", type=int, default=5)
    args = ap.parse_args()
    os.environ["MARABEL_E2E_BUILD"] = os.path.abspath(args.build)
    import marabel
    import test_board as tb

    m = marabel.Marabel(name="board-bench")
    try:
        m.start()
        for n in (SHORT, LONG):
            lat = click_latency(m, tb, n, args.runs)
            print("click latency %s: median %.1f ms, min %.1f, max %.1f (%d of %d runs heard)" % (
                marabel.EFFECT_CAPTIONS[n], 1000 * statistics.median(lat), 1000 * min(lat), 1000 * max(lat),
                len(lat), args.runs), flush=True)
        honoured, total, before, after = rapid_fire(m, tb, marabel)
        # Matching 80 ms against every clip start is weak (clip starts are short clicks and lead-ins).
        print("rapid fire: %d of %d 100 ms pieces best matched by the clicked clip (a weak identification)" % (honoured, total))
        print("  before: %s" % before)
        print("  after:  %s" % after, flush=True)
        m.stop()
    finally:
        m.kill()

    first, later = [], []
    for i in range(args.starts):
        r = marabel.Marabel(name="board-bench-start%d" % i)
        try:
            first.append(start_time(marabel, r))
            r.stop()
            later.append(start_time(marabel, r))
            r.stop()
        finally:
            r.kill()
    print("start to visible window: first start median %.0f ms (%s), later start median %.0f ms (%s)" % (
        1000 * statistics.median(first), " ".join("%.0f" % (1000 * x) for x in first),
        1000 * statistics.median(later), " ".join("%.0f" % (1000 * x) for x in later)))

    archive = os.path.join(args.build, "payload", "clips.zip")
    times = []
    for _ in range(5):
        d = tempfile.mkdtemp(prefix="board-unzip-")
        t0 = time.monotonic()
        subprocess.run(["unzip", "-q", archive, "-d", d], check=False)
        times.append(time.monotonic() - t0)
        shutil.rmtree(d)
    print("native unzip -q of the archive: median %.1f ms" % (1000 * statistics.median(times)))
    marabel.close_driver()


if __name__ == "__main__":
    main()
