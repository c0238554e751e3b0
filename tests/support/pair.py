"""Two outputs on one clock: two sinks remapped onto Test Sink C's left and right channel, so that one
recording of Test Sink C holds what reached either, and the offset between a click on one and the same
click on the other is read sample by sample. Shared by the whole-program tests and the benchmarks.

    with PairedSinks(default=True) as pair:      # before the program starts: Wine lists endpoints then
        ... start the program: MAIN_DESCRIPTION is its output, MONITOR_DESCRIPTION its monitor ...
        with pair.recording() as rec:
            ... play clicks ...
        offsets, levels, n_main, n_monitor = click_offsets(rec.data)
    placed = placed_offsets(trace)   # the program run with MARABEL_TRACE naming `trace`

`default=True` makes the main sink the system's default output while the pair is loaded (the previous
default comes back on exit), as a user who leaves the output on "系统默认通道输出" has it.
"""
import os
import struct
import subprocess
import wave

from support.clock import MonitorClock, RATE

MASTER = "sinkC"
MAIN, MAIN_DESCRIPTION = "pairMain", "Test_Pair_Main"
MONITOR, MONITOR_DESCRIPTION = "pairMonitor", "Test_Pair_Monitor"
CLICK_THRESHOLD = 8000          # the clicks are at 0.8 (26214)


def _pactl(*args):
    out = subprocess.run(["pactl", *args], capture_output=True, text=True, env=dict(os.environ, LC_ALL="C"), timeout=20)
    if out.returncode:
        raise RuntimeError("pactl %s failed: %s" % (" ".join(args), out.stderr.strip()))
    return out.stdout.strip()


class PairedSinks:
    def __init__(self, default=False):
        self.default = default
        self.modules, self.previous_default = [], None

    def __enter__(self):
        try:
            for sink, description, channel in ((MAIN, MAIN_DESCRIPTION, "front-left"),
                                               (MONITOR, MONITOR_DESCRIPTION, "front-right")):
                self.modules.append(_pactl("load-module", "module-remap-sink", "sink_name=" + sink,
                                           "master=" + MASTER, "channels=2", "remix=no",
                                           "channel_map=front-left,front-right",
                                           "master_channel_map=%s,%s" % (channel, channel),
                                           "sink_properties=device.description=" + description))
            if self.default:
                self.previous_default = _pactl("get-default-sink")
                _pactl("set-default-sink", MAIN)
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        if self.previous_default:
            _pactl("set-default-sink", self.previous_default)
            self.previous_default = None
        while self.modules:
            _pactl("unload-module", self.modules.pop())

    @staticmethod
    def recording():
        """A MonitorClock of the master sink: left is the main output, right the monitor."""
        return MonitorClock(MASTER)


def write_click_wav(path):
    """A 16-bit stereo WAV at RATE: a 1 ms click at 0.8, then 100 ms of silence."""
    click = struct.pack("<hh", 26214, 26214) * (RATE // 1000)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(click + bytes(4 * RATE // 10))


def click_offsets(data, threshold=CLICK_THRESHOLD):
    """Milliseconds by which each click on the right channel (the monitor) follows the same click on the
    left (the main output), the right click's peak over the left's, and the clicks counted on either
    channel. `data` is s16le stereo at RATE; clicks more than 50 ms apart are not paired."""
    d = memoryview(bytes(data[:len(data) // 4 * 4])).cast("h")
    left, right = d[0::2], d[1::2]

    def onsets(x):
        out, i = [], 0
        while i < len(x):
            if abs(x[i]) > threshold:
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
        near = [j for j in rs if abs(j - i) < RATE * 3 // 20]
        if near:
            offsets.append((near[0] - i) * 1000 / RATE)
            levels.append(peak(right, near[0]) / max(1, peak(left, i)))
    return offsets, levels, len(ls), len(rs)


def placed_offsets(trace):
    """Milliseconds by which the audio library itself placed each click on the monitor after the main output,
    read from its trace (MARABEL_TRACE): each output's "audio: onset" stamp says when its client plays the
    click (the stamp's time plus the frames queued before the click, over the rate). What a recording finds
    beyond that lies below the library's clients: Wine's audio layer and the sound server. The main output
    is the endpoint whose onset comes first; a monitor onset more than 150 ms after it is not paired."""
    onsets = []
    try:
        with open(trace, errors="replace") as f:
            for line in f:
                p = line.split()
                if len(p) >= 16 and p[4:6] == ["audio:", "onset"]:
                    onsets.append((int(p[0]) / int(p[1]) + (int(p[6]) + int(p[10])) / int(p[12]), p[-1]))
    except (OSError, ValueError, ZeroDivisionError):
        return []
    if not onsets:
        return []
    main_id, out, main_at = onsets[0][1], [], None
    for at, endpoint in onsets:
        if endpoint == main_id:
            main_at = at
        elif main_at is not None and at - main_at < 0.15:
            out.append((at - main_at) * 1000)
            main_at = None
    return out
