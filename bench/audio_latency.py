#!/usr/bin/env python3
"""Audio figures of bass.dll under Wine, each beside its baseline (prints, never asserts):
play-to-sink latency against bare WASAPI, stream creation on the largest clip, decode speed against
ffmpeg, process CPU time while idle and while playing, and stream creation and memory for 10-minute
files against a 2-second clip. Needs the environment of tests/env.sh up;
bench/audio_latency.sh brings it up and runs this.

    python3 bench/audio_latency.py --build BUILD/x86_64 [--trials 20]
"""
import argparse
import glob
import os
import shutil
import statistics
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
from support.clock import MonitorClock

THRESHOLD = 1000                # a sample above this is sound (the tone starts at 16384)
SINK, SINK_NAME = "sinkB", "Test Sink B"


def wine(build, exe, *args, on_line=None):
    """Runs a benchmark program under Wine; returns its output lines."""
    env = dict(os.environ, WINEDLLPATH="", WINEPATH="")
    path = os.path.join(build, "bench", exe)
    proc = subprocess.Popen([os.environ["WINE"], path] + list(args), stdout=subprocess.PIPE, cwd=os.path.join(build, "bench"),
                            env=env, text=True)
    lines = []
    for line in proc.stdout:
        line = line.strip()
        lines.append(line)
        if on_line:
            on_line(proc.pid, line)
    code = proc.wait()
    if code:
        raise SystemExit("%s %s failed with exit code %d; its last lines: %s" % (exe, " ".join(args), code,
                                                                                  " | ".join(lines[-3:]) or "none"))
    return lines


def latencies(build, trials):
    """{exe: [ms]} for bass_bench.exe and wasapi_baseline.exe, in alternating halves of one recording, so
    that both are placed on the same estimate of the recording's clock."""
    mon = MonitorClock(SINK)
    mon.wait_flowing()
    time.sleep(0.3)
    runs = []
    for exe in ("bass_bench.exe", "wasapi_baseline.exe") * 2:
        n = trials // 2 + (trials % 2 if len(runs) < 2 else 0)
        lines = wine(build, exe, "latency", SINK_NAME, str(n))
        runs.append((exe, [int(l.split()[1]) / 1e6 for l in lines if l.startswith("play ")]))
    time.sleep(0.3)
    mon.stop()
    out = {}
    for exe, stamps in runs:
        found = out.setdefault(exe, [])
        for i, t in enumerate(stamps):
            s = mon.first_sound_after(t - 0.005, THRESHOLD)
            if s is not None and (i + 1 == len(stamps) or s < stamps[i + 1]):
                found.append((s - t) * 1000)
            else:
                print("  (%s: a tone was not found at the sink)" % exe)
    return out


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wakeups(pid):
    """Context switches of all the process's threads so far: a thread that sleeps until something happens
    adds none."""
    total = 0
    for status in glob.glob("/proc/%d/task/*/status" % pid):
        try:
            with open(status) as f:
                total += sum(int(l.split()[1]) for l in f if l.startswith(("voluntary_ctxt", "nonvoluntary_ctxt")))
        except OSError:
            pass
    return total


def cpu(build, exe, *args):
    """(CPU ms, thread wakeups per second) of the process between the markers idle-, play- and after-begin/-end."""
    marks = {}

    def on_line(pid, line):
        if line.endswith(("-begin", "-end")):
            marks[line] = (cpu_seconds(pid), time.monotonic(), wakeups(pid))

    wine(build, exe, "cpu", *args, on_line=on_line)
    def span(what):
        (c0, t0, w0), (c1, t1, w1) = marks[what + "-begin"], marks[what + "-end"]
        return (c1 - c0) * 1000, (w1 - w0) / (t1 - t0)
    return span("idle"), span("play"), span("after")


def prepare_build(build):
    """The build folder, absolute, once the test environment is up and its bass.dll sits beside the
    benchmark programs."""
    build = os.path.abspath(build)
    for v in ("WINE", "WINEPREFIX", "PULSE_SERVER"):
        if not os.environ.get(v):
            raise SystemExit("the test environment is not up (source tests/env.sh; env_up)")
    shutil.copy2(os.path.join(build, "audiolib", "bass.dll"), os.path.join(build, "bench", "bass.dll"))
    return build


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True)
    ap.add_argument("--trials", type=int, default=20)
    ap.add_argument("--seconds", type=float, default=5.0, help="length of the idle and playing CPU spans")
    args = ap.parse_args()
    build = prepare_build(args.build)
    clips = glob.glob(os.path.join(ROOT, "resources", "clips", "*.[mM][pP]3"))
    largest = max(clips, key=os.path.getsize)
    clip = os.path.join(build, "bench", "largest.mp3")   # an ASCII name for the command line
    shutil.copy2(largest, clip)
    winclip = "Z:" + clip.replace("/", "\\")
    print("bass.dll %s; largest clip %s (%.0f KB)" % (os.path.join(build, "audiolib", "bass.dll"),
                                                      os.path.basename(largest), os.path.getsize(largest) / 1024))

    print("\n1. BASS_ChannelPlay (bare WASAPI: first write) to the first sound at the sink's monitor (%d tones each, ms)"
          % args.trials)
    found = latencies(build, args.trials)
    ours, base = found["bass_bench.exe"], found["wasapi_baseline.exe"]
    mo, mb = statistics.median(ours), statistics.median(base)
    print("   bass.dll       median %6.2f  min %6.2f  max %6.2f" % (mo, min(ours), max(ours)))
    print("   bare WASAPI    median %6.2f  min %6.2f  max %6.2f" % (mb, min(base), max(base)))
    print("   ratio %.2f; goal <= 1.1 x baseline + 1 ms = %.2f ms: %s" %
          (mo / mb if mb else float("inf"), 1.1 * mb + 1, "met" if mo <= 1.1 * mb + 1 else "NOT met"))

    print("\n2. BASS_StreamCreateFile on the largest clip (under Wine, us)")
    times = [float(l.split()[1]) for l in wine(build, "bass_bench.exe", "create", winclip, "50") if l.startswith("create ")]
    med = statistics.median(times)
    print("   first (cold) %.0f; median of %d %.0f; min %.0f" % (times[0], len(times), med, min(times)))
    print("   goal < 2000 us: %s" % ("met" if med < 2000 else "NOT met"))

    print("\n3. Decode speed of the largest clip (multiples of real time)")
    _, audio, wall = wine(build, "bass_bench.exe", "decode", winclip)[-1].split()
    ours = float(audio) / float(wall)
    duration = float(subprocess.check_output(["ffprobe", "-v", "quiet", "-show_entries", "format=duration",
                                              "-of", "csv=p=0", largest]))
    t0, n = time.monotonic(), 0
    while time.monotonic() - t0 < 1.0:
        subprocess.run(["ffmpeg", "-v", "quiet", "-threads", "1", "-i", largest, "-f", "null", "-"], check=True)
        n += 1
    ff = n * duration / (time.monotonic() - t0)
    print("   bass decoder under Wine                    %6.0f x real time" % ours)
    print("   ffmpeg natively (process start included)   %6.0f x real time" % ff)

    print("\n4. CPU time of the process and its threads' wakeups (per %.0f s span)" % args.seconds)
    ours = cpu(build, "bass_bench.exe", SINK_NAME, winclip, str(args.seconds))
    base = cpu(build, "wasapi_baseline.exe", SINK_NAME, str(args.seconds))
    for label, o, b in zip(("idle before any play", "playing", "idle after playing"), ours, base):
        print("   %-21s bass.dll %5.0f ms, %5.0f wakeups/s   bare WASAPI %5.0f ms, %5.0f wakeups/s" % (label + ":", o[0], o[1], b[0], b[1]))

    print("\n5. BASS_StreamCreateFile on 10-minute files against a 2-second clip (median of 21, under Wine),"
          " and the process's working set taken while each plays")
    made = long_files(build)
    lines = [l.split() for l in wine(build, "bass_bench.exe", "streams", *[w for _, _, w in made]) if l.startswith("stream ")]
    by_label = {}
    for (label, _, _), (_, _, create_us, _, working_kb) in zip(made, lines):
        by_label[label] = float(create_us)
        print("   %-22s create %8.0f us   working set +%7.0f KB" % (label, float(create_us), float(working_kb)))
    for kind in ("WAV", "MP3"):
        ratio = by_label["10-minute " + kind] / by_label["2-second " + kind]
        print("   10-minute %s / 2-second %s: %.2f; goal <= 2: %s" % (kind, kind, ratio, "met" if ratio <= 2 else "NOT met"))


def long_files(build):
    """[(label, path, Windows path)] of a 2-second and a 10-minute WAV and MP3 (a tone with noise, made by
    sox and lame in the build's bench folder)."""
    out = []
    for seconds, name in ((2, "2-second"), (600, "10-minute")):
        wav = os.path.join(build, "bench", "long%d.wav" % seconds)
        mp3 = os.path.join(build, "bench", "long%d.mp3" % seconds)
        if not os.path.exists(wav):
            subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", str(seconds),
                            "sine", "440", "pinknoise", "vol", "0.3"], check=True)
        if not os.path.exists(mp3):
            subprocess.run(["lame", "--quiet", "-b", "128", wav, mp3], check=True)
        for kind, path in (("WAV", wav), ("MP3", mp3)):
            out.append(("%s %s" % (name, kind), path, "Z:" + path.replace("/", "\\")))
    return out


if __name__ == "__main__":
    main()
