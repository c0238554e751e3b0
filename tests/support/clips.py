"""Sound files made at test time for the custom slots and the audio tests: sines written by sox, and
encoded by ffmpeg into the formats a host brings along."""
import os
import subprocess


def run(command, what):
    """Runs a tool that makes `what`; an error of the tool fails the test with its message."""
    out = subprocess.run(command, capture_output=True, text=True)
    if out.returncode:
        raise AssertionError("cannot make %s: %s" % (what, out.stderr))


def make_wav(path, frequency, seconds=1.5, gain_db=-6):
    """A mono 44.1 kHz 16-bit sine WAV file of `gain_db` peak level."""
    run(["sox", "-n", "-r", "44100", "-c", "1", "-b", "16", path, "synth", str(seconds), "sine", str(frequency),
         "gain", str(gain_db)], path)


def make_tone(path, frequency, gain_db=-6, seconds=1.5, rate=44100, codec=()):
    """A stereo sine of `gain_db` peak level, written by sox, then encoded by ffmpeg with `codec`."""
    wav = path if not codec else path + ".wav"
    run(["sox", "-n", "-r", str(rate), "-c", "2", "-b", "16", wav, "synth", str(seconds), "sine", str(frequency),
         "gain", str(gain_db)], wav)
    if codec:
        run(["ffmpeg", "-v", "error", "-y", "-i", wav] + list(codec) + [path], path)
        os.remove(wav)
