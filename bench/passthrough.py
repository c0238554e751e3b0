#!/usr/bin/env python3
"""Figures of the microphone pass-through and the monitor output under Wine (prints, never asserts). Each is
taken through the whole program, Marabel.exe started with a fresh profile and driven as the whole-program
tests drive it (tests/support/marabel.py), beside the harness that calls bass.dll directly
(bench/passthrough_bench.cpp); where the two disagree beyond their spread, the run says so.

1. Microphone to main output latency: a click every 0.3 s is fed into the test microphone
   (tests/support/mic.py) and found again at Test Sink B; both sinks' monitors are recorded on the recording
   clock (tests/support/clock.py), so a click's arrival minus its time in the microphone is the latency.
   Marabel and the harness against a bare WASAPI capture-to-render program on the same devices
   (bench/wasapi_passthrough.cpp), in interleaved rounds. Goal: <= 1.2 x bare + 2 ms.
2. CPU time while the pass-through runs with nothing playing, against the bare program, in interleaved
   rounds. Goal: <= 1.2 x the bare program's (ours resamples for the clocks' drift, the bare program drops
   what piles up). Beside it, the same for the programs' own threads alone, without those of Wine's audio
   layer, which both programs start and which take most of the time.
3. Offset between the main output and the monitor for one click: the two outputs are Test Sink C's left and
   right channel (two sinks remapped onto it, tests/support/pair.py), so one recording holds both on one
   clock; the main output on the system default and on a chosen device, with and without the microphone
   passing through. Goal: <= 5 ms. Beside each, where the library itself placed the clicks (its trace's
   onset stamps: when each output's client says a click plays), and the median of what was heard beyond
   that, which lies below the library (Wine's audio layer and the sound server).
4. CPU time with a monitor chosen and nothing playing, after one play, against no monitor.

Needs the environment of tests/env.sh up; bench/run.sh brings it up and runs this.

    python3 bench/passthrough.py --build BUILD/x86_64 [--rounds 8] [--seconds 5] [--clicks 20]
"""
import argparse
import glob
import os
import statistics
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
from support.clock import MonitorClock, wall
from support import mic as microphone
from support import pair
from audio_latency import cpu_seconds, prepare_build
from stats import Series, describe, quartiles

THRESHOLD = 8000                 # the clicks are at 0.8 (26214)
PERIOD = 0.3                     # seconds between clicks
MAIN, MAIN_NAME = "sinkB", "Test Sink B"
WHOLE = "Marabel"        # the label of the whole program's figures


class ProgramFailed(Exception):
    pass


class Program:
    """A benchmark program under Wine, started and read line by line; ends when its stdin is closed."""

    def __init__(self, build, exe, *args, trace=None):
        path = os.path.join(build, "bench", exe)
        self.name = exe
        env = dict(os.environ, WINEDLLPATH="", WINEPATH="")
        if trace:
            env["MARABEL_TRACE"] = "Z:" + os.path.abspath(trace).replace("/", "\\")
        self.proc = subprocess.Popen([os.environ["WINE"], path] + list(args), cwd=os.path.dirname(path),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)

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


class Whole:
    """Marabel.exe with a fresh profile, started and driven as the whole-program tests drive it: `main` is the
    output device chosen in the window's list (None: the system default), `monitor` and `mic` the devices
    saved as chosen, restored at the start; `clicks` puts a click in the first custom slot."""
    marabel = None

    def __init__(self, build, main=None, monitor=None, mic=None, clicks=False, trace=None):
        if Whole.marabel is None:
            os.environ["MARABEL_E2E_BUILD"] = build
            from support import marabel
            Whole.marabel = marabel
        self.name = "Marabel.exe"
        self.m = Whole.marabel.Marabel(name="bench-passthrough")
        music = {"volume": "100"}
        if monitor:
            music["monitor"] = monitor
        if mic:
            music["mic"] = mic
        if clicks:
            wav = os.path.join(self.m.folder, "click.wav")
            pair.write_click_wav(wav)
            music.update(name1="click", file1=Whole.marabel.win_path(wav))
        self.m.write_settings({"music": music})
        if trace:
            self.m.env["MARABEL_TRACE"] = Whole.marabel.win_path(trace)
        try:
            self.m.start()
            if main:
                items = [i["text"] for i in self.m.devices()["items"]]
                self.m.select_device(next(n for n, t in enumerate(items) if main in t))
            self.pid = self.linux_pid()
        except (AssertionError, StopIteration) as e:
            self.m.kill()
            raise ProgramFailed("Marabel.exe did not start as asked: %s" % e)

    def linux_pid(self):
        """The Linux pid of this run (Wine puts the Windows path of the program first on its command line)."""
        marker = self.m.folder.split("drive_c", 1)[1].replace("/", "\\").lower()
        for p in sorted((p for p in os.listdir("/proc") if p.isdigit()), key=int, reverse=True):
            try:
                with open("/proc/%s/cmdline" % p, "rb") as f:
                    program = f.read().split(b"\0")[0].decode("utf-8", "replace").lower()
            except OSError:
                continue
            if marker in program and "driver" not in program:
                return int(p)
        raise ProgramFailed("no Linux process for %s" % marker)

    def click(self):
        self.m.click("按钮_自定义音效_1")

    def close(self):
        try:
            code = self.m.stop()
        finally:
            self.m.kill()
        if code:
            raise ProgramFailed("Marabel.exe failed (exit code %s)" % code)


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
    """The harness's and the whole program's latency series, each against the bare program of its round."""
    series = {"bass.dll": Series("microphone to main output", "ms", "bare WASAPI"),
              WHOLE: Series("microphone to main output, the whole program", "ms", "bare WASAPI")}
    missing = {}
    runs = programs(build) + [(WHOLE, None, None)]
    with MonitorClock(microphone.SINK) as clicks_in, MonitorClock(MAIN) as clicks_out:
        for r in range(rounds):
            found = {}
            for label, exe, args in (runs if r % 2 == 0 else runs[::-1]):
                if exe is None:
                    p = Whole(build, main=MAIN_NAME, mic=microphone.ENDPOINT)
                    time.sleep(1.0)   # the microphone opens again with the output chosen in the list
                else:
                    p = Program(build, exe, "mic" if exe == "passthrough_bench.exe" else "run", *args)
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
            for label in series:
                series[label].add(found[label], found["bare WASAPI"])
    return series, missing


# The monitor's configurations: (label, main output (None: the system default), microphone passing through).
MONITOR_CASES = [("chosen output", pair.MAIN_DESCRIPTION, False),
                 ("system default output", None, False),
                 ("chosen output, microphone on", pair.MAIN_DESCRIPTION, True),
                 ("system default output, microphone on", None, True)]


def monitor_offsets(build, clicks, whole, main, mic):
    """Milliseconds by which the monitor's click follows the main output's, click by click, the monitor's
    click peak over the main output's (a stream Wine starves plays quieter), the clicks counted on either
    output, and where the library itself placed them (support.pair.placed_offsets). `whole`: Marabel.exe plays the clicks
    from a custom slot, else the harness."""
    trace = os.path.join(os.environ.get("WORK", "/tmp"), "passthrough-monitor-trace.txt")
    if os.path.exists(trace):
        os.remove(trace)
    with pair.PairedSinks(default=main is None):
        if whole:
            p = Whole(build, main=main, monitor=pair.MONITOR_DESCRIPTION, mic=microphone.ENDPOINT if mic else None,
                      clicks=True, trace=trace)
            time.sleep(1.0)
            with pair.PairedSinks.recording() as rec:
                for _ in range(clicks):
                    p.click()
                    time.sleep(0.4)
            p.close()
        else:
            with pair.PairedSinks.recording() as rec:
                p = Program(build, "passthrough_bench.exe", "monitor", main or "default", pair.MONITOR_DESCRIPTION,
                            str(clicks), *([microphone.ENDPOINT] if mic else []), trace=trace)
                p.until("done")
                p.close()
                time.sleep(0.3)
    return pair.click_offsets(rec.data) + (pair.placed_offsets(trace),)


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


def idle_cpu(build, label, exe, args, seconds):
    """[CPU ms, own threads' CPU ms] of one program over `seconds` of idling. exe None: the whole program,
    args then the keywords of Whole; with a click in its slot, it plays once first."""
    if exe is None:
        p = Whole(build, **args)
        if args.get("clicks"):
            p.click()
        time.sleep(1.5)
        begin = (cpu_seconds(p.pid), own_cpu_seconds(p.pid))
        time.sleep(seconds)
        end = (cpu_seconds(p.pid), own_cpu_seconds(p.pid))
        p.close()
        return [(e - b) * 1000 for b, e in zip(begin, end)]
    marks = {}
    p = Program(build, exe, *args)
    p.until("idle-end", on_line=lambda line, p=p: marks.__setitem__(
        line, (cpu_seconds(p.proc.pid), own_cpu_seconds(p.proc.pid))) if line.startswith("idle-") else None)
    p.close()
    return [(end - begin) * 1000 for begin, end in zip(marks["idle-begin"], marks["idle-end"])]


def idle_cpu_rounds(build, rounds, seconds, pairs):
    """CPU (ms) of programs idling, in interleaved rounds. `pairs` is [(name, measured, baseline)], each of
    measured and baseline (label, exe, args) as idle_cpu takes them; a program in several pairs runs once
    a round. Returns {name: (the whole processes' series, their own threads' series)}."""
    runs = []
    for _, measured, baseline in pairs:
        runs += [r for r in (measured, baseline) if r[0] not in [x[0] for x in runs]]
    out = {name: (Series(name, "ms", baseline[0]), Series(name + ", own threads", "ms", baseline[0]))
           for name, _, baseline in pairs}
    for r in range(rounds):
        found = {}
        for label, exe, args in (runs if r % 2 == 0 else runs[::-1]):
            found[label] = idle_cpu(build, label, exe, args, seconds)
        for name, measured, baseline in pairs:
            for k in (0, 1):
                out[name][k].add(found[measured[0]][k], found[baseline[0]][k])
    return out


def cpu_rounds(build, rounds, seconds):
    """CPU of the pass-through idling: the harness and the whole program, each against the bare program."""
    (harness, _, h_args), (bare, _, b_args) = programs(build)
    harness_run = (harness, "passthrough_bench.exe", ["cpu"] + h_args + [str(seconds)])
    bare_run = (bare, "wasapi_passthrough.exe", ["cpu"] + b_args + [str(seconds)])
    whole_run = (WHOLE, None, {"main": MAIN_NAME, "mic": microphone.ENDPOINT})
    return idle_cpu_rounds(build, rounds, seconds, [("bass.dll", harness_run, bare_run), (WHOLE, whole_run, bare_run)])


def monitor_cpu_rounds(build, rounds, seconds):
    """CPU idling after a play with a monitor chosen and with none: the harness and the whole program."""
    runs = {label: ("%s, %s" % (who, label), "passthrough_bench.exe", ["monitor-cpu", MAIN_NAME, monitor, str(seconds)])
            for who in ("bass.dll",) for label, monitor in (("monitor", "Test Sink C"), ("no monitor", "-"))}
    whole = {label: ("%s, %s" % (WHOLE, label), None, dict(main=MAIN_NAME, monitor=monitor, clicks=True))
             for label, monitor in (("monitor", "Test Sink C"), ("no monitor", None))}
    return idle_cpu_rounds(build, rounds, seconds, [("bass.dll", runs["monitor"], runs["no monitor"]),
                                                    (WHOLE, whole["monitor"], whole["no monitor"])])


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


def agreement(what, whole, harness, unit, digits=2):
    """Says whether the whole program's figure agrees with the harness's: their medians apart by more than
    the larger of their spreads (interquartile ranges) disagree, as bench/stats.py's comparison of two runs."""
    spread = max(whole[2] - whole[0], harness[2] - harness[0])
    gap = whole[1] - harness[1]
    f = "%%.%df" % digits
    verdict = ("agree" if abs(gap) <= spread else
               "DISAGREE: the whole program is %s %s %s the harness, beyond their spread" %
               (f % abs(gap), unit, "above" if gap > 0 else "below"))
    print(("   %s, whole program against harness: " + f + " against " + f + " %s (spread " + f + "): %s")
          % (what, whole[1], harness[1], unit, spread, verdict))


def latency_figure(build, args):
    print("\n1. Microphone (%s) to main output (%s) latency: median per round of %d, ms"
          % (microphone.ENDPOINT, MAIN_NAME, args.rounds))
    try:
        series, missing = latency_rounds(build, args.rounds, args.span)
    except ProgramFailed as e:
        print("   not measured: %s" % e)
        return
    found = {}
    for label in ("bass.dll", WHOLE):
        s = found[label] = series[label].summary()
        if s is None:
            print("   %s: no click arrived" % label)
            continue
        ours, bare, ratio = s["value"], s["baseline"], s["ratio"]
        print("   %-14s %s" % (label, describe(ours, "ms")))
        print("   %-14s %s" % ("bare WASAPI", describe(bare, "ms")))
        print("   %-14s %s" % ("ratio", describe(ratio, "x", 2)))
        goal = 1.2 * bare[1] + 2
        print("   goal <= 1.2 x bare + 2 ms = %.1f ms: %s" % (goal, "met" if ours[1] <= goal else "NOT met"))
    if found["bass.dll"] and found[WHOLE]:
        agreement("latency ratio", found[WHOLE]["ratio"], found["bass.dll"]["ratio"], "x")
    for label, n in missing.items():
        print("   (%s: %d clicks did not arrive)" % (label, n))


def print_cpu(cpu, ours, baseline):
    """The three lines of a CPU figure: ours, its baseline and their ratio round by round."""
    print("   %-22s %s" % (ours, describe(cpu["value"], "ms")))
    print("   %-22s %s" % (baseline, describe(cpu["baseline"], "ms")))
    print("   %-22s %s" % ("ratio", describe(cpu["ratio"], "x", 2)))


def cpu_figure(build, args):
    print("\n2. CPU time while the pass-through runs with nothing playing (per %.0f s, %d rounds, ms)"
          % (args.seconds, args.rounds))
    try:
        found = cpu_rounds(build, args.rounds, args.seconds)
    except ProgramFailed as e:
        print("   not measured: %s" % e)
        return
    for label in ("bass.dll", WHOLE):
        series, own = found[label]
        cpu = series.summary()
        print_cpu(cpu, label, "bare WASAPI")
        print("   goal <= 1.2 x bare: %s" % ("met" if cpu["ratio"][1] <= 1.2 else "NOT met"))
        print("   of which the programs' own threads (without Wine's audio layer):")
        print_cpu(own.summary(), label, "bare WASAPI")
    agreement("CPU ratio", found[WHOLE][0].summary()["ratio"], found["bass.dll"][0].summary()["ratio"], "x")


def monitor_figure(build, args):
    print("\n3. Offset of the monitor's click after the main output's (%d clicks, ms)" % args.clicks)
    for label, main, mic in MONITOR_CASES:
        # Wine lists the endpoints present when a process starts: the microphone is there before it, fed
        # silence so that only the clicks are on either output.
        feed = microphone.Microphone() if mic else None
        try:
            if feed:
                feed.up()
                feed.feed(bytes(9600))
                feed.wait_flowing()
            runs = {}
            for who, whole in (("bass.dll", False), (WHOLE, True)):
                try:
                    runs[who] = monitor_offsets(build, args.clicks, whole, main, mic)
                except ProgramFailed as e:
                    print("   %s, %s: not measured: %s" % (label, who, e))
        finally:
            if feed:
                feed.close()
        quartiles_of = {}
        for who, (offsets, levels, n_main, n_monitor, placed) in runs.items():
            name = "%s, %s" % (label, who)
            if not offsets:
                print("   %-48s no click on both outputs (main %d, monitor %d)" % (name, n_main, n_monitor))
                continue
            q = quartiles_of[who] = quartiles(offsets)
            print("   %-48s median %.2f (%.2f..%.2f)  min %.2f  max %.2f  (%d of %d clicks on both)  level %.2f  %s"
                  % (name, q[1], q[0], q[2], min(offsets), max(offsets), len(offsets), args.clicks,
                     statistics.median(levels), "goal |median| <= 5 ms: met" if abs(q[1]) <= 5 else "goal |median| <= 5 ms: NOT met"))
            print("      each: %s" % " ".join("%.1f" % o for o in offsets))
            # What the library placed against what reached the devices: the rest lies below the library's
            # clients (Wine's audio layer and the sound server), which the clients' padding does not show.
            if placed:
                print("      placed by the library: %s" % " ".join("%.1f" % o for o in placed))
                if len(placed) == len(offsets):
                    print("      below the library (heard less placed): median %.1f ms"
                          % statistics.median(o - p for o, p in zip(offsets, placed)))
        if len(quartiles_of) == 2:
            agreement("   " + label, quartiles_of[WHOLE], quartiles_of["bass.dll"], "ms")


def monitor_cpu_figure(build, args):
    print("\n4. CPU time with a monitor chosen and nothing playing, after one play (per %.0f s, %d rounds, ms)"
          % (args.seconds, args.rounds))
    try:
        found = monitor_cpu_rounds(build, args.rounds, args.seconds)
    except ProgramFailed as e:
        print("   not measured: %s" % e)
        return
    for label in ("bass.dll", WHOLE):
        print_cpu(found[label][0].summary(), "%s, monitor chosen" % label, "%s, no monitor" % label)
    agreement("CPU ratio", found[WHOLE][0].summary()["ratio"], found["bass.dll"][0].summary()["ratio"], "x")


if __name__ == "__main__":
    main()
