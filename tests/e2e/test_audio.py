"""Output device and volume from outside: the device list, choosing a device, a saved device that is
gone, and the volume slider, judged by what reaches the PulseAudio test sinks."""
import array
import contextlib
import os
import subprocess
import time
import unittest

from support.marabel import RATE, MarabelTest, Recorders, Recording, sound_only_on

SINKS = ("Test Sink A", "Test Sink B", "Test Sink C")
DEFAULT_ITEM = "系统默认通道输出"
FAILED_TEXT, FAILED_TITLE = "设备初始化失败！", "失败"
SHORT = "按钮_音效25"          # 放屁: about two seconds
LONG = "按钮_音效12"           # 精神病热线: fourteen seconds
LONG_CLIP = "精神病热线.mp3"


@contextlib.contextmanager
def recording(descriptions=SINKS):
    rec = Recorders(list(descriptions))
    with rec:
        time.sleep(0.2)
        yield rec


def sink_of(item_text):
    """The test sink a device item names (Wine's names may carry more than the description)."""
    found = [d for d in SINKS if d in item_text]
    return found[0] if len(found) == 1 else None


def reference(clip):
    """The clip decoded at unity gain, mono 48 kHz, as a Recording (both channels the same)."""
    path = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                        "resources", "clips", clip)
    pcm = subprocess.run(["ffmpeg", "-v", "quiet", "-i", path, "-ac", "1", "-ar", str(RATE), "-f", "s16le", "-"],
                         capture_output=True, check=True).stdout
    mono = array.array("h")
    mono.frombytes(pcm)
    stereo = array.array("h", (v for v in mono for _ in (0, 1)))
    return Recording(stereo.tobytes())


def level(rec, start, end):
    """RMS of the left channel from start to end seconds after the first sound."""
    first = rec.first_sound()
    return rec.rms(first + start, first + end, channel=0) if first is not None else 0.0


class AudioTest(MarabelTest):
    def sink_items(self, m):
        """{sink description: (combo index, item data)} of the device list."""
        items = m.devices()["items"]
        found = {}
        for i, item in enumerate(items[1:], start=1):
            d = sink_of(item["text"])
            if d:
                found[d] = (i, item["data"])
        self.assertEqual(sorted(found), sorted(SINKS), "device list: %s" % [i["text"] for i in items])
        return found

    def play(self, m, button, seconds, descriptions=SINKS):
        m.click("按钮_停止播放")
        with recording(descriptions) as rec:
            m.click(button)
            time.sleep(seconds)
        return rec.result


class DeviceListTest(AudioTest):
    def test_first_start_lists_the_sinks_with_stable_numbers_and_full_volume(self):
        numbering = []
        for run in range(2):
            m = self.start()
            devices, volume = m.devices(), m.volume()
            found = self.sink_items(m)
            self.assertEqual(m.stop(), 0)
            with self.subTest(run=run):
                self.assertEqual(devices["items"][0], {"text": DEFAULT_ITEM, "data": 0})
                self.assertEqual(devices["selected"], 0)
                for d, (index, data) in found.items():
                    self.assertEqual(index, data, "%s: the item's place and its device number differ" % d)
                self.assertEqual(volume, 100)
            numbering.append(found)
        self.assertEqual(numbering[0], numbering[1], "the same devices got other numbers on the next start")

    def test_choosing_the_second_device_saves_it_and_plays_there_only(self):
        # The default output moves to sink C, so that the chosen device cannot pass for the default one.
        subprocess.run(["pactl", "set-default-sink", "sinkC"], check=True)
        self.addCleanup(subprocess.run, ["pactl", "set-default-sink", "sinkA"], check=True)
        m = self.start()
        items = m.devices()["items"]
        target = sink_of(items[2]["text"])
        self.assertIsNotNone(target, items)
        self.assertNotEqual(target, "Test Sink C", "the second device is the default output")
        m.select_device(2)
        self.wait_until(lambda: m.settings().get("music", {}).get("passage") == "2", 5, "passage=2 was not saved")
        result = self.play(m, SHORT, 1.2)
        self.assertTrue(sound_only_on(result, target), {d: r.peak() for d, r in result.items()})
        self.assertEqual(m.stop(), 0)

    def test_choosing_a_device_while_an_effect_plays_stops_it(self):
        m = self.start()
        found = self.sink_items(m)
        first, second = found["Test Sink A"], found["Test Sink C"]
        m.select_device(first[0])
        with recording(["Test Sink A", "Test Sink C"]) as rec:
            m.click(LONG)
            time.sleep(1.0)
            m.select_device(second[0])
            changed = time.monotonic()
            time.sleep(1.5)
            end = time.monotonic()
        a = rec.result["Test Sink A"]
        self.assertFalse(a.silent(), "the effect did not play before the change")
        # The recording ends at `end`: the sound of sink A must stop within 0.3 s of the change.
        self.assertLess(a.last_sound(), a.duration - (end - changed) + 0.3, "the effect went on after the change")
        self.assertTrue(rec.result["Test Sink C"].silent(), "the effect moved to the new device")
        self.assertEqual(m.settings()["music"]["passage"], str(second[0]))
        result = self.play(m, SHORT, 1.2)
        self.assertTrue(sound_only_on(result, "Test Sink C"), {d: r.peak() for d, r in result.items()})
        self.assertEqual(m.stop(), 0)

    def test_saved_device_that_is_gone_reports_and_keeps_the_board_silent(self):
        m = self.program(settings={"music": {"passage": "9"}})
        m.pid = m.launch()
        box = m.wait_window(cls="#32770", title=FAILED_TITLE, timeout=60)
        texts = [c["text"] for w in m.windows() if w["hwnd"] == box["hwnd"] for c in w["children"]]
        self.assertIn(FAILED_TEXT, texts)
        self.assertEqual(box["owner"], 0, "the message box has an owner")
        m.press(box["hwnd"], "id=1")
        m.hwnd = m.d("wait-window", "main", "visible", pid=m.pid, timeout=60)["hwnd"]
        devices = m.devices()
        self.assertEqual(devices["selected"], len(devices["items"]) - 1)
        result = self.play(m, SHORT, 1.2)
        for d, r in result.items():
            self.assertTrue(r.silent(), "%s is not silent after the failed start" % d)
        self.assertEqual(m.settings()["music"]["passage"], "9")
        index = self.sink_items(m)["Test Sink B"][0]
        m.select_device(index)
        self.wait_until(lambda: m.settings()["music"]["passage"] == str(index), 5, "the working device was not saved")
        result = self.play(m, SHORT, 1.2)
        self.assertTrue(sound_only_on(result, "Test Sink B"), {d: r.peak() for d, r in result.items()})
        self.assertEqual(m.stop(), 0)


BACK_SINK, BACK_DESCRIPTION = "sinkBack", "Test_Sink_Back"


def load_back_sink():
    """Loads the null sink "Test_Sink_Back"; its module index."""
    out = subprocess.run(["pactl", "load-module", "module-null-sink", "sink_name=" + BACK_SINK,
                          "sink_properties=device.description=" + BACK_DESCRIPTION, "rate=48000", "channels=2",
                          "norewinds=1"], capture_output=True, text=True, timeout=20)
    if out.returncode:
        raise AssertionError("pactl could not load a null sink: %s" % out.stderr.strip())
    return out.stdout.strip()


def unload_modules_of(sink):
    out = subprocess.run(["pactl", "list", "short", "modules"], capture_output=True, text=True, timeout=20).stdout
    for line in out.splitlines():
        if "sink_name=%s " % sink in line + " ":
            subprocess.run(["pactl", "unload-module", line.split()[0]], timeout=20)


class DeviceComesBackTest(AudioTest):
    def test_a_device_whose_sink_is_unloaded_and_loaded_again_plays_on_the_next_click(self):
        # Wine lists the endpoints it finds when the program starts: the sink exists before the start.
        module = load_back_sink()
        self.addCleanup(unload_modules_of, BACK_SINK)
        m = self.start()
        items = [i["text"] for i in m.devices()["items"]]
        index = next((i for i, t in enumerate(items) if BACK_DESCRIPTION in t), None)
        self.assertIsNotNone(index, "the extra sink is not listed: %s" % items)
        m.select_device(index)
        self.wait_until(lambda: m.settings().get("music", {}).get("passage") == str(index), 5, "the device was not saved")
        result = self.play(m, SHORT, 1.2, [BACK_DESCRIPTION])
        self.assertFalse(result[BACK_DESCRIPTION].silent(), "nothing played on the extra sink")

        subprocess.run(["pactl", "unload-module", module], check=True, timeout=20)
        time.sleep(0.5)
        result = self.play(m, SHORT, 1.0, SINKS)  # gone: nothing plays anywhere, the program goes on
        for d, r in result.items():
            self.assertTrue(r.silent(), "the effect moved to %s" % d)
        self.assertTrue(m.running(), "the program ended with the device")

        load_back_sink()
        time.sleep(0.5)
        result = self.play(m, SHORT, 1.2, [BACK_DESCRIPTION] + list(SINKS))
        self.assertTrue(sound_only_on(result, BACK_DESCRIPTION), {d: r.peak() for d, r in result.items()})
        self.assertEqual(m.settings()["music"]["passage"], str(index))
        self.assertEqual(m.stop(), 0)


class VolumeTest(AudioTest):
    def test_slider_at_zero_is_silent_and_at_hundred_plays_at_full_level(self):
        ref = level(reference(LONG_CLIP), 0.2, 1.7)
        for position in (0, 100):
            with self.subTest(volume=position):
                m = self.start(settings={"music": {"volume": str(position)}})
                self.assertEqual(m.volume(), position)
                rec = self.play(m, LONG, 2.0, ["Test Sink A"])["Test Sink A"]
                if position == 0:
                    self.assertTrue(rec.silent(), "peak %d at volume 0" % rec.peak())
                else:
                    self.assertAlmostEqual(level(rec, 0.2, 1.7) / ref, 1.0, delta=0.1)
                self.assertEqual(m.stop(), 0)

    def test_dragging_from_100_to_40_saves_each_step_and_the_playing_effect_follows(self):
        m = self.start()
        full = self.play(m, LONG, 3.0, ["Test Sink A"])["Test Sink A"]
        m.click("按钮_停止播放")
        time.sleep(0.3)
        saved = []
        with recording(["Test Sink A"]) as rec:
            m.click(LONG)
            time.sleep(1.0)
            for position in range(90, 30, -10):
                m.set_volume(position, "thumbtrack")
                saved.append(m.settings()["music"]["volume"])
            m.set_volume(40, "endtrack")
            time.sleep(2.0)
        self.assertEqual(saved, ["90", "80", "70", "60", "50", "40"])
        self.assertEqual(m.settings()["music"]["volume"], "40")
        dragged = rec.result["Test Sink A"]
        before = level(dragged, 0.2, 0.8) / level(full, 0.2, 0.8)
        after = level(dragged, 1.8, 2.8) / level(full, 1.8, 2.8)
        self.assertAlmostEqual(before, 1.0, delta=0.1)
        self.assertAlmostEqual(after, 0.4, delta=0.04)
        self.assertEqual(m.stop(), 0)


if __name__ == "__main__":
    unittest.main()
