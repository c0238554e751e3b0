"""A host's whole evening in one run, with the three test sinks.

First start on a clean profile; the output device "Test Sink B" chosen in the combo box; the volume
slider dragged to 60; hotkeys bound through the hotkey dialog for three effects and for the stop
button; two custom slots filled through the file dialog and the name box; the skin stepped twice;
the window hidden to the tray; the hotkeys fired while another program has the focus, cutting each
other off and stopped by the stop hotkey; quit through the tray menu. Then the second start: every
choice is back, the hotkeys are live and nothing is deployed again.

What is checked is what the host sees and hears: window texts, tooltips, the settings file, screen
pixels, and the sound on each sink compared with the clip decoded by ffmpeg.
"""
import glob
import math
import operator
import os
import subprocess
import unittest

from support.clips import make_wav
from support.clock import FileClock
from support.marabel import (HOTKEY_DIALOG_CLASS, INPUT_BOX_CLASS, ROOT, LAYOUT, MarabelTest, Recorders, Recording, hotkey_free,
                             skin_source, tray_icons, win_path)

SINKS = ("Test Sink A", "Test Sink B", "Test Sink C")
TARGET = "Test Sink B"
VOLUME = 60
TRAY_TIP = "Tesserin"
UNBOUND = "右键设置快捷键"
FILE_DIALOG_TITLE = "选择自定义音效"
RATE = 48000
THRESHOLD = 200
BLOCK = 240            # frames per energy block (5 ms)
WINDOW = 4             # blocks per envelope window (20 ms)
PIECE = 20             # windows per compared piece (0.4 s)
SEARCH = 1.5           # seconds after a press within which its sound must begin

WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP = 0x0200, 0x0201, 0x0202
HKM_GETHOTKEY = 0x0402
HOTKEYF_SHIFT, HOTKEYF_CONTROL, HOTKEYF_ALT = 1, 2, 4

# (button, caption, keys pressed, HOTKEYF flags, settings value, tooltip)
BINDINGS = [
    ("按钮_音效1", "群众笑声", "ctrl+shift+m", HOTKEYF_CONTROL | HOTKEYF_SHIFT, "77,3", "快捷键:Ctrl + Shift + M"),
    ("按钮_音效25", "放屁", "ctrl+alt+k", HOTKEYF_CONTROL | HOTKEYF_ALT, "75,5", "快捷键:Ctrl + Alt + K"),
    ("按钮_音效12", "精神病热线", "ctrl+shift+j", HOTKEYF_CONTROL | HOTKEYF_SHIFT, "74,3", "快捷键:Ctrl + Shift + J"),
    ("按钮_停止播放", "停止播放", "shift+alt+s", HOTKEYF_SHIFT | HOTKEYF_ALT, "83,6", "快捷键:Shift + Alt + S"),
]
KEYS = {caption: keys for _, caption, keys, _, _, _ in BINDINGS}
SETTINGS_KEYS = {"按钮_音效1": "btn1", "按钮_音效25": "btn25", "按钮_音效12": "btn12", "按钮_停止播放": "btn_stop"}

# (slot, WAV file, tone in Hz, name typed into the name box or None to accept the proposed one)
SLOTS = [(2, "opening-660Hz.wav", 660, None), (7, "closing-990Hz.wav", 990, "散场")]


# ---------------------------------------------------------------- sound


class Take:
    """Records the three sinks; `mark()` is the time of the target sink's recording, in seconds
    (support.clock.FileClock)."""

    def __init__(self):
        self.recorders = Recorders(list(SINKS))
        self.clock = FileClock(self.recorders.recorders[TARGET].path, RATE)
        self.result = None

    def __enter__(self):
        self.recorders.__enter__()
        self.wait(0.3)
        return self

    def __exit__(self, *exc):
        self.recorders.__exit__(*exc)
        self.result = self.recorders.result

    def now(self):
        return self.clock.now()

    def mark(self):
        self.wait(0.1)
        return self.now()

    def wait(self, seconds):
        self.clock.wait(seconds)


def energies(rec, start=0.0, end=None):
    """Sum of squares of the left channel per 5 ms block from `start` seconds."""
    s = rec.samples
    a = int(start * RATE)
    b = len(s) // 2 if end is None else min(len(s) // 2, int(end * RATE))
    return [sum(v * v for v in s[2 * i:2 * (i + BLOCK):2]) for i in range(a, b - BLOCK + 1, BLOCK)]


def envelope(blocks, first, count):
    """RMS of `count` 20 ms windows from block `first`."""
    return [math.sqrt(sum(blocks[first + WINDOW * j:first + WINDOW * (j + 1)]) / (WINDOW * BLOCK))
            for j in range(count)]


def correlation(a, b):
    n = min(len(a), len(b))
    a, b = a[:n], b[:n]
    ma, mb = sum(a) / n, sum(b) / n
    cov = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    va = math.sqrt(sum((x - ma) ** 2 for x in a))
    vb = math.sqrt(sum((y - mb) ** 2 for y in b))
    return cov / (va * vb) if va and vb else 0.0


_decoded = {}


def decoded(caption):
    """The clip of an effect decoded by ffmpeg to the sink's format; its first sound's energy blocks."""
    if caption not in _decoded:
        paths = [p for p in glob.glob(os.path.join(ROOT, "resources", "clips", "*"))
                 if os.path.splitext(os.path.basename(p))[0] == caption]
        if len(paths) != 1:
            raise AssertionError("no clip %s under resources/clips" % caption)
        # The clips are mono; the program plays them at the same level on both channels.
        out = subprocess.run(["ffmpeg", "-v", "error", "-i", paths[0], "-af", "pan=stereo|c0=c0|c1=c0", "-f", "s16le",
                              "-ar", str(RATE), "pipe:1"], capture_output=True, timeout=60)
        if out.returncode or not out.stdout:
            raise AssertionError("ffmpeg cannot decode %s: %s" % (paths[0], out.stderr.decode(errors="replace")))
        clip = Recording(out.stdout)
        _decoded[caption] = (clip, energies(clip, clip.first_sound(THRESHOLD)))
    return _decoded[caption]


def waveform_match(rec, t_heard, clip, t_clip, reach=0.03, length=0.02):
    """Where `length` seconds of the clip's left channel from `t_clip` lie in the recording within
    `reach` seconds of `t_heard`: (the best normalised correlation, the gain there (the heard samples
    over the clip's, by least squares), the time there)."""
    n, k = int(length * RATE), int(reach * RATE)
    a, b = int(t_clip * RATE), max(0, int(t_heard * RATE) - k)
    c = clip.samples[2 * a:2 * (a + n):2]
    h = rec.samples[2 * b:2 * (b + n + 2 * k):2]
    cc = sum(map(operator.mul, c, c))
    if len(c) < n or len(h) < n or not cc:
        return 0.0, 0.0, t_heard
    best, gain, at = 0.0, 0.0, t_heard
    energy = sum(map(operator.mul, h[:n], h[:n]))
    for lag in range(len(h) - n + 1):
        if lag:
            energy += h[lag + n - 1] ** 2 - h[lag - 1] ** 2
        if energy > 0:
            dot = sum(map(operator.mul, h[lag:lag + n], c))
            r = dot / math.sqrt(energy * cc)
            if r > best:
                best, gain, at = r, dot / cc, (b + lag) / RATE
    return best, gain, at


def heard(rec, mark, caption, length, search=SEARCH):
    """Where and how the clip of `caption` is heard after `mark`: (onset, [(correlation, gain, time)]
    per piece, how much later than a play straight on from the onset its last matched piece was heard).

    The clip is followed piece by piece (0.4 s each) by its envelope: the first piece is placed
    anywhere within `search` seconds after the mark, every further one within 0.2 s of where the one
    before ended, so the silence of a late buffer on a loaded machine does not lose the track. In
    each piece one of its loudest 20 ms stretches is then found sample by sample in the recording,
    which also fixes where the piece lies: the program plays the clip's own samples (resampled as ffmpeg
    does), so the right clip correlates near 1 and its gain is the volume."""
    clip, clip_blocks = decoded(caption)
    c0 = clip.first_sound(THRESHOLD)
    pieces = max(1, int(round(min(length, clip.duration - c0 - 0.1) / 0.4)))
    blocks = energies(rec, mark, mark + search + 0.4 * pieces + 0.5)
    span = PIECE * WINDOW
    matches, position, onset, late = [], None, None, 0.0
    for k in range(pieces):
        reference = envelope(clip_blocks, k * span, PIECE)
        if position is None:
            lags = range(0, int(search * 200))
        else:
            lags = range(max(0, position + span - 40), position + span + 41)
        lags = [lag for lag in lags if lag + span <= len(blocks)]
        if not lags:
            break
        _, position = max((correlation(envelope(blocks, lag, PIECE), reference), lag) for lag in lags)
        onset = mark + position * BLOCK / RATE if onset is None else onset
        # The three loudest 20 ms of the piece, 0.1 s apart, until one is found.
        tried, match = [], (0.0, 0.0, 0.0)
        for j in sorted(range(PIECE), key=lambda j: -reference[j]):
            if len(tried) == 3 or match[0] > 0.9:
                break
            if any(abs(j - t) < 5 for t in tried):
                continue
            tried.append(j)
            found = waveform_match(rec, mark + (position + WINDOW * j) * BLOCK / RATE, clip,
                                   c0 + (k * span + WINDOW * j) * BLOCK / RATE)
            if found[0] > match[0]:
                match, loudest = found, j
        matches.append(match)
        if match[0] > 0.9:
            position = round((match[2] - mark) * RATE / BLOCK) - WINDOW * loudest
            late = match[2] - onset - (k * span + WINDOW * loudest) * BLOCK / RATE
    return onset, matches, late


def peak(rec, start, end=None):
    s = rec.samples
    a = max(0, int(start * RATE)) * 2
    b = len(s) if end is None else min(len(s), int(end * RATE) * 2)
    return max((abs(v) for v in s[a:b]), default=0)


# ---------------------------------------------------------------- skins by their pixels

SKIN_POINTS = [(200, 425),                                                       # window, below the board
               (LAYOUT["分组框10"][1] + 92, LAYOUT["分组框10"][2] + 162),            # inside the effect group
               (LAYOUT["按钮_自定义音效_1"][1] + 38, LAYOUT["按钮_自定义音效_1"][2] + 4)]  # face of a custom slot
SKIN_TOLERANCE = 4


def rgb(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def skin_colours(number, client_height):
    """The colours the skin paints at SKIN_POINTS (vertical gradients interpolated at each point)."""
    source = skin_source(number)

    def at(fill, offset, span):
        colours = [rgb(c) for c in source[fill].split()]
        top, bottom = colours[0], colours[-1]
        return tuple(round(t + (b - t) * offset / span) for t, b in zip(top, bottom))

    group, slot = LAYOUT["分组框10"], LAYOUT["按钮_自定义音效_1"]
    return [at(("window", "fill"), SKIN_POINTS[0][1], client_height),
            at(("group", "fill"), SKIN_POINTS[1][1] - group[2], group[4]),
            at(("button.normal", "fill"), SKIN_POINTS[2][1] - slot[2], slot[4])]


def distance(a, b):
    return max(abs(x - y) for p, q in zip(a, b) for x, y in zip(p, q))


# ---------------------------------------------------------------- the evening


def held(combo):
    """True while some program holds the system-wide hotkey."""
    return not hotkey_free(combo)


class JourneyTest(MarabelTest):
    # --- steps

    def look(self, m):
        m.call("cursor", "5,5")  # no button is hot
        return [rgb(c) for c in m.pixels(SKIN_POINTS)]

    def assert_skin(self, m, number):
        height = m.window()["client"][3]
        want = skin_colours(number, height)
        others = [n for n in range(1, 34) if n != number]
        seen = []

        def shows():
            seen[:] = [self.look(m)]
            return distance(seen[0], want) <= SKIN_TOLERANCE
        self.wait_until(shows, 10, "the window does not show skin %d" % number)
        nearest = min(others, key=lambda n: distance(seen[0], skin_colours(n, height)))
        self.assertGreater(distance(seen[0], skin_colours(nearest, height)), SKIN_TOLERANCE,
                           "skin %d looks like skin %d" % (number, nearest))

    def drag_volume(self, m, position):
        """Drags the slider's thumb with the mouse to `position`; the settings values seen on the way."""
        slider = m.named("滑块条1")
        x0, y0, width, height = slider["rect"]
        y = height // 2
        # Find the thumb on the screen by the colour the skin paints it.
        thumb = rgb(skin_source(28)[("trackbar", "thumb")])
        row = [rgb(c) for c in m.pixels([(x0 + x, y0 + y) for x in range(width)])]
        xs = [x for x, c in enumerate(row) if distance([c], [thumb]) <= SKIN_TOLERANCE]
        self.assertTrue(xs, "no thumb on the slider's middle row: %s" % sorted(set(row)))
        x = (xs[0] + xs[-1]) // 2
        selector = "0x%x" % slider["hwnd"]
        lparam = lambda x: (y << 16) | x  # noqa: E731
        m.call("send", selector, WM_LBUTTONDOWN, 1, lparam(x))
        seen = []
        while m.volume() > position and x > 0:
            x -= 3 if m.volume() > position + 4 else 1
            m.call("send", selector, WM_MOUSEMOVE, 1, lparam(x))
            value = m.settings().get("music", {}).get("volume")
            if not seen or seen[-1] != value:
                seen.append(value)
        m.call("send", selector, WM_LBUTTONUP, 0, lparam(x))
        return seen

    def bind(self, m, button, caption, keys, flags):
        """Right-click, press the combination into the dialog's hotkey control, OK."""
        m.right_click(button)
        dialog = m.wait_window(cls=HOTKEY_DIALOG_CLASS, title="修改快捷键:" + caption)
        box = [c for c in m.call("controls", "0x%x" % dialog["hwnd"])["controls"]
               if c["class"].lower() == "msctls_hotkey32"]
        self.assertEqual(len(box), 1)
        box = box[0]
        self.wait_until(lambda: m.window("0x%x" % dialog["hwnd"])["foreground"], message="dialog not in front")
        cx, cy = dialog["client"][0] + box["rect"][0] + box["rect"][2] // 2, dialog["client"][1] + box["rect"][1] + 11
        m.call("click-at", "%d,%d" % (cx, cy))
        m.keys(keys)
        got = lambda: m.call("send", "0x%x" % box["hwnd"], HKM_GETHOTKEY, 0, 0)["result"]  # noqa: E731
        vk = ord(keys[-1].upper())
        self.wait_until(lambda: got() & 0xFFFF == vk | flags << 8, 5, "%s not captured (%#x)" % (keys, got()))
        m.press(dialog["hwnd"], "确定")
        m.wait_gone("class=" + HOTKEY_DIALOG_CLASS)
        self.assertTrue(m.window()["enabled"], "the main window stays disabled after the dialog")

    def fill_slot(self, m, slot, path, name):
        m.right_click("按钮_自定义音效_%d" % slot)
        dialog = m.wait_window(cls="#32770", title=FILE_DIALOG_TITLE)
        # The file-name field: an edit, on its own or inside the file-name combo box.
        fields = [c for c in m.call("controls", "0x%x" % dialog["hwnd"])["controls"]
                  if c["id"] in (0x47C, 0x480) and c["class"].lower() == "edit"]
        self.assertTrue(fields, "no file-name field in the file dialog")
        m.set_text(fields[0], win_path(path))
        m.press(dialog["hwnd"], "id=1")
        m.wait_gone("0x%x" % dialog["hwnd"])
        box = m.wait_window(cls=INPUT_BOX_CLASS, title="输入")
        children = m.call("controls", "0x%x" % box["hwnd"])["controls"]
        self.assertIn("请输入自定义音效名称", [c["text"] for c in children])
        edit = [c for c in children if c["class"].lower() == "edit"][0]
        self.assertEqual(edit["text"], os.path.basename(path), "the proposed name")
        if name is not None:
            m.set_text(edit, name)
        m.press(box["hwnd"], "确定")
        m.wait_gone("0x%x" % box["hwnd"])
        return name if name is not None else os.path.basename(path)

    def focus_other(self, m, editor):
        m.d("focus", "0x%x" % editor["hwnd"])
        self.wait_until(lambda: m.d("window", "0x%x" % editor["hwnd"])["foreground"], 10, "notepad not in front")

    def assert_only_target(self, take, label):
        for d in SINKS:
            if d != TARGET:
                self.assertLess(take.result[d].peak(), THRESHOLD, "%s: sound on %s" % (label, d))
        self.assertFalse(take.result[TARGET].silent(THRESHOLD), "%s: nothing on %s" % (label, TARGET))

    def assert_clip(self, rec, mark, caption, length, label, search=SEARCH):
        """The clip of `caption` is heard after `mark` at the set volume (most of its pieces match).
        Returns where it ends in the recording: a stall of the sound server that delayed it counted in."""
        onset, matches, late = heard(rec, mark, caption, length, search)
        shown = " ".join("%.2f@%.2f" % m[:2] for m in matches)
        good = [g for r, g, _ in matches if r > 0.9]
        self.assertGreater(len(good), len(matches) // 2,
                           "%s: the sound is not %s (correlation@gain per piece: %s)" % (label, caption, shown))
        level = sorted(good)[len(good) // 2]
        self.assertAlmostEqual(level, VOLUME / 100, delta=0.03,
                               msg="%s: level %.2f of the clip's, expected %.2f (%s)" % (label, level, VOLUME / 100, shown))
        clip, _ = decoded(caption)
        return onset + late + clip.last_sound(THRESHOLD) - clip.first_sound(THRESHOLD)

    def assert_tone(self, rec, frequency, label, gain=1.0):
        """The slot's sine, judged by the median over five 0.2 s stretches (a dropout spoils one); `gain` is
        the slot's loudness-matching gain as a factor."""
        onset = rec.first_sound(THRESHOLD)
        self.assertIsNotNone(onset, "%s: silent" % label)
        stretches = [onset + 0.1 + 0.2 * i for i in range(5)]
        median = lambda values: sorted(values)[len(values) // 2]  # noqa: E731
        heard = median([rec.zero_crossing_frequency(t, 0.2) for t in stretches])
        self.assertAlmostEqual(heard, frequency, delta=10, msg="%s: %.0f Hz" % (label, heard))
        # A sine at -6 dB has an RMS of 0.5 / sqrt(2) of full scale; the slider and the gain scale it.
        level = median([rec.rms(t, t + 0.2, 0) for t in stretches]) / (32768 * 0.5 / math.sqrt(2))
        self.assertAlmostEqual(level, VOLUME / 100 * gain, delta=0.06 * gain, msg="%s: level %.2f" % (label, level))

    # --- the evening

    def test_a_hosts_evening(self):
        m = self.program()
        sounds = os.path.join(os.path.dirname(m.folder), "sounds")
        os.makedirs(sounds)
        wavs = {}
        for slot, name, frequency, _ in SLOTS:
            wavs[slot] = os.path.join(sounds, name)
            make_wav(wavs[slot], frequency)

        # First start on a clean profile.
        m.start()
        self.assertEqual(m.volume(), 100)
        self.assertEqual(m.devices()["selected"], 0)
        self.assertEqual(m.settings_bytes(), b"")
        self.assert_skin(m, 28)
        deployed = self.deployed(m)
        self.assertTrue(any(p.endswith(".mp3") or p.endswith(".MP3") for p in deployed), sorted(deployed))

        # The output device: the item of Test Sink B, chosen by name.
        items = m.devices()["items"]
        found = [i for i, item in enumerate(items) if TARGET in item["text"]]
        self.assertEqual(len(found), 1, [i["text"] for i in items])
        device = found[0]
        self.assertGreater(device, 0)
        m.select_device(device)
        self.wait_until(lambda: m.settings().get("music", {}).get("passage") == str(device), 5,
                        "the device choice was not saved")
        self.assertEqual(m.devices()["selected"], device)

        # The volume: dragged from 100 to 60, saved on the way.
        seen = self.drag_volume(m, VOLUME)
        self.assertEqual(m.volume(), VOLUME)
        self.assertEqual(m.settings()["music"]["volume"], str(VOLUME))
        self.assertGreater(len(seen), 3, "the volume was not saved while the thumb moved: %s" % seen)
        self.assertEqual([int(v) for v in seen], sorted((int(v) for v in seen), reverse=True), seen)

        # A click plays on the chosen device only, at the chosen volume.
        with Take() as take:
            mark = take.mark()
            m.click("按钮_音效2")
            take.wait(3.0)
            m.click("按钮_停止播放")
        self.assert_only_target(take, "a click")
        self.assert_clip(take.result[TARGET], mark, "激烈掌声", 1.2, "激烈掌声 by a click", search=2.5)

        # Hotkeys through the dialog.
        for button, caption, keys, flags, value, tooltip in BINDINGS:
            with self.subTest(bind=caption):
                self.bind(m, button, caption, keys, flags)
                self.assertEqual(m.tooltip(button), tooltip)
                self.assertEqual(m.settings()["hotkey"][SETTINGS_KEYS[button]], value)
                self.assertTrue(held(keys), keys)
        self.assertEqual(m.tooltip("按钮_音效2"), UNBOUND)

        # Two custom slots through the file dialog and the name box.
        captions = {}
        for slot, _, _, name in SLOTS:
            with self.subTest(slot=slot):
                captions[slot] = self.fill_slot(m, slot, wavs[slot], name)
                self.assertEqual(m.named("按钮_自定义音效_%d" % slot)["text"], captions[slot])

        # The skin, twice forward.
        for number in (29, 30):
            m.click("按钮2")
            self.assert_skin(m, number)
            self.wait_until(lambda: m.settings()["pifu"]["pifu"] == str(number), 5, "skin %d not saved" % number)

        expected = {
            "pifu": {"pifu": "30"},
            "music": {"passage": str(device), "volume": str(VOLUME)},
            "hotkey": {SETTINGS_KEYS[b]: v for b, _, _, _, v, _ in BINDINGS},
        }
        for slot, _, _, _ in SLOTS:
            expected["music"].update({"name%d" % slot: captions[slot], "file%d" % slot: win_path(wavs[slot])})
        self.assertEqual(self.settings_without_gains(m), expected)

        # Hidden to the tray; another program in front.
        m.tray("dblclk")
        self.wait_until(lambda: not m.window()["visible"], message="the window did not hide")
        self.assertEqual(len(tray_icons(TRAY_TIP)), 1)
        notepad = m.d("launch", "C:\\windows\\notepad.exe")["pid"]
        m.others.append(notepad)
        editor = m.wait_window(cls="Notepad", pid=notepad, timeout=30)
        self.focus_other(m, editor)

        # The hotkeys: each effect on its own, one cutting off another, and the stop hotkey. A take in which
        # a stall of the sound server moved sound into the quiet stretch after 放屁 is taken once more; the
        # second must be quiet there too (an effect that is not cut off is heard in both).
        for attempt in (1, 2):
            with Take() as take:
                marks = []
                for caption, seconds in (("群众笑声", 2.7), ("放屁", 3.5), ("精神病热线", 2.7), ("停止播放", 1.5)):
                    marks.append(take.mark())
                    m.keys(KEYS[caption])
                    take.wait(seconds)
            self.assertFalse(m.window()["visible"], "a hotkey showed the window")
            self.assert_only_target(take, "hotkeys with notepad in front")
            rec = take.result[TARGET]
            self.assert_clip(rec, marks[0], "群众笑声", 1.2, "群众笑声 by its hotkey")
            # 放屁 cuts off 群众笑声: after its own end nothing is heard until the next press. Followed to
            # its end, so that a stall on the way does not read as something else still playing.
            end = self.assert_clip(rec, marks[1], "放屁", 9.0, "放屁 cutting off 群众笑声") + 0.3
            self.assertLess(end, marks[2] - 0.3, "放屁 was heard too late to judge what follows it")
            quiet = peak(rec, end, marks[2] - 0.1)
            if quiet < THRESHOLD:
                break
        self.assertLess(quiet, THRESHOLD, "群众笑声 goes on under 放屁 (in two takes)")
        self.assert_clip(rec, marks[2], "精神病热线", 1.2, "精神病热线 by its hotkey")
        self.assertLess(peak(rec, marks[3] + 0.5), THRESHOLD, "the stop hotkey did not silence the board")

        # Quit through the tray menu.
        before = m.settings_bytes()
        m.tray("rup", at=(900, 700))
        m.menu()
        m.menu_choose("1")  # 退出
        self.assertEqual(m.wait_exit(), 0)
        self.assertEqual(tray_icons(TRAY_TIP), [], "the tray icon stays after the exit")
        for _, _, keys, _, _, _ in BINDINGS:
            self.assertFalse(held(keys), "%s is still held after the exit" % keys)
        self.assertEqual(m.settings_bytes(), before, "the exit wrote to the settings file")

        # The second start: everything is back.
        m.start()
        self.assertEqual(m.devices()["selected"], device)
        self.assertEqual(m.volume(), VOLUME)
        for button, caption, keys, _, _, tooltip in BINDINGS:
            self.assertEqual(m.tooltip(button), tooltip)
            self.assertTrue(held(keys), keys)
        for slot, _, _, _ in SLOTS:
            self.assertEqual(m.named("按钮_自定义音效_%d" % slot)["text"], captions[slot])
        self.assert_skin(m, 30)
        self.assertEqual(self.deployed(m), deployed, "files were deployed again")

        for slot, _, frequency, _ in SLOTS:
            with self.subTest(play_slot=slot), Take() as take:
                m.click("按钮_自定义音效_%d" % slot)
                take.wait(1.8)
            self.assert_only_target(take, "slot %d" % slot)
            gain_db = float(m.settings()["music"].get("gain%d" % slot, "0"))  # none saved: played as before
            self.assert_tone(take.result[TARGET], frequency, "slot %d" % slot, 10 ** (gain_db / 20))

        self.focus_other(m, editor)
        with Take() as take:
            mark = take.mark()
            m.keys(KEYS["放屁"])
            take.wait(1.6)
        self.assert_only_target(take, "hotkey after the restart")
        self.assert_clip(take.result[TARGET], mark, "放屁", 1.2, "放屁 by its hotkey after the restart")

        self.assertEqual(self.settings_without_gains(m), expected)
        self.assertEqual(m.stop(), 0)

    @staticmethod
    def settings_without_gains(m):
        """The settings but the slots' loudness gains, which a background measurement writes whenever it ends
        (test_custom_sounds checks them)."""
        settings = m.settings()
        settings["music"] = {k: v for k, v in settings.get("music", {}).items() if not k.startswith("gain")}
        return settings

    def deployed(self, m):
        """{path: (size, modification time)} of what the program deploys: the payload folder, the
        archive and the banner page in %TEMP%, and the two libraries beside the executable."""
        paths = [os.path.join(m.temp, "vemorada.tmp"), os.path.join(m.temp, "pelu.asp"),
                 os.path.join(m.folder, "bass.dll"), os.path.join(m.folder, "SkinH_EL.dll")]
        for root, dirs, files in os.walk(os.path.join(m.temp, "vemorada")):
            paths += [os.path.join(root, name) for name in dirs + files]
        out = {}
        for path in paths:
            self.assertTrue(os.path.exists(path), "%s was not deployed" % path)
            st = os.stat(path)
            out[os.path.relpath(path, os.path.dirname(m.folder))] = (st.st_size, st.st_mtime_ns)
        return out


if __name__ == "__main__":
    unittest.main()
