"""The program shell from outside: first start, the single instance, the ways out, the tray."""
import os
import time
import unittest

from support.clips import make_wav
from support.marabel import (HOTKEY_DIALOG_CLASS, INPUT_BOX_CLASS, LAYOUT, EFFECT_CAPTIONS, MAIN_SIZE, WM_CLOSE,
                             MarabelTest, hotkey_free, tray_icons, win_path)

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


class InstanceRaceTest(MarabelTest):
    def test_two_starts_at_the_same_moment_give_one_window(self):
        m = self.program()
        for attempt in range(4):
            with self.subTest(attempt=attempt):
                pids = [m.launch(), m.launch()]
                m.others += pids
                # One of the two shows the main window, the other the message and ends with 0.
                boxes = []
                self.wait_until(lambda: [p for p in pids if self.box_of(m, p)], timeout=60,
                                message="no second-instance message")
                boxes = [p for p in pids if self.box_of(m, p)]
                self.assertEqual(len(boxes), 1, "both starts show the second-instance message")
                other = boxes[0]
                first = pids[1 - pids.index(other)]
                m.d("wait-window", "main", "visible", pid=first, timeout=60)
                self.assertFalse(m.d("window", "main", pid=other)["visible"], "two main windows")
                m.press(self.box_of(m, other)["hwnd"], "id=1")
                self.assertEqual(m.wait_exit(pid=other), 0)
                self.assertEqual(len(tray_icons_of()), 1)
                m.pid = first
                self.assertEqual(m.stop(), 0)
                self.assertEqual(tray_icons_of(), [])

    @staticmethod
    def box_of(m, pid):
        try:
            windows = m.d("windows", pid=pid)["windows"]
        except AssertionError:
            return None
        for w in windows:
            if w["class"] == "#32770" and SECOND_INSTANCE_TEXT in [c["text"] for c in w["children"]]:
                return w
        return None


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


WM_QUERYENDSESSION = 0x0011
WM_ENDSESSION = 0x0016
HOTKEYS = {"hotkey": {"btn2": "65,1", "btn9": "77,5", "btn_stop": "83,6"}}


class QuitFromEveryStateTest(MarabelTest):
    """"退出" and the end of the session end the process with 0 whatever dialog is open."""

    def open_state(self, m, state):
        if state == "name box":
            wav = os.path.join(os.path.dirname(m.folder), "quit.wav")
            make_wav(wav, 440, seconds=0.2)  # a playable file: one that is not is refused before the name box
            m.right_down("按钮_自定义音效_1")
            dialog = m.wait_window(cls="#32770", title="选择自定义音效")
            fields = [c for c in m.call("controls", "0x%x" % dialog["hwnd"])["controls"]
                      if c["id"] in (0x47C, 0x480) and c["class"].lower() == "edit"]
            m.set_text(fields[0], win_path(wav))
            m.press(dialog["hwnd"], "id=1")
            m.wait_window(cls=INPUT_BOX_CLASS, title="输入")
        elif state == "file dialog":
            m.right_down("按钮_自定义音效_2")
            m.wait_window(cls="#32770", title="选择自定义音效")
        elif state == "hotkey dialog":
            m.right_click("按钮_音效1")
            m.wait_window(cls=HOTKEY_DIALOG_CLASS)
        elif state == "message box":
            # Binding the combination another button holds is refused with a message box.
            m.right_click("按钮_音效5")
            dialog = m.wait_window(cls=HOTKEY_DIALOG_CLASS)
            box = [c for c in m.call("controls", "0x%x" % dialog["hwnd"])["controls"]
                   if c["class"].lower() == "msctls_hotkey32"][0]
            m.call("send", "0x%x" % box["hwnd"], 0x0401, 65 | 2 << 8, 0)  # HKM_SETHOTKEY Ctrl+A
            m.press(dialog["hwnd"], "确定")
            m.wait_window(cls="#32770", title="错误")

    def quit_with(self, state, how):
        m = self.start(settings=HOTKEYS)
        before = m.settings_bytes()
        self.open_state(m, state)
        self.assertFalse(m.window()["enabled"], "no modal state")
        if how == "tray":
            m.tray("rup", at=(900, 700))
            m.menu()
            m.menu_choose("1")
        else:
            self.assertEqual(m.call("send", "main", WM_QUERYENDSESSION, 0, 0)["result"], 1)
            m.post("main", WM_ENDSESSION, 1, 0)
        self.assertEqual(m.wait_exit(timeout=10), 0)
        self.assertEqual(m.settings_bytes(), before)
        self.assertEqual(tray_icons_of(), [])
        for combo in ("ctrl+a", "ctrl+alt+m", "shift+alt+s"):
            self.assertTrue(hotkey_free(combo), combo)

    def test_exit_from_the_tray(self):
        for state in ("name box", "file dialog", "hotkey dialog", "message box"):
            with self.subTest(state=state):
                self.quit_with(state, "tray")

    def test_end_of_session(self):
        for state in ("name box", "message box"):
            with self.subTest(state=state):
                self.quit_with(state, "session")


class QuitDuringStartUpTest(MarabelTest):
    """"退出" or the end of the session while a start-up step's message box is open: the process ends
    with 0 and no later step runs on the window that is going (no device opened, no hotkey registered,
    nothing shown)."""

    # The box, its title, and the last step stamped before the step that shows it.
    BOXES = [("temp folder", "错误", "start: banner"), ("device", "失败", "start: library folder")]

    def launch_into(self, box, title):
        settings = dict(HOTKEYS, music={"passage": "9"}) if box == "device" else HOTKEYS
        m = self.program(settings=settings)
        trace = os.path.join(os.path.dirname(m.folder), "start-up.trace")
        m.env["MARABEL_TRACE"] = win_path(trace)
        if box == "temp folder":
            # No folder can be made below a file: neither %TEMP% nor the system's temp folder is usable.
            blocker = os.path.join(os.path.dirname(m.folder), "blocker")
            with open(blocker, "wb") as f:
                f.write(b"a file")
            bad = win_path(os.path.join(blocker, "Temp"))
            extra = ["%s=%s" % kv for kv in m.env.items()]
            m.pid = m.d("launch", win_path(m.exe), "TEMP=" + bad, "TMP=" + bad, *extra)["pid"]
        else:
            m.pid = m.launch()
        m.wait_window(cls="#32770", title=title, timeout=60)
        return m, trace

    def test_quit_from_each_start_up_message_box(self):
        for box, title, last_step in self.BOXES:
            for how in ("tray", "session"):
                with self.subTest(box=box, how=how):
                    m, trace = self.launch_into(box, title)
                    if how == "tray":
                        m.tray("rup", at=(900, 700))
                        m.menu()
                        m.menu_choose("1")
                    else:
                        self.assertEqual(m.call("send", "main", WM_QUERYENDSESSION, 0, 0)["result"], 1)
                        m.post("main", WM_ENDSESSION, 1, 0)
                    self.assertEqual(m.wait_exit(timeout=10), 0)
                    with open(trace, "rb") as f:
                        labels = [line.split(" ", 4)[4] for line in f.read().decode("ascii").splitlines()]
                    self.assertEqual(labels[-1], last_step, labels)
                    self.assertEqual(tray_icons_of(), [])
                    for combo in ("ctrl+a", "ctrl+alt+m", "shift+alt+s"):
                        self.assertTrue(hotkey_free(combo), combo)


class ShutdownOnALiveWindowTest(MarabelTest):
    """The icon and the effect hotkeys are gone once the shutdown steps ran, while the window still
    exists and the process runs: Wine's own clean-up at process end cannot hide a missing step."""

    def test_icon_and_effect_hotkeys_gone_before_the_window(self):
        for how in ("tray", "close"):
            with self.subTest(how=how):
                m = self.start(settings=HOTKEYS)
                combos = ("ctrl+a", "ctrl+alt+m", "shift+alt+s")
                for combo in combos:
                    self.assertFalse(hotkey_free(combo), combo)
                m.d("watch-shutdown", "0x%x" % m.hwnd, *combos)
                if how == "tray":
                    m.tray("rup", at=(900, 700))
                    m.menu()
                    m.menu_choose("1")
                else:
                    m.post("main", WM_CLOSE)
                seen = m.d("watch-shutdown-result", timeout=20)
                self.assertTrue(seen["seen"], seen)
                self.assertTrue(seen["target_exists"], "the window was gone already")
                shown = [t for t in seen["tools"] if t["text"] == TRAY_TIP and t["rect"][2] > t["rect"][0]]
                self.assertEqual(shown, [], "icon still there: %s" % seen)
                self.assertTrue(seen["free"]["ctrl+a"] and seen["free"]["ctrl+alt+m"], seen)
                # The stop button's hotkey is left to the system: still held proves the check ran live.
                self.assertFalse(seen["free"]["shift+alt+s"], seen)
                self.assertEqual(m.wait_exit(), 0)


class ShellRestartTest(MarabelTest):
    def test_icon_comes_back_after_the_shell_restarts(self):
        m = self.start()
        self.assertEqual(len(tray_icons_of()), 1)
        m.tray("dblclk")
        self.wait_until(lambda: not m.window()["visible"], message="the window did not hide")
        # A restarted shell has lost every icon and tells every window so.
        m.d("tray-delete", "0x%x" % m.hwnd, 100)
        self.wait_until(lambda: tray_icons_of() == [], message="the icon could not be removed")
        m.d("broadcast", "TaskbarCreated")
        self.wait_until(lambda: len(tray_icons_of()) == 1, timeout=10, message="the icon did not come back")
        # It works: a double-click brings the hidden window back, and 退出 removes it for good.
        m.tray("dblclk")
        self.wait_until(lambda: m.window()["visible"], message="the window did not come back")
        m.d("broadcast", "TaskbarCreated")
        time.sleep(0.5)
        self.assertEqual(len(tray_icons_of()), 1, "a second icon after a second broadcast")
        self.assertEqual(m.stop(), 0)
        self.assertEqual(tray_icons_of(), [])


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
                    m.menu_closed()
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
        # The two items of "快捷键" keep their places; the device submenus, "开机启动", "音量均衡" and the
        # about box follow.
        self.assertEqual([i["text"] for i in menu["items"]],
                         ["隐藏\\显示", "退出", "监听设备", "麦克风混入", "开机启动", "音量均衡", "关于 Marabel"], menu)
        self.assertEqual([bool(i["submenu"]) for i in menu["items"]],
                         [False, False, True, True, False, False, False], menu)
        self.assertEqual(menu["count"], 7, menu)
        m.menu_dismiss()
        w = m.window()
        self.assertTrue(w["visible"] and not w["minimised"], w)
        self.assertTrue(m.running())
        self.assertEqual(m.stop(), 0)


if __name__ == "__main__":
    unittest.main()
