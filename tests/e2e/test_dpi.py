"""Sharp at every scale: at 96, 120, 144 and 192 DPI (the registry's LogPixels, which Wine reads when a
process starts) the main window, its controls and the two dialogs measure 1, 1.25, 1.5 and 2 times
their 96-DPI sizes in physical pixels, within a pixel, and no caption is wider than its control."""
import os
import unittest

from support.clips import make_wav
from support.marabel import (HOTKEY_DIALOG_CLASS, INPUT_BOX_CLASS, LAYOUT, MAIN_SIZE, MarabelTest, delete_registry_value,
                             registry_value, set_registry_value, win_path)

DESKTOP_KEY = r"HKCU\Control Panel\Desktop"
WM_DPICHANGED = 0x02E0
SCALES = (96, 120, 144, 192)


def scaled(value, dpi):
    """A 96-DPI length at `dpi`, rounded half away from zero as MulDiv does."""
    n = abs(value) * dpi
    return (n + 48) // 96 * (1 if value >= 0 else -1)


def near(a, b):
    return all(abs(x - y) <= 1 for x, y in zip(a, b))


class DpiTest(MarabelTest):
    def setUp(self):
        super().setUp()
        before = registry_value(DESKTOP_KEY, "LogPixels")
        if before is None:
            self.addCleanup(delete_registry_value, DESKTOP_KEY, "LogPixels")
        else:
            self.addCleanup(set_registry_value, DESKTOP_KEY, "LogPixels", int(before, 0), "REG_DWORD")

    def start_at(self, dpi, **kw):
        set_registry_value(DESKTOP_KEY, "LogPixels", dpi, "REG_DWORD")
        return self.start(**kw)

    def assertCaptionsFit(self, m, selector, label):
        """Every caption fits its control: its width on one line, its height when it wraps."""
        kinds = {c["hwnd"]: c["class"].lower() for c in m.call("controls", selector)["controls"]} \
            if selector != "main" else {c["hwnd"]: c["class"].lower() for c in m.controls()}
        for c in m.captions(selector):
            if kinds.get(c["hwnd"]) in ("combobox", "edit", "msctls_hotkey32"):
                continue  # what the user typed or the device's name, not a caption of ours
            with self.subTest(caption=label, hwnd=c["hwnd"]):
                if c["wraps"]:
                    self.assertLessEqual(c["text_height"], c["height"], c)
                else:
                    self.assertLessEqual(c["text_width"], c["width"], c)

    def test_main_window_and_controls_at_each_scale(self):
        client96 = []
        for dpi in SCALES:
            with self.subTest(dpi=dpi):
                m = self.start_at(dpi)
                try:  # a failed scale must not leave its instance running into the next start
                    self.check_main_window(m, dpi, client96)
                    self.assertEqual(m.stop(), 0)
                finally:
                    m.kill()

    def control_at(self, m, name, dpi):
        """The handle of a LAYOUT control, found at its place scaled to `dpi`."""
        cls, x, y, width, height = LAYOUT[name][:5]
        want = [scaled(v, dpi) for v in (x, y, width, height)]
        found = [c for c in m.controls() if c["class"].lower() == cls.lower() and near(c["rect"], want)]
        self.assertTrue(found, "%s not at %s at %d DPI" % (name, want, dpi))
        return "0x%x" % found[0]["hwnd"]

    def check_main_window(self, m, dpi, client96, exact_height=True):
        w = m.window()
        if dpi == 96:
            self.assertEqual([w["rect"][2] - w["rect"][0], w["rect"][3] - w["rect"][1]], list(MAIN_SIZE))
            client96[:] = w["client"][2:]
        want = [scaled(v, dpi) for v in client96]
        message = "client %s at %d DPI, 96-DPI client %s" % (w["client"][2:], dpi, client96)
        if exact_height:
            self.assertTrue(near(w["client"][2:], want), message)
        else:
            self.assertTrue(near(w["client"][2:3], want[:1]) and w["client"][3] >= want[1] - 1, message)
        controls = m.controls()
        taken = set()
        for name, (cls, x, y, width, height, caption, visible) in LAYOUT.items():
            want = [scaled(x, dpi), scaled(y, dpi), scaled(width, dpi), scaled(height, dpi)]
            found = [c for c in controls if (cls is None or c["class"].lower() == cls.lower())
                     and c["hwnd"] not in taken
                     and near(c["rect"][:3] if cls == "ComboBox" else c["rect"],
                              want[:3] if cls == "ComboBox" else want)]
            self.assertTrue(found, "%s not at %s at %d DPI" % (name, want, dpi))
            taken.add(found[0]["hwnd"])
            if caption is not None:
                self.assertEqual(found[0]["text"], caption, name)
        self.assertCaptionsFit(m, "main", "main window at %d DPI" % dpi)

    def test_a_change_of_scale_lays_the_window_out_again(self):
        # Wine gives every monitor the one system DPI and never sends WM_DPICHANGED itself: the message
        # is posted as the system would send it, without the suggested rectangle (which only a sender
        # in the process could hand over), and the window takes the size of its layout at that scale.
        # Its frame stays Wine's at 96 DPI while the size allows for the frame at the new DPI, so the
        # client area is as wide as the scaled layout and at least as high.
        m = self.start_at(96)
        client96 = m.window()["client"][2:]
        for dpi in (144, 120, 96):
            with self.subTest(dpi=dpi):
                m.post("main", WM_DPICHANGED, dpi << 16 | dpi, 0)
                self.wait_until(lambda: abs(m.window()["client"][2] - scaled(client96[0], dpi)) <= 1, 60,
                                "the window's width did not follow a change to %d DPI" % dpi)
                self.check_main_window(m, dpi, client96, exact_height=False)
        self.assertEqual(m.stop(), 0)

    def test_hotkey_dialog_and_name_box_at_each_scale(self):
        at96 = {}
        for dpi in SCALES:
            with self.subTest(dpi=dpi):
                m = self.start_at(dpi)
                try:
                    self.check_dialogs(m, dpi, at96)
                    self.assertEqual(m.stop(), 0)
                finally:
                    m.kill()

    def check_dialogs(self, m, dpi, at96):
        wav = os.path.join(os.path.dirname(m.folder), "dpi.wav")
        make_wav(wav, 440, seconds=0.2)  # a playable file: one that is not is refused before the name box
        m.right_click(self.control_at(m, "按钮_音效1", dpi))
        hotkey = m.wait_window(cls=HOTKEY_DIALOG_CLASS)
        self.check_dialog(m, hotkey, "hotkey dialog", dpi, at96)
        m.press(hotkey["hwnd"], "id=2")
        m.wait_gone("class=" + HOTKEY_DIALOG_CLASS)

        m.right_down(self.control_at(m, "按钮_自定义音效_1", dpi))
        files = m.wait_window(cls="#32770", title="选择自定义音效")
        field = [c for c in m.call("controls", "0x%x" % files["hwnd"])["controls"]
                 if c["id"] in (0x47C, 0x480) and c["class"].lower() == "edit"]
        m.set_text(field[0], win_path(wav))
        m.press(files["hwnd"], "id=1")
        box = m.wait_window(cls=INPUT_BOX_CLASS, title="输入")
        self.check_dialog(m, box, "name box", dpi, at96)
        m.press(box["hwnd"], "id=2")
        m.wait_gone("0x%x" % box["hwnd"])

    def check_dialog(self, m, dialog, label, dpi, at96):
        """The dialog's client size and its controls' rectangles are those at 96 DPI, scaled."""
        selector = "0x%x" % dialog["hwnd"]
        rects = [dialog["client"][2:]] + [c["rect"] for c in m.call("controls", selector)["controls"]]
        if dpi == 96:
            at96[label] = rects
        want = [[scaled(v, dpi) for v in r] for r in at96[label]]
        self.assertEqual(len(rects), len(want), label)
        for got, expected in zip(rects, want):
            self.assertTrue(near(got, expected), "%s at %d DPI: %s, expected %s" % (label, dpi, got, expected))
        self.assertCaptionsFit(m, selector, "%s at %d DPI" % (label, dpi))


if __name__ == "__main__":
    unittest.main()
