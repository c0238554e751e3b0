"""The monitor device and the microphone pass-through, set from the tray menu: the two submenus, the
choices saved by device name and restored at start, files of earlier builds and names that match no
device, devices that go away, and what reaches each sink."""
import math
import os
import statistics
import time

from support.marabel import (ANSI_CODEC, ANSI_IS_GBK, RATE, THRESHOLD, DriverError, ExtraSink, MarabelTest, Recording,
                             compare, sink_name, win_path)

MONITOR, MIC, OFF = "监听设备", "麦克风混入", "关闭"
EFFECT, EFFECT_N = "按钮_音效25", 25   # 放屁: about two seconds
EARLIER_FILE = ("[pifu]\npifu=12\n[music]\npassage=0\nvolume=80\nname1=掌声\nfile1=C:\\clips\\applause.mp3\n"
                "[hotkey]\nbtn7=65,1\n")


def submenu(menu, caption):
    return next(i["submenu"] for i in menu["items"] if i["text"] == caption)


def checked(items):
    return [i["text"] for i in items if i["checked"]]


class DeviceMenuTest(MarabelTest):
    def submenus(self, m):
        """(monitor items, microphone items) of the tray menu, which is closed again."""
        menu = m.tray_menu()
        try:
            m.call("esc", "class=#32768;visible=1")
        except DriverError:
            pass  # the menu closed already (it closes when the program loses the foreground)
        m.menu_closed()
        return submenu(menu, MONITOR), submenu(menu, MIC)

    def item(self, items, description):
        found = [i["text"] for i in items if description in i["text"]]
        self.assertEqual(len(found), 1, "%r among %s" % (description, [i["text"] for i in items]))
        return found[0]

    def saved_line(self, m, key):
        """The raw value of `key` in the settings file (bytes), None when the key is missing."""
        for line in m.settings_bytes().split(b"\r\n"):
            if line.startswith(key.encode() + b"="):
                return line[len(key) + 1:]
        return None


class MenuTest(DeviceMenuTest):
    def test_submenus_list_off_then_the_devices_with_the_choice_checked_and_saved_at_once(self):
        m = self.start()
        monitor, mic = self.submenus(m)
        self.assertEqual(monitor[0]["text"], OFF)
        # The outputs by name, as the device combo box lists them.
        self.assertEqual([i["text"] for i in monitor[1:]], [i["text"] for i in m.devices()["items"][1:]])
        self.assertEqual(mic[0]["text"], OFF)
        self.assertEqual((checked(monitor), checked(mic)), ([OFF], [OFF]))

        name = self.item(monitor, "Test Sink B")
        m.tray_choose(MONITOR, name)
        self.wait_until(lambda: self.saved_line(m, "monitor") == name.encode(ANSI_CODEC),
                        message="monitor not saved: %r" % self.saved_line(m, "monitor"))
        monitor, mic = self.submenus(m)
        self.assertEqual((checked(monitor), checked(mic)), ([name], [OFF]))

        m.tray_choose(MONITOR, OFF)
        self.wait_until(lambda: self.saved_line(m, "monitor") == b"", message="off not saved as the empty value")
        self.assertEqual(checked(self.submenus(m)[0]), [OFF])
        self.assertEqual(m.stop(), 0)

    def test_a_monitor_with_a_non_ascii_name_survives_a_restart(self):
        description = "监听耳机 二号" if ANSI_IS_GBK else "Kopfhörer Größe"
        with ExtraSink(description):
            m = self.start()
            name = self.item(self.submenus(m)[0], description)
            m.tray_choose(MONITOR, name)
            self.wait_until(lambda: self.saved_line(m, "monitor") == name.encode(ANSI_CODEC),
                            message="monitor not saved by its ANSI name: %r" % self.saved_line(m, "monitor"))
            self.assertEqual(m.stop(), 0)
            again = self.program(keep_settings=True)
            again.start()
            self.assertEqual(checked(self.submenus(again)[0]), [name])
            self.assertEqual(again.stop(), 0)

    def test_a_file_of_an_earlier_build_starts_as_before(self):
        m = self.start(settings=EARLIER_FILE)
        before = m.settings_bytes()
        monitor, mic = self.submenus(m)
        self.assertEqual((checked(monitor), checked(mic)), ([OFF], [OFF]))
        self.assertEqual(m.volume(), 80)
        self.assertEqual(m.stop(), 0)
        self.assertEqual(m.settings_bytes(), before)
        self.assertNotIn(b"monitor", before)
        self.assertNotIn(b"mic", before)

    def test_saved_names_that_match_no_device_start_off_without_a_message(self):
        cases = {"unknown": {"monitor": "Gone Headset", "mic": "不存在的麦克风"},
                 "a name cut short": {"monitor": "Test Sink", "mic": "Test"},
                 "blank": {"monitor": "   ", "mic": '""'}}
        for label, music in cases.items():
            with self.subTest(label):
                m = self.start(settings={"music": dict(music, volume="100")})
                try:
                    before = m.settings_bytes()
                    monitor, mic = self.submenus(m)
                    self.assertEqual((checked(monitor), checked(mic)), ([OFF], [OFF]))
                    self.assertFalse([w for w in m.windows() if w["class"] == "#32770"], "a message box opened")
                    self.assertEqual(m.stop(), 0)
                    self.assertEqual(m.settings_bytes(), before)
                finally:
                    m.kill()


class SinkClocks:
    """Records sinks with support.clock.MonitorClock (every sample placed on CLOCK_REALTIME)."""

    def __init__(self, descriptions):
        from support.clock import MonitorClock
        self.clocks = {d: MonitorClock(sink_name(d)) for d in descriptions}

    def __enter__(self):
        for c in self.clocks.values():
            c.wait_flowing()
        return self

    def __exit__(self, *exc):
        for c in self.clocks.values():
            c.stop()

    def recording(self, description):
        return Recording(bytes(self.clocks[description].data))


class RecordedTest(DeviceMenuTest):
    SINKS = ("Test Sink A", "Test Sink B", "Test Sink C")

    def play(self, m, descriptions=SINKS, seconds=2.6):
        """Clicks the effect while the sinks are recorded; the SinkClocks."""
        m.click("按钮_停止播放")
        time.sleep(0.3)
        with SinkClocks(descriptions) as clocks:
            m.click(EFFECT)
            time.sleep(seconds)
        return clocks

    def assertSoundOn(self, clocks, heard, label):
        for d in clocks.clocks:
            silent = clocks.recording(d).silent(THRESHOLD)
            self.assertEqual(not silent, d in heard, "%s: %s %s" % (label, d, "is silent" if silent else "has sound"))


class MonitorTest(RecordedTest):
    def test_with_the_monitor_off_an_effect_reaches_only_the_main_sink(self):
        m = self.start()
        self.assertSoundOn(self.play(m), {"Test Sink A"}, "monitor never chosen")
        m.tray_choose(MONITOR, self.item(self.submenus(m)[0], "Test Sink B"))
        m.tray_choose(MONITOR, OFF)
        self.assertSoundOn(self.play(m), {"Test Sink A"}, "monitor chosen, then off")
        self.assertEqual(m.stop(), 0)

    def test_the_monitor_keeps_working_after_a_change_of_the_output_device(self):
        m = self.start()
        m.tray_choose(MONITOR, self.item(self.submenus(m)[0], "Test Sink B"))
        items = [i["text"] for i in m.devices()["items"]]
        m.select_device(next(n for n, t in enumerate(items) if "Test Sink C" in t))
        clocks = self.play(m)
        self.assertSoundOn(clocks, {"Test Sink C", "Test Sink B"}, "after the device change")
        rb = clocks.recording("Test Sink B")
        compare(self, rb, rb.first_sound(THRESHOLD), EFFECT_N, 1.5, "the monitor after the device change")
        self.assertEqual(m.stop(), 0)

    def test_a_monitor_pulled_out_leaves_the_main_output_playing(self):
        with ExtraSink("Pulled Headset") as headset:
            m = self.start()
            m.tray_choose(MONITOR, self.item(self.submenus(m)[0], "Pulled Headset"))
            clocks = self.play(m, ("Test Sink A", "Pulled Headset"))
            self.assertSoundOn(clocks, {"Test Sink A", "Pulled Headset"}, "monitor plugged in")
            headset.unload()
            time.sleep(0.5)
            clocks = self.play(m, ("Test Sink A",))
            ra = clocks.recording("Test Sink A")
            self.assertFalse(ra.silent(THRESHOLD), "the main output went silent with the monitor gone")
            compare(self, ra, ra.first_sound(THRESHOLD), EFFECT_N, 1.5, "main output, monitor gone")
            self.assertTrue(m.running())
            self.assertEqual(m.stop(), 0)


class MonitorInStepTest(DeviceMenuTest):
    """The monitor's copy of a click is placed to leave its device with the main output's. The two outputs are
    two sinks remapped onto Test Sink C's left and right channel (support.pair), so one recording holds both on
    one clock. A click in a custom slot is played a few times, as a host plays an effect, with the main output
    on the system default and on a chosen device, with and without the microphone passing through. Where the
    library places each copy comes from its trace (each output's client says when the click plays): the median
    of that offset must stay within 5 ms. What the recording hears is reported beside it, not judged: Wine's
    audio layer pads an output whose sound server buffer ran empty on a busy machine with silence its client
    is never told of, so the heard offset steps by up to that buffer (25 to 30 ms) from run to run, in a
    program that calls the library directly as much as in Marabel (see docs/performance.md, "Where the
    monitor's offset arises")."""
    PLAYS, LIMIT_MS = 6, 5.0

    def offsets(self, default, mic):
        from support import pair
        from support.mic import Microphone, ENDPOINT
        microphone = Microphone() if mic else None
        try:
            if microphone:
                microphone.up()
                microphone.feed(bytes(9600))  # silence: only the clicks are on either output
                microphone.wait_flowing()
            with pair.PairedSinks(default=default):
                m = self.program()
                trace = os.path.join(m.folder, "trace.txt")
                m.env["MARABEL_TRACE"] = win_path(trace)
                wav = os.path.join(m.folder, "click.wav")
                pair.write_click_wav(wav)
                m.write_settings({"music": {"volume": "100", "name1": "click", "file1": win_path(wav)}})
                m.start()
                if not default:
                    items = [i["text"] for i in m.devices()["items"]]
                    m.select_device(next(n for n, t in enumerate(items) if pair.MAIN_DESCRIPTION in t))
                monitor_items, mic_items = self.submenus(m)
                m.tray_choose(MONITOR, self.item(monitor_items, pair.MONITOR_DESCRIPTION))
                if mic:
                    m.tray_choose(MIC, self.item(mic_items, ENDPOINT))
                time.sleep(1.0)
                with pair.PairedSinks.recording() as rec:
                    for _ in range(self.PLAYS):
                        m.click("按钮_自定义音效_1")
                        time.sleep(0.4)
                self.assertEqual(m.stop(), 0)
        finally:
            if microphone:
                microphone.close()
        heard, _, n_main, n_monitor = pair.click_offsets(rec.data)
        placed = pair.placed_offsets(trace)
        self.assertGreaterEqual(len(heard), self.PLAYS - 1, "clicks heard on both: %s of %d (main %d, monitor %d)"
                                % (heard, self.PLAYS, n_main, n_monitor))
        self.assertGreaterEqual(len(placed), self.PLAYS - 1, "clicks placed on both in the trace: %s" % placed)
        return placed, heard

    def test_the_monitor_is_placed_within_5_ms_of_the_main_output(self):
        for label, default, mic in (("the main output on the system default", True, False),
                                    ("the main output on a chosen device", False, False),
                                    ("the system default, the microphone passing through", True, True),
                                    ("a chosen device, the microphone passing through", False, True)):
            with self.subTest(label):
                placed, heard = self.offsets(default, mic)
                median = statistics.median(placed)
                each = " ".join("%.1f" % o for o in placed)
                print("    %s: placed %s ms; heard %s ms" % (label, each, " ".join("%.1f" % o for o in heard)))
                self.assertLessEqual(abs(median), self.LIMIT_MS, "%s: the monitor placed %.1f ms after the main "
                                     "output (each: %s)" % (label, median, each))


def tone_level(rec, start, end, freq, channel=0):
    """RMS of the `freq` Hz component of a channel between start and end seconds (Goertzel)."""
    s = rec.samples
    a, b = int(start * RATE), min(len(s) // 2, int(end * RATE))
    if b - a < 2:
        return 0.0
    k = 2 * math.cos(2 * math.pi * freq / RATE)
    p1 = p2 = 0.0
    for v in s[2 * a + channel:2 * b:2]:
        p1, p2 = v + k * p1 - p2, p1
    power = p1 * p1 + p2 * p2 - k * p1 * p2
    return math.sqrt(2 * power) / (b - a)


def band_level(rec, start, end, freq, width=60.0, channel=0):
    """RMS of a channel between start and end seconds through a band-pass of `width` Hz around `freq`.
    Unlike a single frequency, the band keeps the level of a tone whose pitch the pass-through's drift
    control bends by a fraction of a percent (at 1 % off it still reads 0.95 of the level)."""
    s = rec.samples
    settle = int(0.02 * RATE)
    a, b = int(start * RATE), min(len(s) // 2, int(end * RATE))
    if b - a < 2:
        return 0.0
    w0 = 2 * math.pi * freq / RATE
    alpha = math.sin(w0) * width / (2 * freq)
    b0, a1, a2 = alpha / (1 + alpha), -2 * math.cos(w0) / (1 + alpha), (1 - alpha) / (1 + alpha)
    x1 = x2 = y1 = y2 = 0.0
    total = 0.0
    first = max(0, a - settle)
    for i, v in enumerate(s[2 * first + channel:2 * b:2], first):
        y = b0 * (v - x2) - a1 * y1 - a2 * y2
        x2, x1, y2, y1 = x1, v, y1, y
        if i >= a:
            total += y * y
    return math.sqrt(total / (b - a))


class MicrophoneTest(RecordedTest):
    FREQ, LEVEL = 1000, 0.3  # the test microphone's tone; its RMS at the sink is LEVEL * 32767 / sqrt(2)

    def microphone(self):
        from support.mic import Microphone, tone
        mic = Microphone()
        mic.up()
        self.addCleanup(mic.close)
        mic.feed(tone(self.FREQ, 1.0, level=self.LEVEL))
        mic.wait_flowing()
        return mic

    def mic_item(self, m):
        from support.mic import ENDPOINT
        return self.item(self.submenus(m)[1], ENDPOINT)

    def wait_for_the_microphone(self, message, timeout=10, sink="Test Sink A"):
        """Waits until the microphone's tone is heard on the main sink."""
        self.wait_until(lambda: band_level(self.record((sink,), 0.6).recording(sink), 0.1, 0.5, self.FREQ) > 1000,
                        timeout=timeout, message=message)

    def record(self, descriptions, seconds):
        with SinkClocks(descriptions) as clocks:
            time.sleep(seconds)
        return clocks

    def assertTone(self, rec, start, end, present, label, besides=0.0):
        """The microphone's tone at its level (present) or absent. Presence is judged on the band around
        the tone, less `besides`: the band level of what else plays there (an effect); absence on the
        tone's own frequency."""
        want = self.LEVEL * 32767 / math.sqrt(2)
        if present:
            got = math.sqrt(max(0.0, band_level(rec, start, end, self.FREQ) ** 2 - besides ** 2))
            self.assertAlmostEqual(got / want, 1.0, delta=0.3,
                                   msg="%s: the microphone at %.2f of its level" % (label, got / want))
        else:
            got = tone_level(rec, start, end, self.FREQ)
            self.assertLess(got, 0.02 * want, "%s: the microphone's tone is there (%.0f)" % (label, got))

    def test_the_microphone_is_mixed_into_the_main_output_under_an_effect_and_never_the_monitor(self):
        self.microphone()
        m = self.start()
        m.tray_choose(MONITOR, self.item(self.submenus(m)[0], "Test Sink B"))
        m.tray_choose(MIC, self.mic_item(m))
        self.wait_for_the_microphone("the microphone never reaches the main sink")
        clocks = self.record(("Test Sink A", "Test Sink B"), 1.0)
        self.assertTone(clocks.recording("Test Sink A"), 0.2, 0.9, True, "main sink, no effect")
        self.assertTrue(clocks.recording("Test Sink B").silent(THRESHOLD), "the monitor hears the microphone")

        clocks = self.play(m, ("Test Sink A", "Test Sink B"))
        ra, rb = clocks.recording("Test Sink A"), clocks.recording("Test Sink B")
        onset = rb.first_sound(THRESHOLD)
        self.assertIsNotNone(onset, "the effect did not reach the monitor")
        compare(self, rb, onset, EFFECT_N, 1.5, "monitor, microphone on")
        self.assertTone(rb, onset, onset + 1.5, False, "monitor during the effect")
        main_onset = onset + (clocks.clocks["Test Sink B"].start - clocks.clocks["Test Sink A"].start)
        effect_band = band_level(rb, onset, onset + 1.5, self.FREQ)  # the effect's own share of the band
        self.assertTone(ra, main_onset, main_onset + 1.5, True, "main sink during the effect", besides=effect_band)
        # The effect is there on top of the microphone: what the main sink has beyond the tone is the
        # effect at the monitor's level.
        tone_alone = math.sqrt(max(0.0, band_level(ra, main_onset, main_onset + 1.5, self.FREQ) ** 2 - effect_band ** 2))
        beyond = math.sqrt(max(0.0, ra.rms(main_onset, main_onset + 1.5, 0) ** 2 - tone_alone ** 2))
        ratio = beyond / rb.rms(onset, onset + 1.5, 0)
        self.assertAlmostEqual(ratio, 1.0, delta=0.35, msg="the effect over the microphone at %.2f" % ratio)
        self.assertEqual(m.stop(), 0)

    def test_the_microphone_choice_survives_a_restart(self):
        self.microphone()
        m = self.start()
        name = self.mic_item(m)
        m.tray_choose(MIC, name)
        self.wait_until(lambda: self.saved_line(m, "mic") == name.encode(ANSI_CODEC),
                        message="microphone not saved: %r" % self.saved_line(m, "mic"))
        self.assertEqual(m.stop(), 0)
        again = self.program(keep_settings=True)
        again.start()
        self.assertEqual(checked(self.submenus(again)[1]), [name])
        self.wait_for_the_microphone("the restored microphone is silent")
        self.assertEqual(again.stop(), 0)

    def test_a_microphone_pulled_out_leaves_the_main_output_playing_and_comes_back(self):
        mic = self.microphone()
        m = self.start()
        m.tray_choose(MIC, self.mic_item(m))
        self.wait_for_the_microphone("the microphone never reaches the main sink")
        mic.down()
        time.sleep(0.5)
        clocks = self.play(m, ("Test Sink A",))
        ra = clocks.recording("Test Sink A")
        self.assertFalse(ra.silent(THRESHOLD), "the main output went silent with the microphone gone")
        compare(self, ra, ra.first_sound(THRESHOLD), EFFECT_N, 1.5, "main output, microphone gone")
        mic.up()
        mic.wait_flowing()
        self.wait_for_the_microphone("the microphone did not come back", timeout=15)
        self.assertTrue(m.running())
        self.assertEqual(m.stop(), 0)

    def test_the_microphone_follows_a_change_of_the_output_device(self):
        self.microphone()
        m = self.start()
        m.tray_choose(MIC, self.mic_item(m))
        self.wait_for_the_microphone("the microphone never reaches the main sink")
        items = [i["text"] for i in m.devices()["items"]]
        m.select_device(next(n for n, t in enumerate(items) if "Test Sink C" in t))
        self.wait_for_the_microphone("the microphone does not follow the output device", sink="Test Sink C")
        clocks = self.record(("Test Sink A", "Test Sink C"), 1.0)
        self.assertTone(clocks.recording("Test Sink C"), 0.2, 0.9, True, "the new output device")
        self.assertTrue(clocks.recording("Test Sink A").silent(THRESHOLD), "the old output device still sounds")
        self.assertEqual(m.stop(), 0)
