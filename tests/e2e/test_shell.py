"""The program shell from outside: first start, the single instance, the ways out, the tray."""
import os
import unittest

from marabel import LAYOUT, EFFECT_CAPTIONS, MAIN_SIZE, WM_CLOSE, MarabelTest, tray_icons

WS_MAXIMIZEBOX = 0x00010000
WS_MINIMIZEBOX = 0x00020000
WS_THICKFRAME = 0x00040000
WS_SYSMENU = 0x00080000
WS_CAPTION = 0x00C00000
WS_CLIPCHILDREN = 0x02000000
SECOND_INSTANCE_TEXT = "程序已经运行，双击桌面右下角任务栏图标显示！"
TRAY_TIP = "Tesserin"
SCREEN = (1280, 1024)


def tray_icons_of(tip=TRAY_TIP):
    return tray_icons(tip)


class FirstStartTest(MarabelTest):
    def test_window_and_layout_on_a_clean_profile(self):
        m = self.start()
        w = m.window()
        left, top = (SCREEN[0] - MAIN_SIZE[0]) // 2, (SCREEN[1] - MAIN_SIZE[1]) // 2
        self.assertEqual(w["rect"], [left, top, left + MAIN_SIZE[0], top + MAIN_SIZE[1]])
        self.assertTrue(w["title"].startswith("Marabel "), w["title"])
        self.assertTrue(w["visible"])
        self.assertFalse(w["minimised"])
        style = w["style"]
        for bit, name in ((WS_CAPTION, "caption"), (WS_SYSMENU, "system menu"), (WS_MINIMIZEBOX, "minimise box"),
                          (WS_CLIPCHILDREN, "clip children")):
            self.assertTrue(style & bit == bit, "missing %s in style %#x" % (name, style))
        self.assertFalse(style & WS_THICKFRAME, "the window can be resized")
        self.assertFalse(style & WS_MAXIMIZEBOX, "the window can be maximised")

        controls = m.controls()
        for name, (cls, x, y, width, height, caption, visible) in LAYOUT.items():
            with self.subTest(control=name):
                c = m.named(name, controls)
                self.assertEqual(c["ws_visible"], visible)
                self.assertEqual(c["visible"], visible)
                if caption is not None:
                    self.assertEqual(c["text"], caption)
        # A click at the middle of each visible control reaches that control, not a box drawn over it.
        names = [n for n, entry in LAYOUT.items() if entry[6] and not n.startswith("分组框") and entry[0]]
        centres = [(LAYOUT[n][1] + LAYOUT[n][3] // 2, LAYOUT[n][2] + LAYOUT[n][4] // 2) for n in names]
        for name, hit in zip(names, m.window_at(centres)):
            with self.subTest(reachable=name):
                if name == "超文本浏览框1":
                    continue  # the browser's own child windows answer inside it
                self.assertEqual(hit["hwnd"], m.named(name, controls)["hwnd"], "%s is covered by %s" % (name, hit))
        buttons = [c for c in controls if c["class"] == "Button"]
        captions = sorted(c["text"] for c in buttons)
        for caption in EFFECT_CAPTIONS.values():
            self.assertEqual(captions.count(caption), 1, caption)
        self.assertEqual(captions.count("自定义"), 8)

        # The volume slider and the device list start at their defaults.
        self.assertEqual(m.volume(), 100)
        devices = m.devices()
        self.assertEqual(devices["selected"], 0)
        self.assertEqual(devices["items"][0]["text"], "系统默认通道输出")

        # An empty, hidden settings file exists now.
        self.assertEqual(m.settings_bytes(), b"")
        attrs = m.settings_attrs()
        self.assertTrue(attrs["hidden"], attrs)
        self.assertFalse(attrs["readonly"], attrs)

        self.assertEqual(len(tray_icons_of()), 1, "one tray icon with the tip %r" % TRAY_TIP)
        self.assertEqual(m.stop(), 0)
        self.assertEqual(m.settings_bytes(), b"", "shutdown wrote to the settings file")


class SingleInstanceTest(MarabelTest):
    def test_second_start_shows_the_message_and_leaves_the_first_alone(self):
        m = self.start()
        before = m.window()
        other = m.start_another()
        box = m.wait_window(cls="#32770", pid=other, timeout=30)
        self.assertEqual(box["title"], "信息：")
        texts = [c["text"] for c in m.d("windows", pid=other)["windows"][0]["children"]]
        self.assertIn(SECOND_INSTANCE_TEXT, texts)
        # The second instance never shows its main window and adds no tray icon.
        self.assertFalse(m.d("window", "main", pid=other)["visible"])
        self.assertEqual(len(tray_icons_of()), 1)
        m.press(box["hwnd"], "id=1")
        self.assertEqual(m.wait_exit(pid=other), 0)
        after = m.window()
        self.assertTrue(m.running())
        for key in ("hwnd", "rect", "visible", "minimised", "title"):
            self.assertEqual(after[key], before[key], key)
        self.assertEqual(len(tray_icons_of()), 1)
        self.assertEqual(m.stop(), 0)


class WaysOutTest(MarabelTest):
    """Every way out ends with exit code 0, the tray icon gone and the settings file untouched."""

    def _quit(self, how):
        m = self.start(settings={"music": {"volume": "40"}})
        before = m.settings_bytes()
        self.assertEqual(len(tray_icons_of()), 1)
        if how == "esc on the window":
            m.focus()
            m.esc("0x%x" % m.hwnd)
        elif how == "esc on a control":
            m.esc("停止播放")
        elif how == "WM_CLOSE":
            m.post("main", WM_CLOSE)
        elif how == "close box":
            m.syscommand("close")
        elif how == "tray menu":
            m.tray("rup", at=(900, 700))
            m.menu()
            m.menu_choose("1")
        self.assertEqual(m.wait_exit(), 0)
        self.assertEqual(tray_icons_of(), [], "tray icon left behind")
        self.assertEqual(m.settings_bytes(), before)

    def test_esc_on_the_window(self):
        self._quit("esc on the window")

    def test_esc_on_a_control(self):
        self._quit("esc on a control")

    def test_wm_close(self):
        self._quit("WM_CLOSE")

    def test_close_box(self):
        self._quit("close box")

    def test_tray_menu_exit(self):
        self._quit("tray menu")


class TrayTest(MarabelTest):
    def state(self, m):
        w = m.window()
        return "hidden" if not w["visible"] else "minimised" if w["minimised"] else "shown"

    def wait_state(self, m, expected):
        self.wait_until(lambda: self.state(m) == expected, message="window is %s, not %s" % (self.state(m), expected))

    def test_double_click_toggles_shown_minimised_and_hidden(self):
        m = self.start()
        steps = [
            # (action, state expected afterwards)
            ("lup", "shown"),              # a single click does nothing
            ("dblclk", "hidden"),
            ("lup", "hidden"),
            ("dblclk", "shown"),
            ("minimise", "minimised"),
            ("dblclk", "hidden"),          # a minimised window counts as visible
            ("dblclk", "shown"),           # and comes back restored
            ("menu toggle", "hidden"),     # the menu item does the same as the double-click
            ("menu toggle", "shown"),
        ]
        for action, expected in steps:
            with self.subTest(action=action, expected=expected):
                if action == "minimise":
                    m.syscommand("minimize")
                elif action == "menu toggle":
                    m.tray("rup", at=(900, 700))
                    m.menu()
                    m.menu_choose("0")
                    m.wait_gone("class=#32768;visible=1")
                else:
                    m.tray(action)
                    m.call("sleep", 300)  # time for a wrong reaction to show
                self.wait_state(m, expected)
        self.assertEqual(m.window()["rect"][:2], [(SCREEN[0] - MAIN_SIZE[0]) // 2, (SCREEN[1] - MAIN_SIZE[1]) // 2])
        self.assertTrue(m.running())
        self.assertEqual(m.stop(), 0)

    def test_right_click_menu_and_click_outside(self):
        m = self.start()
        cursor = (900, 700)
        m.tray("rup", at=cursor)
        menu = m.menu()
        self.assertTrue(menu["visible"])
        left, top, right, bottom = menu["rect"]
        # The menu's right edge lies 5 pixels left of the cursor and its top 5 pixels above it.
        x, y = menu["cursor"]
        self.assertEqual((right, top), (x - 5, y - 5), menu)
        # Menus cannot be read from another process under Wine: the count is read in the program, the
        # two items are told apart by what they do (the toggle and the exit tests).
        if menu["items"]:
            self.assertEqual([i["text"] for i in menu["items"]], ["隐藏\\显示", "退出"])
        self.assertEqual(menu["count"], 2, menu)
        m.menu_dismiss(at=(40, 40))
        m.wait_gone("class=#32768;visible=1")
        m.call("sleep", 300)
        w = m.window()
        self.assertTrue(w["visible"] and not w["minimised"], w)
        self.assertTrue(m.running())
        self.assertEqual(m.stop(), 0)


if __name__ == "__main__":
    unittest.main()
