#!/usr/bin/env python3
"""Figures of the formats the custom slots play besides MP3 and WAV (prints, never asserts), each taken
through Marabel.exe and, beside it, through bass.dll in the harness (bench/bass_bench.exe):
  1. decoding speed of a 1-minute file of each format: in the program, the loudness measurement that
     runs when the file is dropped on a slot (its trace stamps around MARABEL_MeasureFile, which
     decodes the whole file); in the harness, the same export and the decoders alone;
  2. stream creation per format against MP3: in the program, a click on the slot (its stamps around
     the stream's creation, median of the clicks); in the harness, BASS_StreamCreateFile, with the
     working set taken while the stream plays;
  3. the loudness measurement of a 10-minute file;
  4. the sizes of Marabel.exe and bass.dll.
Needs the environment of tests/env.sh up (bench/run.sh brings it up).

    python3 bench/formats.py --build BUILD/x86_64 [--i686 BUILD/i686] [--clicks 21]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
from audio_latency import wine
from stats import read_trace

FORMATS = [  # label, file name, ffmpeg output options
    ("MP3 (reference)", "mp3.mp3", ["-c:a", "libmp3lame", "-b:a", "192k"]),
    ("M4A, index at the end", "end.m4a", ["-c:a", "aac", "-b:a", "128k"]),
    ("M4A, index at the start", "start.m4a", ["-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"]),
    ("AAC in ADTS", "adts.aac", ["-c:a", "aac", "-f", "adts"]),
    ("FLAC 16-bit 44.1 kHz", "s16.flac", ["-c:a", "flac"]),
    ("FLAC 24-bit 96 kHz", "hi.flac", ["-c:a", "flac", "-sample_fmt", "s32", "-ar", "96000"]),
    ("Ogg Vorbis", "vorbis.ogg", ["-c:a", "libvorbis"]),
    ("Ogg Opus", "opus.opus", ["-c:a", "libopus", "-b:a", "96k"]),
]
LONG = FORMATS[1:2] + FORMATS[4:5] + FORMATS[0:1]  # 10-minute files: M4A, FLAC and MP3
# The program's trace stamps around the loudness measurement and around a slot's stream creation.
MEASURING, MEASURED = "slot: loudness measuring", "slot: loudness measured"
CREATING, CREATED = "slot: stream creating", "slot: stream created"


def make(folder, seconds, name, options):
    src = os.path.join(folder, "src%d.wav" % seconds)
    if not os.path.exists(src):
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", src, "synth", str(seconds),
                        "pinknoise", "vol", "0.3"], check=True)
    out = os.path.join(folder, "%d-%s" % (seconds, name))
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", src] + options + [out], check=True)
    return out


def win(path):
    return subprocess.check_output([os.environ.get("WINE", "wine"), "winepath", "-w", path], text=True,
                                   stderr=subprocess.DEVNULL).strip()


def intervals(stamps, first, last):
    """Seconds from each stamp labelled `first` to the next one labelled `last`."""
    out, since = [], None
    for s in stamps:
        if s.label == first:
            since = s.counter
        elif s.label == last and since is not None:
            out.append(s.counter - since)
            since = None
    return out


class Program:
    """Marabel.exe driven as the whole-program tests drive it, with its trace read back."""

    def __init__(self, build, folder):
        os.environ["MARABEL_E2E_BUILD"] = build
        from support import marabel
        self.marabel = marabel
        self.trace = os.path.join(folder, "formats.trace")
        self.m = marabel.Marabel(name="bench-formats")
        self.m.env["MARABEL_TRACE"] = marabel.win_path(self.trace)
        self.m.start()

    def stamps(self):
        return read_trace(self.trace)

    def measure(self, slot, path, timeout=120):
        """Drops the file on a slot and accepts its name; seconds the loudness measurement took."""
        done = len(intervals(self.stamps(), MEASURING, MEASURED))
        self.m.drop("按钮_自定义音效_%d" % slot, self.marabel.win_path(path))
        box = self.m.wait_window(cls=self.marabel.INPUT_BOX_CLASS, title="输入", timeout=30)
        self.m.press(box["hwnd"], "确定")
        self.m.wait_gone("0x%x" % box["hwnd"])
        end = time.time() + timeout
        while time.time() < end:
            taken = intervals(self.stamps(), MEASURING, MEASURED)
            if len(taken) > done:
                return taken[done]
            time.sleep(0.1)
        raise SystemExit("the program measured nothing within %d s after %s was dropped" % (timeout, path))

    def creations(self, slots, clicks):
        """{slot: [seconds]} of the stream's creation on `clicks` rounds of clicks on each slot."""
        taken = {}
        for _ in range(clicks):
            for slot in slots:
                before = len(intervals(self.stamps(), CREATING, CREATED))
                self.m.click("按钮_自定义音效_%d" % slot)
                self.m.call("sleep", 150)
                after = intervals(self.stamps(), CREATING, CREATED)
                if len(after) != before + 1:
                    raise SystemExit("a click on slot %d created %d streams" % (slot, len(after) - before))
                taken.setdefault(slot, []).append(after[-1])
        self.m.click("按钮_停止播放")
        return taken

    def close(self):
        self.m.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True)
    ap.add_argument("--i686", help="the shipped build, whose sizes are printed too")
    ap.add_argument("--clicks", type=int, default=21, help="clicks on each slot for the stream creation")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    shutil.copy2(os.path.join(build, "audiolib", "bass.dll"), os.path.join(build, "bench", "bass.dll"))
    with tempfile.TemporaryDirectory(dir=os.environ.get("WORK")) as folder:
        made = [(label, make(folder, 60, name, options)) for label, name, options in FORMATS]
        long_ones = [(label, make(folder, 600, name, options)) for label, name, options in LONG]
        program = Program(build, folder)
        try:
            slots = list(range(1, len(made) + 1))
            measured = [program.measure(slot, path) for slot, (_, path) in zip(slots, made)]
            created = program.creations(slots, args.clicks)
            long_measured = [program.measure(1, path) for _, path in long_ones]
        finally:
            program.close()

        print("1. Decoding speed of 1-minute files (multiples of real time, one core; goal >= 500)")
        print("   %-26s %16s %14s %14s" % ("", "Marabel.exe", "bass.dll", "decoder alone"))
        for (label, path), seconds in zip(made, measured):
            w = win(path)
            _, audio, wall, _, _ = wine(build, "bass_bench.exe", "measure", w)[-1].split()
            _, d_audio, d_wall = wine(build, "bass_bench.exe", "decode", w)[-1].split()
            print("   %-26s %14.0f x %12.0f x %12.0f x" % (label, float(audio) / seconds, float(audio) / float(wall),
                                                          float(d_audio) / float(d_wall)))
        print("   (Marabel.exe: the loudness measurement after a drop on a slot, from its trace; bass.dll: the same "
              "export in the harness; decoder alone: decoding without the measurement)")

        print("\n2. Stream creation against MP3 (goal <= 2 x): Marabel.exe, a click on the slot (median of %d); "
              "bass.dll, BASS_StreamCreateFile (median of 21), and the working set taken while it plays" % args.clicks)
        lines = [l.split() for l in wine(build, "bass_bench.exe", "streams", *[win(p) for _, p in made])
                 if l.startswith("stream ")]
        mp3_program = statistics.median(created[slots[0]])
        mp3 = float(lines[0][2])
        for slot, (label, _), line in zip(slots, made, lines):
            ours = statistics.median(created[slot])
            print("   %-26s Marabel.exe %7.0f us (%.2f x)   bass.dll %7.0f us (%.2f x)   working set +%6.0f KB" %
                  (label, ours * 1e6, ours / mp3_program, float(line[2]), float(line[2]) / mp3, float(line[4])))

        print("\n3. Loudness measurement of 10-minute files (goal: well under a second)")
        for (label, path), seconds in zip(long_ones, long_measured):
            _, audio, wall, lufs, peak = wine(build, "bass_bench.exe", "measure", win(path))[-1].split()
            print("   %-26s Marabel.exe %.3f s   bass.dll %.3f s for %.0f s of audio (%s LUFS, peak %s dBFS)" %
                  (label, seconds, float(wall), float(audio), lufs, peak))

    print("\n4. Sizes")
    for b in filter(None, [build, args.i686 and os.path.abspath(args.i686)]):
        for f in ("app/Marabel.exe", "audiolib/bass.dll"):
            p = os.path.join(b, f)
            if os.path.exists(p):
                print("   %-40s %9d bytes" % (os.path.relpath(p, os.path.dirname(b)), os.path.getsize(p)))


if __name__ == "__main__":
    main()
