#!/usr/bin/env python3
"""Figures of bass.dll's microphone pass-through and monitor output under Wine (prints, never asserts):

1. Microphone to main output latency: a click every 0.3 s is fed into the test microphone
   (tests/support/mic.py) and found again at Test Sink B; both sinks' monitors are recorded on the recording
   clock (tests/support/clock.py), so a click's arrival minus its time in the microphone is the latency.
   bass.dll (bench/passthrough_bench.cpp) against a bare WASAPI capture-to-render program on the same
   devices (bench/wasapi_passthrough.cpp), in interleaved rounds. Goal: <= 1.2 x bare + 2 ms.
2. CPU time while the pass-through runs with nothing playing, bass.dll against the bare program, in
   interleaved rounds. Goal: <= the bare program's. Beside it, the same for the programs' own threads alone,
   without those of Wine's audio layer, which both programs start and which take most of the time.
3. Offset between the main output and the monitor for one click: the two outputs are Test Sink C's left and
   right channel (two sinks remapped onto it), so one recording holds both on one clock. Goal: <= 5 ms.

Needs the environment of tests/env.sh up; bench/run.sh brings it up and runs this.

    python3 bench/passthrough.py --build BUILD/x86_64 [--rounds 8] [--seconds 5] [--clicks 20]
"""
import argparse
import glob
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from support.clock import MonitorClock, wall, RATE  # noqa: E402
from support import mic as microphone  # noqa: E402
from audio_latency import cpu_seconds, prepare_build  # noqa: E402
from stats import Series, describe  # noqa: E402

THRESHOLD = 8000                 # the clicks are at 0.8 (26214)
PERIOD = 0.3                     # seconds between clicks
MAIN, MAIN_NAME = "sinkB", "Test Sink B"
PAIR = [("pairMain", "Test_Pair_Main", "front-left"), ("pairMonitor", "Test_Pair_Monitor", "front-right")]


def pactl(*args):
    out = subprocess.run(["pactl", *args], capture_output=True, text=True, env=dict(os.environ, LC_ALL="C"), timeout=20)
    if out.returncode:
        raise SystemExit("pactl %s failed: %s" % (" ".join(args), out.stderr.strip()))
    return out.stdout.strip()


class ProgramFailed(Exception):
    pass


class Program:
    """A benchmark program under Wine, started and read line by line; ends when its stdin is closed."""

    def __init__(self, build, exe, *args):
        path = os.path.join(build, "bench", exe)
        self.name = exe
        self.proc = subprocess.Popen([os.environ["WINE"], path] + list(args), cwd=os.path.dirname(path),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     env=dict(os.environ, WINEDLLPATH="", WINEPATH=""))

    def until(self, line, on_line=None):
        for got in self.proc.stdout:
            got = got.strip()
            if on_line:
                on_line(got)
            if got == line:
                return
        raise ProgramFailed("%s ended before printing %r (exit code %s)" % (self.name, line, self.proc.wait()))

    def close(self):
        self.proc.stdin.close()
        for _ in self.proc.stdout:
            pass
        code = self.proc.wait()
        if code:
            raise ProgramFailed("%s failed (exit code %s)" % (self.name, code))


def programs(build):
    """The two pass-through programs with their arguments (main output, microphone)."""
    return [("bass.dll", "passthrough_bench.exe", [MAIN_NAME, microphone.ENDPOINT]),
            ("bare WASAPI", "wasapi_passthrough.exe", [microphone.ENDPOINT, MAIN_NAME])]


def latencies(clicks_in, clicks_out, t0, t1):
    """Seconds from each click in the microphone within [t0, t1) to its arrival at the main output."""
    out, t = [], t0
    while True:
        c = clicks_in.first_sound_after(t, THRESHOLD, before=t1)
        if c is None:
            return out
        arrival = clicks_out.first_sound_after(c - 0.005, THRESHOLD, before=c + PERIOD - 0.03)
        if arrival is not None:
            out.append(arrival - c)
        t = c + PERIOD / 2


def latency_rounds(build, rounds, span):
    series = Series("microphone to main output", "ms", "bare WASAPI")
    missing = {}
    with MonitorClock(microphone.SINK) as clicks_in, MonitorClock(MAIN) as clicks_out:
        for r in range(rounds):
            found = {}
            order = programs(build) if r % 2 == 0 else programs(build)[::-1]
            for label, exe, args in order:
                mode = "mic" if exe == "passthrough_bench.exe" else "run"
                p = Program(build, exe, mode, *args)
                p.until("ready")
                time.sleep(0.6)   # the first clicks after the streams start
                t0 = wall()
                time.sleep(span)
                t1 = wall()
                p.close()
                lat = latencies(clicks_in, clicks_out, t0, t1)
                expected = int(span / PERIOD)
                if len(lat) < expected - 1:
                    missing[label] = missing.get(label, 0) + expected - len(lat)
                found[label] = statistics.median(lat) * 1000 if lat else None
                time.sleep(0.3)
            series.add(found["bass.dll"], found["bare WASAPI"])
    return series, missing


def monitor_offsets(build, clicks):
    """Milliseconds by which the monitor's click follows the main output's, click by click, and the
    monitor's click peak over the main output's (a stream Wine starves plays quieter)."""
    modules = []
    try:
        for sink, description, channel in PAIR:
            modules.append(pactl("load-module", "module-remap-sink", "sink_name=" + sink, "master=sinkC", "channels=2",
                                 "remix=no", "channel_map=front-left,front-right",
                                 "master_channel_map=%s,%s" % (channel, channel),
                                 "sink_properties=device.description=" + description))
        with MonitorClock("sinkC") as rec:
            p = Program(build, "passthrough_bench.exe", "monitor", PAIR[0][1], PAIR[1][1], str(clicks))
            p.until("done")
            p.close()
            time.sleep(0.3)
    finally:
        for m in modules:
            pactl("unload-module", m)
    d = memoryview(bytes(rec.data[:len(rec.data) // 4 * 4])).cast("h")
    left, right = d[0::2], d[1::2]

    def onsets(x):
        out, i = [], 0
        while i < len(x):
            if abs(x[i]) > THRESHOLD:
                out.append(i)
                i += RATE // 5
            else:
                i += 1
        return out

    def peak(x, at):
        return max(abs(v) for v in x[at:at + RATE // 500])

    ls, rs = onsets(left), onsets(right)
    offsets, levels = [], []
    for i in ls:
        near = [j for j in rs if abs(j - i) < RATE // 20]
        if near:
            offsets.append((near[0] - i) * 1000 / RATE)
            levels.append(peak(right, near[0]) / max(1, peak(left, i)))
    return offsets, levels, len(ls), len(rs)


def own_cpu_seconds(pid):
    """CPU of a process's threads but those of Wine's audio layer (its sound-server connection and the
    timers of its clients, named winepulse_*): what the program's own code runs on. Counted in nanoseconds
    (the scheduler's figure), as these threads take a few clock ticks a second."""
    total = 0
    for task in glob.glob("/proc/%d/task/*" % pid):
        try:
            with open(task + "/comm") as f:
                name = f.read().strip()
            with open(task + "/schedstat") as f:
                ns = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):  # the thread ended meanwhile
            continue
        if not name.startswith("winepulse"):
            total += ns
    return total / 1e9


def idle_cpu_rounds(build, rounds, name, runs):
    """CPU (ms) of two programs between their "idle-begin" and "idle-end", in interleaved rounds: runs is
    [(label, exe, args)] with the measured program first and its baseline second. Returns the whole
    processes' series and their own threads' (without Wine's audio layer)."""
    series, own = Series(name, "ms", runs[1][0]), Series(name + ", own threads", "ms", runs[1][0])
    for r in range(rounds):
        found = {}
        for label, exe, args in (runs if r % 2 == 0 else runs[::-1]):
            marks = {}
            p = Program(build, exe, *args)
            p.until("idle-end", on_line=lambda line, p=p: marks.__setitem__(
                line, (cpu_seconds(p.proc.pid), own_cpu_seconds(p.proc.pid))) if line.startswith("idle-") else None)
            found[label] = [(end - begin) * 1000 for begin, end in zip(marks["idle-begin"], marks["idle-end"])]
            p.close()
        series.add(found[runs[0][0]][0], found[runs[1][0]][0])
        own.add(found[runs[0][0]][1], found[runs[1][0]][1])
    return series, own


def cpu_rounds(build, rounds, seconds):
    runs = [(label, exe, ["cpu"] + args + [str(seconds)]) for label, exe, args in programs(build)]
    return idle_cpu_rounds(build, rounds, "CPU while the pass-through idles", runs)


def monitor_cpu_rounds(build, rounds, seconds):
    """CPU of the library idling after a play, with a monitor chosen and with none."""
    runs = [(label, "passthrough_bench.exe", ["monitor-cpu", MAIN_NAME, monitor, str(seconds)])
            for label, monitor in (("monitor", "Test Sink C"), ("no monitor", "-"))]
    return idle_cpu_rounds(build, rounds, "CPU with a monitor chosen and nothing playing", runs)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True)
    ap.add_argument("--rounds", type=int, default=8)
    ap.add_argument("--span", type=float, default=3.0, help="seconds of clicks measured per program and round")
    ap.add_argument("--seconds", type=float, default=5.0, help="length of the CPU span")
    ap.add_argument("--clicks", type=int, default=20)
    ap.add_argument("--only", choices=("latency", "cpu", "monitor", "monitor-cpu"), help="measure this figure alone")
    args = ap.parse_args()
    build = prepare_build(args.build)
    load = os.getloadavg()[0]
    print("bass.dll %s; %s; load average %.1f" % (os.path.join(build, "audiolib", "bass.dll"),
                                                  time.strftime("%Y-%m-%d %H:%M"), load))

    if args.only in (None, "latency", "cpu"):
        mic_figures(build, args)
    if args.only in (None, "monitor"):
        monitor_figure(build, args)
    if args.only in (None, "monitor-cpu"):
        monitor_cpu_figure(build, args)


def mic_figures(build, args):
    # Wine lists the endpoints present when a process starts: the microphone is there before any program.
    with microphone.Microphone() as mic:
        mic.feed(microphone.clicks(PERIOD))
        mic.wait_flowing()

        if args.only in (None, "latency"):
            latency_figure(build, args)
        if args.only in (None, "cpu"):
            cpu_figure(build, args)


def latency_figure(build, args):
    print("\n1. Microphone (%s) to main output (%s) latency: median per round of %d, ms"
          % (microphone.ENDPOINT, MAIN_NAME, args.rounds))
    try:
        series, missing = latency_rounds(build, args.rounds, args.span)
        s = series.summary()
    except ProgramFailed as e:
        s, missing = False, {}
        print("   not measured: %s" % e)
    if s is None:
        print("   no click arrived")
    elif s:
        bass, bare, ratio = s["value"], s["baseline"], s["ratio"]
        print("   bass.dll       %s" % describe(bass, "ms"))
        print("   bare WASAPI    %s" % describe(bare, "ms"))
        print("   ratio          %s" % describe(ratio, "x", 2))
        goal = 1.2 * bare[1] + 2
        print("   goal <= 1.2 x bare + 2 ms = %.1f ms: %s" % (goal, "met" if bass[1] <= goal else "NOT met"))
    for label, n in missing.items():
        print("   (%s: %d clicks did not arrive)" % (label, n))


def print_cpu(cpu, ours, baseline):
    """The three lines of a CPU figure: ours, its baseline and their ratio round by round."""
    print("   %-14s %s" % (ours, describe(cpu["value"], "ms")))
    print("   %-14s %s" % (baseline, describe(cpu["baseline"], "ms")))
    print("   %-14s %s" % ("ratio", describe(cpu["ratio"], "x", 2)))


def cpu_figure(build, args):
    print("\n2. CPU time while the pass-through runs with nothing playing (per %.0f s, %d rounds, ms)"
          % (args.seconds, args.rounds))
    try:
        series, own = cpu_rounds(build, args.rounds, args.seconds)
        cpu = series.summary()
        print_cpu(cpu, "bass.dll", "bare WASAPI")
        print("   goal <= bare: %s" % ("met" if cpu["value"][1] <= cpu["baseline"][1] else "NOT met"))
        print("   of which the programs' own threads (without Wine's audio layer):")
        print_cpu(own.summary(), "bass.dll", "bare WASAPI")
    except ProgramFailed as e:
        print("   not measured: %s" % e)


def monitor_figure(build, args):
    print("\n3. Offset of the monitor's click after the main output's (%d clicks, ms)" % args.clicks)
    try:
        offsets, levels, n_main, n_monitor = monitor_offsets(build, args.clicks)
    except ProgramFailed as e:
        print("   not measured: %s" % e)
        return
    if not offsets:
        print("   no click on both outputs (main %d, monitor %d)" % (n_main, n_monitor))
    else:
        worst = max(offsets, key=abs)
        print("   median %.2f  min %.2f  max %.2f  (%d of %d clicks on both; main %d, monitor %d)"
              % (statistics.median(offsets), min(offsets), max(offsets), len(offsets), args.clicks, n_main, n_monitor))
        print("   each: %s" % " ".join("%.1f" % o for o in offsets))
        print("   monitor's click level / main output's: median %.2f  min %.2f" % (statistics.median(levels), min(levels)))
        print("   goal |offset| <= 5 ms: %s" % ("met" if abs(worst) <= 5 else "NOT met (worst %.2f ms)" % worst))


def monitor_cpu_figure(build, args):
    print("\n4. CPU time with a monitor chosen and nothing playing, after one play (per %.0f s, %d rounds, ms)"
          % (args.seconds, args.rounds))
    try:
        cpu = monitor_cpu_rounds(build, args.rounds, args.seconds)[0].summary()
        print_cpu(cpu, "monitor chosen", "no monitor")
    except ProgramFailed as e:
        print("   not measured: %s" % e)


if __name__ == "__main__":
    main()
