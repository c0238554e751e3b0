"""The recording clock: a sink's monitor recorded with parec, every sample placed on CLOCK_REALTIME.

Wine's GetSystemTimePreciseAsFileTime reads the same clock, so stamps taken inside Windows programs
(the program's trace, the WASAPI baseline) and by Python share one time line with the recording.
"""
import os
import subprocess
import threading
import time

RATE, FRAME = 48000, 4  # s16le stereo


def wall():
    """Seconds on CLOCK_REALTIME."""
    return time.clock_gettime(time.CLOCK_REALTIME)


class MonitorClock:
    """Records `sink`'s monitor. A sample cannot arrive before it was recorded, so the earliest
    arrival of each read bounds the recording's start from above; the null sink renders in blocks,
    which places that start early by a few milliseconds for every series alike."""

    def __init__(self, sink):
        self.sink = sink
        self.proc = subprocess.Popen(["parec", "-d", sink + ".monitor", "--raw", "--format=s16le",
                                      "--rate=%d" % RATE, "--channels=2", "--latency-msec=2"],
                                     stdout=subprocess.PIPE, bufsize=0)
        self.data = bytearray()
        self.start = None  # CLOCK_REALTIME of sample 0
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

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

    def wait_flowing(self, settle=0.3):
        for _ in range(250):
            if self.start is not None:
                time.sleep(settle)
                return self
            time.sleep(0.02)
        self.stop()
        raise RuntimeError("the monitor recording of %s does not flow" % self.sink)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.thread.join()

    def __enter__(self):
        return self.wait_flowing()

    def __exit__(self, *exc):
        self.stop()

    def now(self):
        """Seconds since the recording's first sample."""
        return wall() - self.start

    def first_sound_after(self, t, threshold, before=None):
        """CLOCK_REALTIME of the first sample above `threshold` in [t, before), or None."""
        start = self.start
        d = memoryview(self.data[:len(self.data) // 2 * 2]).cast("h")
        i = max(0, int((t - start) * RATE)) * 2
        end = len(d) if before is None else min(len(d), max(0, int((before - start) * RATE)) * 2)
        for k in range(i, end):
            if d[k] > threshold or d[k] < -threshold:
                return start + (k // 2) / RATE
        return None


class FileClock:
    """The time of a recording that a recorder writes to `path` (s16le stereo), in seconds from its
    first sample, read from how far the file has grown. The file lags the capture by the recorder's
    buffering, so the least lagging reading seen so far is kept; `wait` keeps reading while it waits."""

    def __init__(self, path, rate=RATE):
        self.path, self.rate = path, rate
        self.offset = None

    def now(self):
        t = time.monotonic()
        offset = os.path.getsize(self.path) // FRAME / self.rate - t
        self.offset = offset if self.offset is None else max(self.offset, offset)
        return t + self.offset

    def wait(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.now()
            time.sleep(0.02)
