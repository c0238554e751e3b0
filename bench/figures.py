#!/usr/bin/env python3
"""Marabel's figures under Wine, each measured in rounds interleaved with its baseline and printed as
a ratio to it (median and interquartile spread over the rounds), then in absolute terms, with the
trace's breakdown beside the start-up and latency totals. Prints, never asserts.

Needs the environment of tests/env.sh up; bench/run.sh builds, brings it up and runs this:

    python3 bench/figures.py --build BUILD [--rounds 20] [--starts 7] [--idle 30] [--plays 100] [--dpi N]

--dpi runs everything at that display scale (the prefix's LogPixels, put back afterwards; the bare
window baselines are unaware of it and start as at 96 DPI).

Each run's summary is kept in BUILD/bench-figures.json; the next run names every figure whose median
moved by more than the spread of either run.
"""
import argparse
import datetime
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

import stats
import tables  # the program's own tables
from support.clock import MonitorClock, wall, RATE

SINK, SINK_NAME = "sinkA", "Test Sink A"  # the default output, where device 0 plays
TONE_THRESHOLD = 1000                      # the tone starts at half scale
CLIP_THRESHOLD = 200
CLIP_NUMBER = 2  # the effect played by click and by hotkey
CLIP_BUTTON, CLIP = "按钮_音效%d" % CLIP_NUMBER, tables.effect_captions()[CLIP_NUMBER]
HOTKEY, HOTKEY_VALUE = "ctrl+shift+a", "65,3"
SLOT, SLOT_BUTTON = 1, "按钮_自定义音效_1"  # the custom slot that plays the same clip from a file
SLOT_HOTKEY, SLOT_HOTKEY_VALUE = "ctrl+shift+d", "68,3"
WM_CLOSE = 0x10
ALIGN_MS = 400          # how much of the clip's start is matched against the recording
SEARCH_MS = 250         # how far after the request the clip's start is looked for

START_STEPS = ["start: entry", "start: window module", "start: window created", "start: controls",
               "start: instance guard", "start: tray icon", "start: skin index", "start: audio library",
               "start: skin", "start: banner", "start: payload folder", "start: contact thread",
               "start: library folder", "start: output device", "start: volume", "start: settings file",
               "start: hotkeys", "start: custom slots", "start: autostart", "start: window shown"]
CLICK_STAGES = ["click: received", "play: stream created", "play: volume set", "audio: first buffer written"]
HOTKEY_STAGES = ["hotkey: received", "hotkey: relayed", "play: stream created", "play: volume set",
                 "audio: first buffer written"]


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def load_average():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def envelope(samples, frame, bins):
    """Peaks of the left channel in 1 ms bins from stereo frame `frame` on (0 beyond the data)."""
    per = RATE // 1000
    out = []
    for b in range(bins):
        lo, hi = (frame + b * per) * 2, (frame + (b + 1) * per) * 2
        lo, hi = max(0, lo), min(len(samples), hi)
        out.append(max((abs(samples[k]) for k in range(lo, hi, 2)), default=0))
    return out


def correlation(a, b):
    n = len(a)
    ma, mb = sum(a) / n, sum(b) / n
    va = sum((x - ma) ** 2 for x in a)
    vb = sum((y - mb) ** 2 for y in b)
    if not va or not vb:
        return -1.0
    return sum((x - ma) * (y - mb) for x, y in zip(a, b)) / math.sqrt(va * vb)


def clip_start(clock, clip, t, before):
    """CLOCK_REALTIME at which the clip's first sample reached the sink after the request at `t`: the lag
    whose envelope matches the clip's best. A short burst of something else (a stale tail of the sink's
    previous sound) does not move it, as a first-sample-above-threshold would. None when nothing matches."""
    d = memoryview(clock.data[:len(clock.data) // 2 * 2]).cast("h")
    first = int((t - clock.start) * RATE)
    heard = envelope(d, first, SEARCH_MS + len(clip))
    best, lag = 0.5, None  # a weaker match is not the clip
    for k in range(SEARCH_MS):
        c = correlation(heard[k:k + len(clip)], clip)
        if c > best:
            best, lag = c, k
    if lag is None:
        return None
    s = clock.start + first / RATE + lag / 1000.0
    return s if s < before else None


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.x64 = os.path.join(self.build, "x86_64")
        os.environ["MARABEL_E2E_BUILD"] = self.x64
        from support import marabel
        self.marabel = marabel
        self.d = marabel.driver()
        self.empty_exe = os.path.join(self.x64, "bench", "empty_window.exe")
        self.controls_exe = os.path.join(self.x64, "bench", "controls_window.exe")
        self.baseline_exe = os.path.join(self.x64, "bench", "wasapi_baseline.exe")
        for exe in (self.empty_exe, self.controls_exe, self.baseline_exe):
            if not os.path.isfile(exe):
                raise SystemExit("missing %s" % exe)
        self.series = {}       # name -> stats.Series
        self.breakdowns = {}   # name -> [(label, [seconds])]
        self.rows = []         # figures without a ratio: (name, ours, baseline, against)
        self.scratch = tempfile.mkdtemp(prefix="marabel-figures-")

    def figure(self, name, unit, against):
        return self.series.setdefault(name, stats.Series(name, unit, against))

    # ------------------------------------------------------------ start-up

    def timed_start(self, m):
        """Seconds from the launch request to the visible main window."""
        t0 = wall()
        m.pid = m.launch()
        m.hwnd = self.d("wait-window", "main", "visible", pid=m.pid, timeout=120)["hwnd"]
        return wall() - t0, t0

    def empty_start(self, exe=None, cls="MarabelBenchEmpty"):
        t0 = wall()
        pid = self.d("launch", self.marabel.win_path(exe or self.empty_exe))["pid"]
        hwnd = self.d("wait-window", "class=" + cls, "visible", pid=pid, timeout=60)["hwnd"]
        return wall() - t0, pid, hwnd

    def close_empty(self, pid, hwnd):
        self.d("post", "0x%x" % hwnd, WM_CLOSE, 0, 0)
        self.d("wait-exit", pid, timeout=20)

    def bare_start(self):
        took, pid, hwnd = self.empty_start()
        self.close_empty(pid, hwnd)
        return took * 1000

    def controls_start(self):
        """The main window's layout alone: its controls with nothing behind them (bench/empty_window.cpp built as controls_window)."""
        took, pid, hwnd = self.empty_start(self.controls_exe, "MarabelBenchControls")
        self.close_empty(pid, hwnd)
        return took * 1000

    def startup(self):
        n = self.args.starts
        log("\n== start to window shown: %d rounds of (first start, bare window, later start, bare window, "
            "layout's controls alone, bare window); load %s" % (n, load_average()))
        first = self.figure("first start to window shown", "ms", "bare Win32 window")
        later = self.figure("later start to window shown", "ms", "bare Win32 window")
        layout = self.figure("layout's controls alone to window shown", "ms", "bare Win32 window")
        over_layout = self.figure("later start to window shown, against the layout alone", "ms",
                                  "the layout's controls alone")
        steps = {}
        for i in range(n):
            m = self.marabel.Marabel(name="bench-start%d" % i)
            trace = os.path.join(self.scratch, "start%d.trace" % i)
            m.env["MARABEL_TRACE"] = self.marabel.win_path(trace)
            try:
                took, _ = self.timed_start(m)
                m.stop()
                first.add(took * 1000, self.bare_start())
                os.unlink(trace)
                took, t0 = self.timed_start(m)
                m.stop()
                later.add(took * 1000, self.bare_start())
                controls = self.controls_start()
                layout.add(controls, self.bare_start())
                over_layout.add(took * 1000, controls)
            finally:
                m.kill()
            got = stats.stages(stats.read_trace(trace), t0, t0 + 120, set(START_STEPS))
            for label, at in got.items():
                steps.setdefault(label, []).append(at * 1000)
        self.breakdowns["later start to window shown"] = [(s, steps[s]) for s in START_STEPS if s in steps]

    def against_build(self):
        """A later start of this build against one of another build (--against), interleaved round by round
        with the order swapped every other round; and this build's content check of the payload, which
        runs on a thread of its own once the window is shown, from its trace stamps."""
        other = os.path.join(os.path.abspath(self.args.against), "x86_64", "app", "Marabel.exe")
        if not os.path.isfile(other):
            raise SystemExit("missing %s" % other)
        n = self.args.starts
        log("\n== later start to window shown against %s: %d rounds; load %s" % (other, n, load_average()))
        later = self.figure("later start to window shown, against the build before", "ms",
                            "a later start of the build before")
        browser = self.figure("later start to the banner's browser, against the build before", "ms",
                              "a later start of the build before")
        check, after_shown = [], []
        for i in range(n):
            runs = []
            for kind in ("ours", "before"):
                m = self.marabel.Marabel(name="bench-%s%d" % (kind, i))
                if kind == "before":
                    shutil.copy2(other, m.exe)
                m.env["MARABEL_TRACE"] = self.marabel.win_path(os.path.join(self.scratch, "%s%d.trace" % (kind, i)))
                runs.append((kind, m))
            took, reached = {}, {}
            try:
                for kind, m in runs:  # the first starts, not measured: they deploy the payload
                    m.start()
                    m.stop()
                    trace = os.path.join(self.scratch, "%s%d.trace" % (kind, i))
                    if os.path.exists(trace):
                        os.unlink(trace)
                for kind, m in (runs if i % 2 == 0 else runs[::-1]):
                    trace = os.path.join(self.scratch, "%s%d.trace" % (kind, i))
                    seconds, t0 = self.timed_start(m)
                    took[kind] = seconds * 1000
                    labels = ["start: window shown", "start: banner browser", "payload: content check started",
                              "payload: content check done"]
                    wanted = labels[1:] if kind == "ours" else labels[1:2]
                    end = time.monotonic() + 30
                    while time.monotonic() < end:
                        got = stats.stages(stats.read_trace(trace), t0, t0 + 120, set(labels))
                        if all(w in got for w in wanted):
                            break
                        time.sleep(0.05)
                    reached[kind] = got
                    m.stop()
            finally:
                for _, m in runs:
                    m.kill()
            later.add(took["ours"], took["before"])
            if "start: banner browser" in reached["ours"] and "start: banner browser" in reached["before"]:
                browser.add(reached["ours"]["start: banner browser"] * 1000,
                            reached["before"]["start: banner browser"] * 1000)
            ours = reached["ours"]
            if "payload: content check done" in ours and "payload: content check started" in ours:
                check.append((ours["payload: content check done"] - ours["payload: content check started"]) * 1000)
                after_shown.append((ours["payload: content check done"] - ours["start: window shown"]) * 1000)
        if check:
            q = stats.quartiles(check)
            self.rows.append(("content check of the payload (background, %d starts)" % len(check),
                              "%.1f ms (%.1f..%.1f)" % (q[1], q[0], q[2]),
                              "done %.1f ms after the window was shown" % statistics.median(after_shown),
                              "its trace stamps"))

    # ------------------------------------------------------------ click and hotkey to sound

    def clip_envelope(self):
        """The effect clip decoded by ffmpeg: (its envelope in 1 ms bins over ALIGN_MS, seconds from its start
        to its first sample above the threshold)."""
        folder = os.path.join(ROOT, "resources", "clips")
        path = [os.path.join(folder, n) for n in os.listdir(folder) if os.path.splitext(n)[0] == CLIP][0]
        pcm = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-ac", "2", "-ar", str(RATE), "-"],
                             capture_output=True, check=True).stdout
        d = memoryview(pcm[:len(pcm) // 2 * 2]).cast("h")
        lead = next(((k // 2) / RATE for k in range(len(d)) if abs(d[k]) > CLIP_THRESHOLD), None)
        if lead is None:
            raise SystemExit("the clip %s is silent" % CLIP)
        return envelope(d, 0, ALIGN_MS), lead

    def latency(self):
        n = self.args.rounds
        log("\n== to the first sound on %s: %d rounds of (click, bare WASAPI tone, hotkey, bare WASAPI tone); "
            "load %s" % (SINK_NAME, n, load_average()))
        clip, lead = self.clip_envelope()
        click = self.figure("click on an effect button to sound", "ms", "bare WASAPI tone")
        hotkey = self.figure("hotkey of the same effect to sound", "ms", "bare WASAPI tone")
        versus = self.figure("hotkey against click, same effect", "ms", "click in the same round")
        m = self.marabel.Marabel(name="bench-sound", settings={"hotkey": {"btn2": HOTKEY_VALUE}})
        trace = os.path.join(self.scratch, "sound.trace")
        m.env["MARABEL_TRACE"] = self.marabel.win_path(trace)
        base = subprocess.Popen([os.environ["WINE"], self.baseline_exe, "serve", SINK_NAME], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True, cwd=os.path.dirname(self.baseline_exe))
        try:
            if base.stdout.readline().strip() != "ready":
                raise SystemExit("wasapi_baseline serve did not start")
            m.start()
            time.sleep(1.0)
            button = m.named(CLIP_BUTTON)["hwnd"]
            presses = []  # (kind, stamp)

            def silence():
                m.click("按钮_停止播放")
                time.sleep(0.35)

            def press(kind, trigger):
                silence()
                t = wall()
                trigger()
                presses.append((kind, t))
                time.sleep(0.45)

            def tone():
                silence()
                base.stdin.write("play\n")
                base.stdin.flush()
                line = base.stdout.readline().split()
                presses.append(("baseline", int(line[1]) / 1e6))
                time.sleep(0.3)

            with MonitorClock(SINK) as clock:
                for _ in range(n):
                    press("click", lambda: m.click(button))
                    tone()
                    press("hotkey", lambda: m.keys(HOTKEY))
                    tone()
                time.sleep(0.3)
            m.stop()
        finally:
            m.kill()
            base.stdin.close()
            base.wait(timeout=30)

        stamps = stats.read_trace(trace)
        found = []
        for i, (kind, t) in enumerate(presses):
            nxt = presses[i + 1][1] if i + 1 < len(presses) else t + 1.0
            if kind == "baseline":
                s = clock.first_sound_after(t - 0.005, TONE_THRESHOLD, nxt)
            else:
                s = clip_start(clock, clip, t, nxt)
            ms = None if s is None else (s - t) * 1000
            found.append((kind, t, nxt, ms))
        staged = {"click": {}, "hotkey": {}}
        for i in range(0, len(found) - 3, 4):
            (_, _, _, c), (_, _, _, b1), (_, _, _, h), (_, _, _, b2) = found[i:i + 4]
            click.add(c, b1)
            hotkey.add(h, b2)
            versus.add(h, c)
        for kind, t, nxt, ms in found:
            if kind in staged:
                for label, at in stats.stages(stamps, t, nxt, set(CLICK_STAGES + HOTKEY_STAGES)).items():
                    staged[kind].setdefault(label, []).append(at * 1000)
                if ms is not None:
                    staged[kind].setdefault("sound at the sink", []).append(ms)
        self.breakdowns["click on an effect button to sound"] = [
            (s, staged["click"][s]) for s in CLICK_STAGES + ["sound at the sink"] if s in staged["click"]]
        self.breakdowns["hotkey of the same effect to sound"] = [
            (s, staged["hotkey"][s]) for s in HOTKEY_STAGES + ["sound at the sink"] if s in staged["hotkey"]]
        missing = sum(1 for f in found if f[3] is None)
        if missing:
            log("  (%d of %d sounds were not found at the sink)" % (missing, len(found)))
        log("  (the effect's sound is placed where the clip's first %d ms match the recording best, so its own "
            "lead of %.1f ms to the first sample above %d does not count; stamps are taken just before the driver "
            "is asked, so its round trip counts in the click and the hotkey alike)" % (ALIGN_MS, lead * 1000,
                                                                                        CLIP_THRESHOLD))

    def slot_latency(self):
        """A custom slot's hotkey against the effect's hotkey and against a click on the slot, the slot
        holding the effect's own clip as a file: the same sound, so one matching places all three."""
        n = self.args.rounds
        log("\n== custom slot to the first sound on %s: %d rounds of (slot hotkey, effect hotkey, click on the slot); "
            "load %s" % (SINK_NAME, n, load_average()))
        clip, _ = self.clip_envelope()
        folder = os.path.join(ROOT, "resources", "clips")
        source = [os.path.join(folder, f) for f in os.listdir(folder) if os.path.splitext(f)[0] == CLIP][0]
        m = self.marabel.Marabel(name="bench-slot")
        trace = os.path.join(self.scratch, "slot.trace")
        m.env["MARABEL_TRACE"] = self.marabel.win_path(trace)
        copy = os.path.join(os.path.dirname(m.folder), "bench-slot" + os.path.splitext(source)[1])
        shutil.copyfile(source, copy)
        m.write_settings({"hotkey": {"btn%d" % CLIP_NUMBER: HOTKEY_VALUE, "slot%d" % SLOT: SLOT_HOTKEY_VALUE},
                          "music": {"file%d" % SLOT: self.marabel.win_path(copy), "name%d" % SLOT: CLIP}})
        against_effect = self.figure("slot hotkey against the effect's hotkey, same clip", "ms",
                                     "effect hotkey in the same round")
        against_click = self.figure("slot hotkey against a click on the slot", "ms", "click on the slot in the same round")
        presses = []  # (kind, stamp)
        try:
            m.start()
            time.sleep(1.0)
            slot = m.named(SLOT_BUTTON)["hwnd"]

            def press(kind, trigger):
                m.click("按钮_停止播放")
                time.sleep(0.35)
                t = wall()
                trigger()
                presses.append((kind, t))
                time.sleep(0.45)

            kinds = [("slot hotkey", lambda: m.keys(SLOT_HOTKEY)), ("effect hotkey", lambda: m.keys(HOTKEY)),
                     ("slot click", lambda: m.click(slot))]
            with MonitorClock(SINK) as clock:
                for r in range(n):
                    # Each round in another order, so that what a press follows weighs on all three alike.
                    for kind, trigger in kinds[r % 3:] + kinds[:r % 3]:
                        press(kind, trigger)
                time.sleep(0.3)
            m.stop()
        finally:
            m.kill()
            os.remove(copy)
        stamps = stats.read_trace(trace)
        stages = ["hotkey: received", "hotkey: relayed", "click: received", "audio: first buffer written"]
        found, staged = [], {}
        for i, (kind, t) in enumerate(presses):
            nxt = presses[i + 1][1] if i + 1 < len(presses) else t + 1.0
            s = clip_start(clock, clip, t, nxt)
            found.append((kind, None if s is None else (s - t) * 1000))
            for label, at in stats.stages(stamps, t, nxt, set(stages)).items():
                staged.setdefault(kind, {}).setdefault(label, []).append(at * 1000)
            if s is not None:
                staged.setdefault(kind, {}).setdefault("sound at the sink", []).append((s - t) * 1000)
        for i in range(0, len(found) - 2, 3):
            round_ms = dict(found[i:i + 3])
            against_effect.add(round_ms.get("slot hotkey"), round_ms.get("effect hotkey"))
            against_click.add(round_ms.get("slot hotkey"), round_ms.get("slot click"))
        log("  median ms after the request:")
        for kind in ("slot hotkey", "effect hotkey", "slot click"):
            steps = staged.get(kind, {})
            own = [label for label in stages + ["sound at the sink"]
                   if label in steps and label.split(":")[0] in (kind.split()[-1], "audio", "sound at the sink")]
            log("  %-14s %s" % (kind, ", ".join("%s %.1f" % (label, statistics.median(steps[label])) for label in own)))
        missing = sum(1 for f in found if f[1] is None)
        if missing:
            log("  (%d of %d sounds were not found at the sink)" % (missing, len(found)))

    # ------------------------------------------------------------ memory, idle CPU

    def linux_pid(self, marker):
        """The Linux pid of the Windows process whose program path holds `marker` (Wine puts the Windows
        path first on the command line; a launcher that names the program later is not it)."""
        for p in sorted((p for p in os.listdir("/proc") if p.isdigit()), key=int, reverse=True):
            try:
                with open("/proc/%s/cmdline" % p, "rb") as f:
                    program = f.read().split(b"\0")[0].decode("utf-8", "replace")
            except OSError:
                continue
            if marker.lower() in program.lower() and "driver" not in program.lower():
                return int(p)
        raise SystemExit("no Linux process for %s" % marker)

    @staticmethod
    def cpu_seconds(pid):
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    @staticmethod
    def proc_status(pid):
        values = {}
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("VmRSS", "VmHWM"):
                    values[key] = int(rest.split()[0]) * 1024
        values["fds"] = len(os.listdir("/proc/%d/fd" % pid))
        return values

    def memory_and_idle(self):
        log("\n== memory and handles after %d plays; load %s" % (self.args.plays, load_average()))
        m = self.marabel.Marabel(name="bench-idle")
        empty = base = None
        try:
            m.start()
            time.sleep(2.0)
            linux = self.linux_pid(m.folder.split("drive_c", 1)[1].replace("/", "\\"))
            start_info, start_status = m.process(), self.proc_status(linux)
            captions = set(self.marabel.EFFECT_CAPTIONS.values())
            buttons = [c["hwnd"] for c in m.controls() if c["class"] == "Button" and c["text"] in captions]
            for i in range(self.args.plays):
                m.click(buttons[i % len(buttons)])
                time.sleep(0.08)
            m.click("按钮_停止播放")
            time.sleep(2.0)
            after, after_status = m.process(), self.proc_status(linux)
            mib = lambda b: "%.1f MiB" % (b / 1048576.0)  # noqa: E731
            plays = self.args.plays
            self.rows.append(("working set after %d plays" % plays, mib(after["working_set"]),
                              mib(start_info["working_set"]), "right after start"))
            self.rows.append(("resident / peak resident (Linux) after %d plays" % plays,
                              "%s / %s" % (mib(after_status["VmRSS"]), mib(after_status["VmHWM"])),
                              "%s / %s" % (mib(start_status["VmRSS"]), mib(start_status["VmHWM"])),
                              "right after start"))
            self.rows.append(("file descriptors of the Wine process after %d plays" % plays,
                              str(after_status["fds"]), str(start_status["fds"]), "right after start"))

            # Idle CPU: the program and both baselines idle side by side over the same spans.
            _, epid, ehwnd = self.empty_start()
            empty = (epid, ehwnd)
            base = subprocess.Popen([os.environ["WINE"], self.baseline_exe, "serve", SINK_NAME], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, text=True, cwd=os.path.dirname(self.baseline_exe))
            base.stdout.readline()
            # Both clients have played before they idle: Wine's audio layer keeps a thread of its own busy
            # in a process once its client has played.
            base.stdin.write("play\n")
            base.stdin.flush()
            base.stdout.readline()
            pids = {"ours": linux, "window": self.linux_pid("empty_window.exe"),
                    "wasapi": self.linux_pid("wasapi_baseline.exe")}
            time.sleep(2.0)
            spans = 3
            log("\n== idle CPU over %.0f s in %d spans, side by side; load %s" % (self.args.idle, spans,
                                                                                   load_average()))
            per_window = self.figure("idle CPU after plays", "%", "bare Win32 window")
            per_wasapi = self.figure("idle CPU after plays, against a WASAPI client", "%", "bare WASAPI client, idle after a tone")
            for _ in range(spans):
                c0 = {k: self.cpu_seconds(p) for k, p in pids.items()}
                t0 = time.monotonic()
                time.sleep(self.args.idle / spans)
                c1 = {k: self.cpu_seconds(p) for k, p in pids.items()}
                span = time.monotonic() - t0
                pct = {k: (c1[k] - c0[k]) / span * 100 for k in pids}
                per_window.add(pct["ours"], pct["window"])
                per_wasapi.add(pct["ours"], pct["wasapi"])
            m.stop()
        finally:
            m.kill()
            if empty:
                self.close_empty(*empty)
            if base:
                base.stdin.close()
                base.wait(timeout=30)

    # ------------------------------------------------------------ unpacking, size

    def unpacking(self):
        log("\n== unpacking the clip archive (median of 5); load %s" % load_average())
        archive = os.path.join(self.x64, "payload", "clips.zip")
        scratch = tempfile.mkdtemp(prefix="marabel-unpack-")
        out = subprocess.run([os.environ["WINE"], os.path.join(self.x64, "bench", "unpack_time.exe"),
                              self.marabel.win_path(archive), self.marabel.win_path(scratch), "5"],
                             capture_output=True, text=True, timeout=300).stdout
        ours = [float(line.split()[-2]) for line in out.splitlines() if line.startswith("median:")]
        native = []
        for i in range(5):
            target = os.path.join(scratch, "unzip%d" % i)
            t0 = time.perf_counter()
            subprocess.run(["unzip", "-q", archive, "-d", target], check=True)
            native.append((time.perf_counter() - t0) * 1000)
        shutil.rmtree(scratch, ignore_errors=True)
        self.rows.append(("unpacking the clip archive (first start)",
                          "%.1f ms" % ours[0] if ours else "failed: %s" % out.strip(),
                          "%.1f ms" % statistics.median(native), "unzip -q of the same archive, natively"))

    def sizes(self):
        for arch in ("x86_64", "i686"):
            folder = os.path.join(self.build, arch)
            exe_path = os.path.join(folder, "app", "Marabel.exe")
            if not os.path.isfile(exe_path):
                continue
            exe = os.path.getsize(exe_path)
            carried = sum(os.path.getsize(os.path.join(folder, "payload", n))
                          for n in ("clips.zip", "bass.dll", "SkinH_EL.dll"))
            self.rows.append(("Marabel.exe (%s)" % arch, "%.0f KiB" % (exe / 1024), "%.0f KiB" % (carried / 1024),
                              "clips archive + bass.dll + SkinH_EL.dll"))

    # ------------------------------------------------------------ report

    def report(self, header):
        summaries = {name: s.summary() for name, s in self.series.items()}
        print(header)
        print()
        print("| Figure | Ratio to baseline | Marabel | Baseline | Baseline is | Rounds |")
        print("|---|---|---|---|---|---|")
        for name, s in summaries.items():
            if not s:
                print("| %s | n/a | n/a | n/a | %s | 0 |" % (name, self.series[name].against))
                continue
            digits = 2 if s["unit"] == "%" else 1
            ratio = stats.describe(s["ratio"], "×", 2).replace(" × (", "× (") if s["ratio"] else "n/a"
            print("| %s | %s | %s | %s | %s | %d |" % (name, ratio, stats.describe(s["value"], s["unit"], digits),
                                                      stats.describe(s["baseline"], s["unit"], digits),
                                                      s["against"], s["n"]))
        for figure, ours, baseline, against in self.rows:
            print("| %s | | %s | %s | %s | |" % (figure, ours, baseline, against))
        for name, steps in self.breakdowns.items():
            print()
            print("%s, from the trace (median ms since the request; step: time since the previous stamp):" % name)
            previous = 0.0
            for label, values in steps:
                at = statistics.median(values)
                print("  %-30s %8.1f   %+7.1f" % (label, at, at - previous))
                previous = at
        return summaries


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="the build folder holding x86_64/ (and i686/)")
    ap.add_argument("--rounds", type=int, default=20, help="rounds of the latency figures")
    ap.add_argument("--starts", type=int, default=7, help="rounds of the start-up figures")
    ap.add_argument("--idle", type=float, default=30.0, help="seconds of idle CPU measurement")
    ap.add_argument("--plays", type=int, default=100, help="plays before the memory figures")
    ap.add_argument("--only", choices=("startup", "latency", "slot", "idle", "against"), help="measure this group alone")
    ap.add_argument("--against", help="another build folder: --only against compares a later start with its own")
    ap.add_argument("--dpi", type=int, help="the display scale to measure at (96 is 100 %%)")
    args = ap.parse_args()
    for v in ("WINE", "WINEPREFIX", "PULSE_SERVER"):
        if not os.environ.get(v):
            raise SystemExit("the test environment is not up (source tests/env.sh; env_up)")
    if args.dpi:
        from support import marabel  # the tests' registry helpers
        desktop = r"HKCU\Control Panel\Desktop"
        before = marabel.registry_value(desktop, "LogPixels")
        marabel.set_registry_value(desktop, "LogPixels", args.dpi, "REG_DWORD")
        try:
            measure(args)
        finally:
            if before is None:
                marabel.delete_registry_value(desktop, "LogPixels")
            else:
                marabel.set_registry_value(desktop, "LogPixels", int(before, 0), "REG_DWORD")
    else:
        measure(args)


def measure(args):

    bench = Bench(args)
    wine_version = subprocess.run([os.environ["WINE"], "--version"], capture_output=True, text=True).stdout.strip()
    begin_load = load_average()
    log("%s; %d CPUs; load average %s" % (wine_version, os.cpu_count(), begin_load))
    try:
        if args.only in (None, "startup"):
            bench.startup()
        if args.only == "against" or (args.only is None and args.against):
            bench.against_build()
        if args.only in (None, "latency"):
            bench.latency()
        if args.only in (None, "slot"):
            bench.slot_latency()
        if args.only in (None, "idle"):
            bench.memory_and_idle()
        if args.only is None:
            bench.unpacking()
            bench.sizes()
    finally:
        bench.marabel.close_driver()
        shutil.rmtree(bench.scratch, ignore_errors=True)

    header = "Measured %s under %s, x86_64 build, %d CPUs; load average %s at the start, %s at the end." % (
        datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), wine_version, os.cpu_count(), begin_load,
        load_average())
    summaries = bench.report(header)
    path = os.path.join(bench.build, "bench-figures.json")
    previous = stats.load(path)
    if previous:
        print()
        moved = stats.disagreements(previous.get("figures", {}), summaries)
        print("Against the previous run (%s): %s" % (previous.get("when", "?"),
                                                    "every median within the spread" if not moved else
                                                    "%d figure(s) moved by more than their spread" % len(moved)))
        for name, field, before, now, spread in moved:
            print("  %s, %s: %.2f then, %.2f now (spread %.2f)" % (name, field, before, now, spread))
    kept = dict(previous.get("figures", {})) if previous else {}
    kept.update({k: v for k, v in summaries.items() if v})
    stats.save(path, {"when": datetime.datetime.now().isoformat(timespec="minutes"), "load": load_average(),
                      "figures": kept})


if __name__ == "__main__":
    main()
