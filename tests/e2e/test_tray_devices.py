"""The monitor device and the microphone pass-through, set from the tray menu: the two submenus, the
choices saved by device name and restored at start, files of earlier builds and names that match no
device, and what reaches each sink."""
import time

from marabel import ANSI_CODEC, ANSI_IS_GBK, THRESHOLD, ExtraSink, MarabelTest, Recording, sink_name

MONITOR, MIC, OFF = "监听设备", "麦克风混入", "关闭"
EFFECT = "按钮_音效25"   # 放屁: about two seconds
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
        m.call("esc", "class=#32768;visible=1")
        m.wait_gone("class=#32768;visible=1")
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
                before = m.settings_bytes()
                monitor, mic = self.submenus(m)
                self.assertEqual((checked(monitor), checked(mic)), ([OFF], [OFF]))
                self.assertFalse([w for w in m.windows() if w["class"] == "#32770"], "a message box opened")
                self.assertEqual(m.stop(), 0)
                self.assertEqual(m.settings_bytes(), before)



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
