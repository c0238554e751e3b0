"""The test microphone: a PulseAudio null sink whose monitor source is a capture endpoint, fed a known signal.

Under Wine the capture endpoint is named "Monitor of Test Microphone" (`ENDPOINT`, the monitor source's
description, which PulseAudio makes from the sink's); the sink itself is also listed as an output endpoint,
"Test Microphone". Wine lists the endpoints present when a process starts, so load the sink before the
program or test starts. Unloading it unplugs the microphone; loading it again plugs it back in, and a
running feed resumes by itself.

    with Microphone() as mic:          # loaded; unloaded (and the feed stopped) on exit
        mic.feed(tone(440, 1.0))       # played into it in a loop
        mic.wait_flowing()
        mic.down(); mic.up()           # unplugged, plugged back in (the feed resumes)

Run as a program, it feeds a file (or a tone) until it is terminated: into a sink loaded by the caller
(tests/env.sh's mic_feed), or, with `run`, into one it loads itself and unplugs on SIGUSR1 and plugs back
in on SIGUSR2, printing "up" or "down" once done (the Windows tests drive it so):
    python3 tests/support/mic.py feed|run [--channels N] (FILE | --tone HZ [--level L])
"""
import math
import os
import queue
import signal
import subprocess
import sys
import threading
import time

RATE = 48000
SINK = "testmic"
DESCRIPTION = "Test Microphone"
ENDPOINT = "Monitor of " + DESCRIPTION


def _pactl(*args):
    # pactl translates its messages; C keeps them readable in a failure.
    out = subprocess.run(["pactl", *args], capture_output=True, text=True, timeout=20,
                         env=dict(os.environ, LC_ALL="C"))
    if out.returncode != 0:
        raise RuntimeError("pactl %s failed: %s" % (" ".join(args), out.stderr.strip()))
    return out.stdout.strip()


def tone(freq, seconds, level=0.5, channels=1):
    """s16le samples of a sine at `freq` Hz (every channel alike)."""
    out = bytearray()
    for i in range(int(seconds * RATE)):
        s = int(round(level * 32767 * math.sin(2 * math.pi * freq * i / RATE)))
        out += s.to_bytes(2, "little", signed=True) * channels
    return bytes(out)


def clicks(period, level=0.8, width=0.001, channels=1):
    """One period of a click train: `width` seconds of a square pulse at `level`, then silence up to `period`
    seconds. Fed in a loop, it gives a click every `period` seconds, each with a sharp onset."""
    n, w = int(period * RATE), max(1, int(width * RATE))
    out = bytearray()
    for i in range(n):
        s = int(level * 32767) if i < w else 0
        out += s.to_bytes(2, "little", signed=True) * channels
    return bytes(out)


class Microphone:
    def __init__(self, channels=1, sink=SINK, description=DESCRIPTION):
        self.channels, self.sink, self.description = channels, sink, description
        self.module = None
        self._stop = threading.Event()
        self._proc = None
        self._thread = None
        self._data = None  # what is fed, kept across down() and up()

    @property
    def plugged(self):
        return self.module is not None

    def up(self):
        """Loads the sink (plugs the microphone in) and resumes the feed."""
        if self.module is None:
            self.module = _pactl("load-module", "module-null-sink", "sink_name=" + self.sink,
                                 "sink_properties=device.description='%s'" % self.description.replace(" ", "\\ "),
                                 "rate=%d" % RATE, "channels=%d" % self.channels, "norewinds=1")
            if self._data is not None and self._thread is None:
                self._start(self._data)
        return self

    def down(self):
        """Unloads the sink (unplugs the microphone); the feed resumes with up().
        The feed stops first: PulseAudio would move its stream to the default sink, the main output."""
        if self.module is not None:
            self._halt()
            module, self.module = self.module, None
            _pactl("unload-module", module)

    def feed(self, data):
        """Plays `data` (s16le, 48 kHz, `channels` interleaved) into the sink in a loop until stop_feed()."""
        if not data:
            raise ValueError("nothing to feed")
        self._halt()
        self._data = bytes(data)
        self._start(self._data)

    def flowing(self):
        """True when a feed stream plays into the sink."""
        sink = [l.split("\t")[0] for l in _pactl("list", "short", "sinks").splitlines() if l.split("\t")[1:2] == [self.sink]]
        return bool(sink) and any(l.split("\t")[1:2] == sink for l in _pactl("list", "short", "sink-inputs").splitlines())

    def wait_flowing(self, timeout=20):
        """Waits until the feed plays into the sink (starting pacat takes a second on a loaded machine)."""
        end = time.monotonic() + timeout
        while not self.flowing():
            if time.monotonic() > end:
                raise RuntimeError("the test microphone's feed does not flow")
            time.sleep(0.05)
        return self

    def _start(self, data):
        self._stop.clear()
        self._thread = threading.Thread(target=self._run, args=(data,), daemon=True)
        self._thread.start()

    def _run(self, data):
        cmd = ["pacat", "--playback", "-d", self.sink, "--raw", "--format=s16le", "--rate=%d" % RATE,
               "--channels=%d" % self.channels, "--latency-msec=20", "--client-name=test-microphone"]
        while not self._stop.is_set():
            proc = self._proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
            try:
                while not self._stop.is_set():
                    proc.stdin.write(data)
                    proc.stdin.flush()
            except OSError:
                pass
            proc.kill()
            proc.wait()
            try:
                proc.stdin.close()
            except OSError:
                pass
            self._stop.wait(0.1)

    def stop_feed(self):
        self._halt()
        self._data = None

    def _halt(self):
        self._stop.set()
        proc = self._proc
        if proc is not None and proc.poll() is None:
            proc.kill()
        if self._thread is not None:
            self._thread.join(timeout=10)
        self._thread = self._proc = None

    def close(self):
        self.stop_feed()
        self.down()

    def __enter__(self):
        return self.up()

    def __exit__(self, *exc):
        self.close()


def main(argv):
    import argparse
    ap = argparse.ArgumentParser(description="The test microphone from the command line.")
    ap.add_argument("command", choices=["feed", "run"],
                    help="feed: plays the signal into a sink loaded by the caller; run: loads the sink, "
                         "feeds it, unplugs it on SIGUSR1 and plugs it back in on SIGUSR2, unloads it on exit")
    ap.add_argument("file", nargs="?", help="raw s16le 48 kHz, the sink's channels")
    ap.add_argument("--tone", type=float, help="a sine of this frequency instead of a file")
    ap.add_argument("--level", type=float, default=0.5)
    ap.add_argument("--channels", type=int, default=1)
    ap.add_argument("--sink", default=SINK)
    args = ap.parse_intermixed_args(argv)
    if args.tone:
        data = tone(args.tone, 1.0, args.level, args.channels)
    elif args.file:
        with open(args.file, "rb") as f:
            data = f.read()
    else:
        ap.error("a file or --tone")
    mic = Microphone(channels=args.channels, sink=args.sink)
    events = queue.Queue()
    for sig, what in ((signal.SIGTERM, "exit"), (signal.SIGINT, "exit"), (signal.SIGUSR1, "down"),
                      (signal.SIGUSR2, "up")):
        signal.signal(sig, lambda *_, what=what: events.put(what))
    if args.command == "run":
        mic.up()
    mic.feed(data)
    # run prints a line when the feed flows and after each unplugging and plugging in.
    if args.command == "run":
        mic.wait_flowing()
        print("up", flush=True)
    while True:
        try:
            what = events.get(timeout=0.5)
        except queue.Empty:
            continue
        if what == "exit":
            break
        if args.command == "run" and what == "down":
            mic.down()
            print("down", flush=True)
        elif args.command == "run" and what == "up":
            mic.up().wait_flowing()
            print("up", flush=True)
    if args.command == "run":
        mic.close()
    else:
        mic.stop_feed()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
