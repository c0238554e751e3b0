#!/usr/bin/env bash
# Benchmarks of Marabel under Wine: every figure printed beside the baseline it is compared to.
#   bash bench/run.sh [--runs 20] [--starts 5] [--idle 30] [--plays 100]
# Builds what it needs (x86_64 and i686, into $MARABEL_BUILD, default build/), brings up an environment
# of its own (tests/env.sh: Xvfb, Wine prefix, PulseAudio with the test sinks) in a fresh scratch
# folder on a free display, measures, and takes the environment down again. Prints, never asserts.
#
# Figures and their baselines:
#   start to window shown (first start, later start)  bench/empty_window.exe, a bare Win32 window
#   click and hotkey to the first sound (median)       bench/wasapi_baseline.exe, a tone written
#                                                      straight to WASAPI
#   working set, peak working set, handles             the same process right after its start
#   idle CPU of the process                            the bare Win32 window
#   unpacking the clip archive                         unzip -q of the same archive, natively
#   executable size (x86_64, i686)                     the payloads it carries
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
export MARABEL_BUILD=${MARABEL_BUILD:-$ROOT/build}
export JOBS=${JOBS:-2}

echo "== building x86_64 and i686 into $MARABEL_BUILD" >&2
bash scripts/build.sh x86_64 i686 >&2

export WORK
WORK=$(mktemp -d /tmp/marabel-bench.XXXXXX)
DISP=${DISP:-}
if [ -z "$DISP" ]; then
  for d in $(seq 140 199); do [ -e /tmp/.X$d-lock ] || { DISP=$d; break; }; done
fi
export DISP
source tests/env.sh
cleanup() { set +e; env_down >/dev/null 2>&1; rm -rf "$WORK"; }
trap cleanup EXIT
echo "== environment in $WORK on :$DISP" >&2
env_up >&2

set +e
python3 - "$@" <<'PY'
import argparse
import array
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import wave

ROOT = os.getcwd()
BUILD = os.environ["MARABEL_BUILD"]
X64 = os.path.join(BUILD, "x86_64")
os.environ["MARABEL_E2E_BUILD"] = X64
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import marabel  # noqa: E402

ap = argparse.ArgumentParser()
ap.add_argument("--runs", type=int, default=20, help="presses per latency figure")
ap.add_argument("--starts", type=int, default=5, help="starts per start-up figure")
ap.add_argument("--idle", type=float, default=30.0, help="seconds of idle CPU measurement")
ap.add_argument("--plays", type=int, default=100, help="plays before the memory figures")
args = ap.parse_args()

RATE, FRAME = 48000, 4
SINK, SINK_NAME = "sinkA", "Test Sink A"      # the default output, where device 0 plays
TONE_THRESHOLD = 1000                          # the tone starts at half scale
CLIP_THRESHOLD = 200
CLIP_BUTTON, CLIP = "按钮_音效2", "激烈掌声"     # the effect played by click and by hotkey
HOTKEY, HOTKEY_VALUE = "ctrl+shift+a", "65,3"
WM_CLOSE = 0x10
rows = []


def row(figure, ours, baseline, against):
    rows.append((figure, ours, baseline, against))
    print("  %-40s %-22s %-22s %s" % (figure, ours, baseline, against), file=sys.stderr, flush=True)


def wall():
    return time.clock_gettime(time.CLOCK_REALTIME)


def median_ms(values):
    return "%.1f ms" % statistics.median(values) if values else "n/a"


def spread(values):
    return " (%.0f..%.0f, n=%d)" % (min(values), max(values), len(values)) if values else ""


# ---------------------------------------------------------------- start-up


def timed_start(m):
    """Seconds from the launch request to the visible main window."""
    t0 = time.monotonic()
    m.pid = m.launch()
    info = m.d("wait-window", "main", "visible", pid=m.pid, timeout=120)
    m.hwnd = info["hwnd"]
    return time.monotonic() - t0


def empty_window_start(d, exe):
    t0 = time.monotonic()
    pid = d("launch", marabel.win_path(exe))["pid"]
    info = d("wait-window", "class=MarabelBenchEmpty", "visible", pid=pid, timeout=60)
    took = time.monotonic() - t0
    return took, pid, info["hwnd"]


def close_empty(d, pid, hwnd):
    d("post", "0x%x" % hwnd, WM_CLOSE, 0, 0)
    d("wait-exit", pid, timeout=20)


def linux_pid(marker):
    """The Linux pid of the Wine process whose command line holds `marker`."""
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % p, "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if marker.lower() in cmd.lower() and "marabel-driver" not in cmd:
            return int(p)
    raise SystemExit("no Linux process for %s" % marker)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def idle_cpu(pid, seconds):
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    c1, t1 = cpu_seconds(pid), time.monotonic()
    return (c1 - c0) * 1000, t1 - t0


# ---------------------------------------------------------------- sound at the sink


class MonitorClock:
    """Records the sink's monitor and places every sample on CLOCK_REALTIME: a sample cannot arrive
    before it was recorded, so the earliest arrival of each read bounds the recording's start."""

    def __init__(self, sink):
        self.proc = subprocess.Popen(["parec", "-d", sink + ".monitor", "--raw", "--format=s16le", "--rate=%d" % RATE,
                                      "--channels=2", "--latency-msec=2"], stdout=subprocess.PIPE, bufsize=0)
        self.data = bytearray()
        self.start = None
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        for _ in range(250):
            if self.start is not None:
                break
            time.sleep(0.02)
        else:
            raise SystemExit("the monitor recording of %s does not flow" % sink)
        time.sleep(0.3)

    def _read(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 4096)
            now = wall()
            if not chunk:
                return
            self.data += chunk
            t0 = now - len(self.data) / FRAME / RATE
            if self.start is None or t0 < self.start:
                self.start = t0

    def stop(self):
        time.sleep(0.3)
        self.proc.terminate()
        self.proc.wait()
        self.thread.join()

    def first_sound_after(self, t, threshold, before=None):
        i = max(0, int((t - self.start) * RATE)) * 2
        end = len(self.data) // 2 if before is None else min(len(self.data) // 2, int((before - self.start) * RATE) * 2)
        d = memoryview(self.data).cast("h")
        for k in range(i, end):
            if abs(d[k]) > threshold:
                return self.start + (k // 2) / RATE
        return None


def delays(clock, stamps, threshold, lead_in=0.0):
    """Milliseconds from each stamp to the first sound after it (and before the next stamp)."""
    out = []
    for i, t in enumerate(stamps):
        nxt = stamps[i + 1] if i + 1 < len(stamps) else None
        s = clock.first_sound_after(t - 0.005, threshold, nxt)
        if s is not None:
            out.append((s - t - lead_in) * 1000)
    return out


def press_series(m, trigger, runs):
    """Stamps (CLOCK_REALTIME, taken just before the driver is asked) of `runs` triggers, each from a
    silent board."""
    stamps = []
    for _ in range(runs):
        m.click("按钮_停止播放")
        time.sleep(0.35)
        stamps.append(wall())
        trigger()
        time.sleep(0.45)
    return stamps


def clip_lead_in(caption, threshold):
    """Seconds from the start of the decoded clip to its first sample above threshold."""
    path = [os.path.join(ROOT, "resources", "clips", n) for n in os.listdir(os.path.join(ROOT, "resources", "clips"))
            if os.path.splitext(n)[0] == caption][0]
    pcm = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-ac", "2", "-ar", str(RATE), "-"],
                         capture_output=True, check=True).stdout
    d = memoryview(pcm[:len(pcm) // 2 * 2]).cast("h")
    for k in range(len(d)):
        if abs(d[k]) > threshold:
            return (k // 2) / RATE
    raise SystemExit("the clip %s is silent" % caption)


def tone_wav(path, seconds=0.15):
    """The baseline's tone: a 1 kHz cosine at half scale, 48 kHz stereo, full level from the first sample."""
    frames = int(seconds * RATE)
    samples = array.array("h")
    for n in range(frames):
        v = int(round(0.5 * math.cos(2 * math.pi * 1000.0 * n / RATE) * 32767))
        samples.extend((v, v))
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(samples.tobytes())


def wasapi_stamps(runs):
    """Stamps of the baseline's tones (taken in the program before its first write to WASAPI)."""
    exe = os.path.join(X64, "bench", "wasapi_baseline.exe")
    out = subprocess.run([os.environ["WINE"], exe, "latency", SINK_NAME, str(runs)], capture_output=True, text=True,
                         timeout=300, cwd=os.path.dirname(exe))
    if out.returncode:
        raise SystemExit("wasapi_baseline failed: %s" % out.stderr.strip())
    return [int(l.split()[1]) / 1e6 for l in out.stdout.splitlines() if l.startswith("play ")]


def proc_status(pid):
    """VmRSS, VmHWM (bytes) and the number of open file descriptors of a Linux process."""
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0]) * 1024
    values["fds"] = len(os.listdir("/proc/%d/fd" % pid))
    return values


# ---------------------------------------------------------------- the measurements

d = marabel.driver()
empty_exe = os.path.join(X64, "bench", "empty_window.exe")
for exe in (empty_exe, os.path.join(X64, "bench", "wasapi_baseline.exe")):
    if not os.path.isfile(exe):
        raise SystemExit("missing %s" % exe)
print("Wine %s; %d CPUs; load average %s" % (subprocess.run([os.environ["WINE"], "--version"], capture_output=True,
      text=True).stdout.strip(), os.cpu_count(), " ".join(open("/proc/loadavg").read().split()[:3])), file=sys.stderr)

print("\n== start to window shown (median of %d)" % args.starts, file=sys.stderr)
first, later = [], []
for i in range(args.starts):
    m = marabel.Marabel(name="bench-first%d" % i)
    first.append(timed_start(m) * 1000)
    m.stop()
    later.append(timed_start(m) * 1000)
    m.stop()
    m.kill()
base = []
for i in range(args.starts):
    took, pid, hwnd = empty_window_start(d, empty_exe)
    base.append(took * 1000)
    close_empty(d, pid, hwnd)
row("first start to window shown", median_ms(first) + spread(first), median_ms(base), "bare Win32 window")
row("later start to window shown", median_ms(later) + spread(later), median_ms(base), "bare Win32 window")

print("\n== to the first sound on %s (median of %d)" % (SINK_NAME, args.runs), file=sys.stderr)
# Custom slot 1 plays the baseline's own tone: the same sound through the program's whole path.
m = marabel.Marabel(name="bench-sound")
sounds = os.path.join(os.path.dirname(m.folder), "sounds")
os.makedirs(sounds, exist_ok=True)
tone = os.path.join(sounds, "tone.wav")
tone_wav(tone)
m.write_settings({"hotkey": {"btn2": HOTKEY_VALUE}, "music": {"file1": marabel.win_path(tone), "name1": "tone"}})
m.start()
time.sleep(1.0)
trips = []
for _ in range(20):
    t0 = time.monotonic()
    m.call("sleep", 0)
    trips.append((time.monotonic() - t0) * 1000)
button, slot = m.named(CLIP_BUTTON)["hwnd"], m.named("按钮_自定义音效_1")["hwnd"]
lead_in = clip_lead_in(CLIP, CLIP_THRESHOLD)
# Every series and the baseline on one recording, so that they share its clock.
results = {}
clock = MonitorClock(SINK)
for name, trigger, threshold, lead in (
        ("click on a custom slot (the tone)", lambda: m.click(slot), TONE_THRESHOLD, 0.0),
        ("click on an effect button", lambda: m.click(button), CLIP_THRESHOLD, 0.0),
        ("hotkey (SendInput) of an effect", lambda: m.keys(HOTKEY), CLIP_THRESHOLD, 0.0)):
    stamps = press_series(m, trigger, args.runs)
    results[name] = (stamps, threshold, lead)
m.click("按钮_停止播放")
time.sleep(0.5)
base_stamps = wasapi_stamps(args.runs)
clock.stop()
baseline = delays(clock, base_stamps, TONE_THRESHOLD)
for name, (stamps, threshold, lead) in results.items():
    values = delays(clock, stamps, threshold, lead)
    row(name + " to sound", median_ms(values) + spread(values), median_ms(baseline) + spread(baseline),
        "bare WASAPI tone; difference %+.1f ms" % (statistics.median(values) - statistics.median(baseline))
        if values and baseline else "bare WASAPI tone")
print("  (one monitor recording; its zero point is placed by the earliest arrival of its data, which the "
      "null sink's block rendering makes early by a few ms for every series alike; driver round trip "
      "%.1f ms; the effect clip, as ffmpeg decodes it, reaches the threshold %.1f ms after its start, which is "
      "not subtracted)" % (statistics.median(trips), lead_in * 1000),
      file=sys.stderr)

print("\n== memory and handles after %d plays" % args.plays, file=sys.stderr)
m.click("按钮_停止播放")
time.sleep(2.0)
linux = linux_pid(m.folder.split("drive_c", 1)[1].replace("/", "\\"))
start_info, start_status = m.process(), proc_status(linux)
buttons = [c["hwnd"] for c in m.controls() if c["class"] == "Button" and c["text"] in marabel.EFFECT_CAPTIONS.values()]
for i in range(args.plays):
    m.click(buttons[i % len(buttons)])
    time.sleep(0.08)
m.click("按钮_停止播放")
time.sleep(2.0)
after, after_status = m.process(), proc_status(linux)
mib = lambda b: "%.1f MiB" % (b / 1048576.0)  # noqa: E731
row("working set after %d plays" % args.plays, mib(after["working_set"]), mib(start_info["working_set"]),
    "right after start")
row("peak working set after %d plays" % args.plays, mib(after["peak_working_set"]),
    mib(start_info["peak_working_set"]), "right after start")
row("resident / peak resident (Linux) after %d plays" % args.plays,
    "%s / %s" % (mib(after_status["VmRSS"]), mib(after_status["VmHWM"])),
    "%s / %s" % (mib(start_status["VmRSS"]), mib(start_status["VmHWM"])), "right after start")
handles = lambda p: str(p["handles"]) if p.get("handles") else "n/a (0 from Wine)"  # noqa: E731
row("handles after %d plays" % args.plays, handles(after), handles(start_info), "right after start")
row("file descriptors of the Wine process after %d plays" % args.plays, str(after_status["fds"]),
    str(start_status["fds"]), "right after start")

print("\n== idle CPU over %.0f s" % args.idle, file=sys.stderr)
time.sleep(2.0)
ours_ms, span = idle_cpu(linux, args.idle)
m.stop()
m.kill()
took, pid, hwnd = empty_window_start(d, empty_exe)
time.sleep(2.0)
base_ms, base_span = idle_cpu(linux_pid("empty_window.exe"), args.idle)
close_empty(d, pid, hwnd)
row("idle CPU of the process", "%.0f ms in %.0f s (%.2f %%)" % (ours_ms, span, ours_ms / span / 10),
    "%.0f ms in %.0f s (%.2f %%)" % (base_ms, base_span, base_ms / base_span / 10), "bare Win32 window")

print("\n== unpacking the clip archive (median of 5)", file=sys.stderr)
archive = os.path.join(X64, "payload", "clips.zip")
scratch = tempfile.mkdtemp(prefix="marabel-unpack-")
out = subprocess.run([os.environ["WINE"], os.path.join(X64, "bench", "unpack_time.exe"), marabel.win_path(archive),
                      marabel.win_path(scratch), "5"], capture_output=True, text=True, timeout=300).stdout
ours = [float(line.split()[-2]) for line in out.splitlines() if line.startswith("median:")]
native = []
for i in range(5):
    target = os.path.join(scratch, "unzip%d" % i)
    t0 = time.perf_counter()
    subprocess.run(["unzip", "-q", archive, "-d", target], check=True)
    native.append((time.perf_counter() - t0) * 1000)
shutil.rmtree(scratch, ignore_errors=True)
row("unpacking the clip archive (first start)", "%.1f ms" % ours[0] if ours else "failed: %s" % out.strip(),
    median_ms(native), "unzip -q of the same archive, natively")

print("\n== executable size", file=sys.stderr)
for arch in ("x86_64", "i686"):
    folder = os.path.join(BUILD, arch)
    exe = os.path.getsize(os.path.join(folder, "app", "Marabel.exe"))
    carried = sum(os.path.getsize(os.path.join(folder, "payload", n)) for n in ("clips.zip", "bass.dll", "SkinH_EL.dll"))
    row("Marabel.exe (%s)" % arch, "%.0f KiB" % (exe / 1024), "%.0f KiB" % (carried / 1024),
        "clips archive + bass.dll + SkinH_EL.dll; the rest: %.0f KiB" % ((exe - carried) / 1024))
marabel.close_driver()

print("\n| Figure | Marabel | Baseline | Baseline is |")
print("|---|---|---|---|")
for figure, ours, baseline, against in rows:
    print("| %s | %s | %s | %s |" % (figure, ours, baseline, against))
PY
rc=$?
exit $rc
