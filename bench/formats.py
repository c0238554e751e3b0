#!/usr/bin/env python3
"""Figures of the formats the custom slots play besides MP3 and WAV (prints, never asserts): for a
1-minute file of each format made by ffmpeg, its decoding speed through bass.dll (the whole-file
loudness measurement, MARABEL_MeasureFile, which the program runs on every assignment) beside the
decoders alone in the harness, and its stream creation and memory while it plays against MP3's; the
loudness measurement of a 10-minute file; and the sizes of Marabel.exe and bass.dll. Needs the
environment of tests/env.sh up (bench/run.sh brings it up).

    python3 bench/formats.py --build BUILD/x86_64 [--i686 BUILD/i686]
"""
import argparse
import os
import shutil
import subprocess
import tempfile

from audio_latency import wine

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


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True)
    ap.add_argument("--i686", help="the shipped build, whose sizes are printed too")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    shutil.copy2(os.path.join(build, "audiolib", "bass.dll"), os.path.join(build, "bench", "bass.dll"))
    with tempfile.TemporaryDirectory(dir=os.environ.get("WORK")) as folder:
        made = [(label, make(folder, 60, name, options)) for label, name, options in FORMATS]
        print("1. Decoding speed of 1-minute files (multiples of real time, one core)")
        print("   %-26s %14s %14s" % ("", "bass.dll", "decoder alone"))
        for label, path in made:
            w = win(path)
            _, audio, wall, _, _ = wine(build, "bass_bench.exe", "measure", w)[-1].split()
            _, d_audio, d_wall = wine(build, "bass_bench.exe", "decode", w)[-1].split()
            print("   %-26s %12.0f x %12.0f x" % (label, float(audio) / float(wall), float(d_audio) / float(d_wall)))

        print("\n2. BASS_StreamCreateFile (median of 21, us) and the working set taken while it plays, against MP3")
        lines = [l.split() for l in wine(build, "bass_bench.exe", "streams", *[win(p) for _, p in made])
                 if l.startswith("stream ")]
        mp3 = float(lines[0][2])
        for (label, _), line in zip(made, lines):
            print("   %-26s create %7.0f us (%.2f x MP3; goal <= 2)   working set +%6.0f KB" %
                  (label, float(line[2]), float(line[2]) / mp3, float(line[4])))

        print("\n3. Loudness measurement of 10-minute files through bass.dll (MARABEL_MeasureFile)")
        for label, name, options in FORMATS[1:2] + FORMATS[4:5] + FORMATS[0:1]:
            path = make(folder, 600, name, options)
            _, audio, wall, lufs, peak = wine(build, "bass_bench.exe", "measure", win(path))[-1].split()
            print("   %-26s %.0f s of audio in %.3f s (%s LUFS, peak %s dBFS)" % (label, float(audio), float(wall), lufs, peak))

    print("\n4. Sizes")
    for b in filter(None, [build, args.i686 and os.path.abspath(args.i686)]):
        for f in ("app/Marabel.exe", "audiolib/bass.dll"):
            p = os.path.join(b, f)
            if os.path.exists(p):
                print("   %-40s %9d bytes" % (os.path.relpath(p, os.path.dirname(b)), os.path.getsize(p)))


if __name__ == "__main__":
    main()
