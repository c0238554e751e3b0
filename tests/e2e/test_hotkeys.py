"""System-wide hotkeys from outside: saved bindings at start, presses from other programs, the
hotkey dialog, the custom slots' hotkeys, a combination held down, combinations other programs hold,
and what shutdown releases."""
import contextlib
import os
import time
import unittest

from support.clips import make_wav
from support.marabel import (HOTKEY_DIALOG_CLASS, MarabelTest, Recorders, balloons, hotkey_free, hotkey_hold,
                             hotkey_let_go, win_path)

WM_HOTKEY = 0x0312
HKM_SETHOTKEY = 0x0401
HKM_GETHOTKEY = 0x0402
HOTKEYF_SHIFT, HOTKEYF_CONTROL, HOTKEYF_ALT = 1, 2, 4
WS_EX_TOPMOST, WS_EX_TOOLWINDOW = 0x8, 0x80
WS_BORDER, WS_SYSMENU, WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX = 0x800000, 0x80000, 0x40000, 0x20000, 0x10000
UNBOUND = "右键设置快捷键"
UNBOUND_SLOT = "右键选择文件，Shift+右键设置快捷键"
HELD = " (被其他程序占用)"
FILE_DIALOG_TITLE = "选择自定义音效"
REFUSED = "注册快捷键失败！"
FIRST_ID = 33001
SINK = "Test Sink A"  # the default output, where "passage" 0 plays


def held(combo):
    """True while some program holds the system-wide hotkey."""
    return not hotkey_free(combo)


@contextlib.contextmanager
def recording(seconds_before=0.2):
    """Records the default sink; yields the Recorders, whose result is read after the block."""
    rec = Recorders([SINK])
    with rec:
        time.sleep(seconds_before)
        yield rec


class HotkeyTest(MarabelTest):
    def play(self, m, action, seconds=1.9):
        """Silences the board, then runs action() while recording the default sink; returns the recording."""
        m.click("按钮_停止播放")
        time.sleep(0.3)
        with recording() as rec:
            action()
            time.sleep(seconds)
        return rec.result[SINK]

    def relay(self, m, hotkey_id, seconds=1.9):
        """Posts WM_HOTKEY with `hotkey_id` to the main window, as the system does for a press."""
        return self.play(m, lambda: m.post("main", WM_HOTKEY, hotkey_id, 0), seconds)

    def open_dialog(self, m, button, caption):
        m.right_click(button)
        dialog = m.wait_window(cls=HOTKEY_DIALOG_CLASS, title="修改快捷键:" + caption)
        controls = m.call("controls", "0x%x" % dialog["hwnd"])["controls"]
        box = [c for c in controls if c["class"].lower() == "msctls_hotkey32"]
        self.assertEqual(len(box), 1, controls)
        return dialog, box[0]

    def hotkey_of(self, m, box):
        """(key code, HOTKEYF flags) the edit control holds."""
        value = m.call("send", "0x%x" % box["hwnd"], HKM_GETHOTKEY, 0, 0)["result"]
        return value & 0xFF, (value >> 8) & 0xFF

    def set_hotkey(self, m, box, key, flags):
        m.call("send", "0x%x" % box["hwnd"], HKM_SETHOTKEY, key | flags << 8, 0)

    def wait_dialog_gone(self, m):
        m.wait_gone("class=" + HOTKEY_DIALOG_CLASS)
        self.assertTrue(m.window()["enabled"], "the main window stays disabled after the dialog")

    def refused_box(self, m):
        box = m.wait_window(cls="#32770", title="错误")
        texts = [c["text"] for w in m.windows() if w["hwnd"] == box["hwnd"] for c in w["children"]]
        self.assertIn(REFUSED, texts)
        self.assertEqual(box["owner"], 0, "the message box has an owner")
        m.press(box["hwnd"], "id=1")
        m.wait_gone("class=#32770;title=错误")


class StartupTest(HotkeyTest):
    def test_saved_bindings_take_ids_in_visiting_order_with_their_tooltips(self):
        m = self.start(settings={"hotkey": {"btn2": "65,1", "btn5": "66,3", "btn_stop": "83,6"}})
        self.assertEqual(m.tooltip("按钮_音效2"), "快捷键:Ctrl + A")
        self.assertEqual(m.tooltip("按钮_音效5"), "快捷键:Ctrl + Shift + B")
        self.assertEqual(m.tooltip("按钮_停止播放"), "快捷键:Shift + Alt + S")
        for n in (1, 4, 6, 12, 25):
            self.assertEqual(m.tooltip("按钮_音效%d" % n), UNBOUND, n)
        for combo in ("ctrl+a", "ctrl+shift+b", "shift+alt+s"):
            self.assertTrue(held(combo), combo)

        # Ids in visiting order: the two effect buttons take 33001 and 33002, the stop button 33003.
        for hotkey_id in (FIRST_ID, FIRST_ID + 1):
            self.assertFalse(self.relay(m, hotkey_id, 1.0).silent(), "id %d played nothing" % hotkey_id)
        with recording() as rec:
            m.post("main", WM_HOTKEY, FIRST_ID, 0)
            time.sleep(0.8)
            m.post("main", WM_HOTKEY, FIRST_ID + 2, 0)  # the stop button's id
            time.sleep(1.2)
        r = rec.result[SINK]
        self.assertFalse(r.silent())
        self.assertLess(r.last_sound(), r.duration - 1.0, "the stop id did not stop the clip")
        self.assertEqual(m.stop(), 0)

    def test_saved_values_are_read_by_their_leading_numbers(self):
        cases = {  # button: (saved value, tooltip, combination held)
            4: ("71", "快捷键:G", "g"),                 # no comma: no modifiers
            6: ("72,1,9", "快捷键:Ctrl + H", "ctrl+h"),  # the third part is ignored
            7: ("", UNBOUND, None),
            8: ("0,1", UNBOUND, None),
            9: ("x", UNBOUND, None),
            10: ("70,4", "快捷键:Alt + F", "alt+f"),
        }
        m = self.start(settings={"hotkey": {"btn%d" % n: v for n, (v, _, _) in cases.items()}})
        for n, (value, tooltip, combo) in cases.items():
            with self.subTest(button=n, value=value):
                self.assertEqual(m.tooltip("按钮_音效%d" % n), tooltip)
                if combo:
                    self.assertTrue(held(combo), combo)
        self.assertFalse(held("ctrl+i"))
        # Three registrations, so three ids: the third plays (button 10's), a fourth does not exist.
        self.assertFalse(self.relay(m, FIRST_ID + 2, 1.0).silent())
        self.assertTrue(self.relay(m, FIRST_ID + 3, 1.0).silent())
        self.assertEqual(m.settings()["hotkey"]["btn7"], "")

    def test_a_refused_saved_hotkey_spends_its_id_and_keeps_its_value(self):
        saved = {"btn1": "65,1", "btn2": "65,1", "btn4": "66,1"}
        m = self.start(settings={"hotkey": saved})
        self.assertEqual(m.tooltip("按钮_音效1"), "快捷键:Ctrl + A")
        self.assertIsNone(m.tooltip("按钮_音效2"), "a refused hotkey gets no tooltip at all")
        self.assertEqual(m.tooltip("按钮_音效4"), "快捷键:Ctrl + B")
        self.assertTrue(held("ctrl+b"))
        self.assertTrue(self.relay(m, FIRST_ID + 1, 1.0).silent(), "the refused id plays something")
        self.assertFalse(self.relay(m, FIRST_ID + 2, 1.0).silent(), "button 4 did not get the third id")
        self.assertEqual(m.stop(), 0)
        self.assertEqual(m.settings()["hotkey"], saved)


class PressTest(HotkeyTest):
    def test_hotkeys_play_and_stop_from_another_program_and_while_hidden(self):
        m = self.start(settings={"hotkey": {"btn12": "74,3", "btn_stop": "75,3"}})
        notepad = m.d("launch", "C:\\windows\\notepad.exe")["pid"]
        m.others.append(notepad)
        editor = m.wait_window(cls="Notepad", pid=notepad, timeout=30)
        m.d("focus", "0x%x" % editor["hwnd"])
        self.wait_until(lambda: m.d("window", "0x%x" % editor["hwnd"])["foreground"], message="notepad not in front")
        self.assertFalse(m.window()["foreground"])

        with recording() as rec:
            m.keys("ctrl+shift+j")
            time.sleep(0.8)
            m.keys("ctrl+shift+k")
            time.sleep(1.0)
        r = rec.result[SINK]
        self.assertFalse(r.silent(), "the effect hotkey played nothing")
        self.assertLess(r.last_sound(), r.duration - 0.8, "the stop hotkey did not stop the clip")

        m.tray("dblclk")
        self.wait_until(lambda: not m.window()["visible"], message="the window did not hide")
        r = self.play(m, lambda: m.keys("ctrl+shift+j"), 1.0)
        self.assertFalse(r.silent(), "the effect hotkey played nothing while the window was hidden")
        self.assertEqual(m.text("按钮_音效12"), "精神病热线")


class DialogTest(HotkeyTest):
    def test_binding_the_combination_the_button_has_is_refused(self):
        m = self.start(settings={"hotkey": {"btn1": "65,3"}})
        dialog, box = self.open_dialog(m, "按钮_音效1", "群众笑声")
        self.assertEqual(self.hotkey_of(m, box), (65, HOTKEYF_CONTROL | HOTKEYF_SHIFT))
        self.assertFalse(m.window()["enabled"], "the dialog is not modal")
        m.press(dialog["hwnd"], "确定")
        self.refused_box(m)
        self.assertTrue(m.window("0x%x" % dialog["hwnd"])["visible"], "the dialog closed after a refusal")
        self.assertEqual(self.hotkey_of(m, box), (65, HOTKEYF_CONTROL | HOTKEYF_SHIFT))
        # Hotkeys keep working while the dialog is open.
        self.assertFalse(self.play(m, lambda: m.keys("ctrl+shift+a"), 1.0).silent())
        m.press(dialog["hwnd"], "取消")
        self.wait_dialog_gone(m)
        self.assertEqual(m.tooltip("按钮_音效1"), "快捷键:Ctrl + Shift + A")
        self.assertEqual(m.settings()["hotkey"], {"btn1": "65,3"})
        self.assertFalse(self.relay(m, FIRST_ID, 1.0).silent(), "the old registration is gone")

    def test_binding_another_buttons_combination_is_refused(self):
        m = self.start(settings={"hotkey": {"btn2": "65,1"}})
        dialog, box = self.open_dialog(m, "按钮_音效5", "欢呼掌声")
        self.assertEqual(self.hotkey_of(m, box), (0, 0))
        # A bound combination cannot be typed (it fires its effect): put it into the control.
        self.set_hotkey(m, box, 65, HOTKEYF_CONTROL)
        m.press(dialog["hwnd"], "确定")
        self.refused_box(m)
        m.esc(box["hwnd"])
        self.wait_dialog_gone(m)
        self.assertEqual(m.tooltip("按钮_音效5"), UNBOUND)
        self.assertEqual(m.tooltip("按钮_音效2"), "快捷键:Ctrl + A")
        self.assertEqual(m.settings()["hotkey"], {"btn2": "65,1"})

    def test_bind_reopen_clear_and_cancel_with_a_new_control_each_time(self):
        m = self.start()
        ids = []
        # 1: type Alt + Q and press OK.
        dialog, box = self.open_dialog(m, "按钮_音效4", "尖叫声")
        ids.append(box["id"])
        self.assertEqual(self.hotkey_of(m, box), (0, 0))
        self.wait_until(lambda: m.window("0x%x" % dialog["hwnd"])["foreground"], message="dialog not in front")
        m.keys("alt+q")
        self.wait_until(lambda: self.hotkey_of(m, box) == (81, HOTKEYF_ALT), message="Alt + Q not captured")
        m.press(dialog["hwnd"], "确定")
        self.wait_dialog_gone(m)
        self.assertEqual(m.settings()["hotkey"], {"btn4": "81,4"})
        self.assertEqual(m.tooltip("按钮_音效4"), "快捷键:Alt + Q")
        self.assertTrue(held("alt+q"))

        # 2: the control shows the binding; Esc while it has the focus closes without a change.
        dialog, box = self.open_dialog(m, "按钮_音效4", "尖叫声")
        ids.append(box["id"])
        self.assertEqual(self.hotkey_of(m, box), (81, HOTKEYF_ALT))
        self.wait_until(lambda: m.window("0x%x" % dialog["hwnd"])["foreground"], message="dialog not in front")
        m.keys("esc")
        self.wait_dialog_gone(m)
        self.assertEqual(m.settings()["hotkey"], {"btn4": "81,4"})
        self.assertTrue(held("alt+q"))

        # 3: an emptied control and OK clear the binding.
        dialog, box = self.open_dialog(m, "按钮_音效4", "尖叫声")
        ids.append(box["id"])
        self.set_hotkey(m, box, 0, 0)
        m.press(dialog["hwnd"], "确定")
        self.wait_dialog_gone(m)
        self.assertEqual(m.settings().get("hotkey", {}), {})
        self.assertEqual(m.tooltip("按钮_音效4"), UNBOUND)
        self.assertFalse(held("alt+q"))

        # 4: a new combination, then Cancel, and the close box: nothing changes.
        for close in (lambda d: m.press(d["hwnd"], "取消"), lambda d: m.syscommand("close", "0x%x" % d["hwnd"])):
            dialog, box = self.open_dialog(m, "按钮_音效4", "尖叫声")
            ids.append(box["id"])
            self.set_hotkey(m, box, 87, HOTKEYF_CONTROL)
            close(dialog)
            self.wait_dialog_gone(m)
            self.assertEqual(m.tooltip("按钮_音效4"), UNBOUND)
            self.assertFalse(held("ctrl+w"))
        self.assertEqual(ids, [501, 502, 503, 504, 505])
        self.assertEqual(m.settings().get("hotkey", {}), {})

    def test_stop_button_dialog_layout_and_a_plain_key(self):
        m = self.start()
        dialog, box = self.open_dialog(m, "按钮_停止播放", "停止播放")
        left, top = (1280 - 301) // 2, (1024 - 142) // 2
        self.assertEqual(dialog["rect"], [left, top, left + 301, top + 142])
        self.assertEqual(dialog["exstyle"] & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW), WS_EX_TOPMOST | WS_EX_TOOLWINDOW)
        self.assertEqual(dialog["style"] & (WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), WS_SYSMENU)
        self.assertEqual(dialog["owner"], m.hwnd)
        layout = [(c["class"], c["text"], c["rect"]) for c in m.call("controls", "0x%x" % dialog["hwnd"])["controls"]]
        self.assertEqual(layout, [
            ("Static", "设置快捷键:", [8, 16, 80, 22]),
            ("Static", "请使用组合快捷键\r\n列如：[Shift+i]、[Alt+i]、[Ctrl+i]", [32, 48, 224, 30]),
            ("Button", "确定", [24, 80, 88, 24]),
            ("Button", "取消", [176, 80, 88, 24]),
            ("msctls_hotkey32", "", [96, 16, 184, 22]),
        ])
        self.assertTrue(box["style"] & WS_BORDER)
        self.set_hotkey(m, box, 0x78, 0)  # F9 without modifiers
        m.press(dialog["hwnd"], "确定")
        self.wait_dialog_gone(m)
        self.assertEqual(m.settings()["hotkey"], {"btn_stop": "120,0"})
        self.assertEqual(m.tooltip("按钮_停止播放"), "快捷键:F9")
        self.assertTrue(held("f9"))


def slot(n):
    return "按钮_自定义音效_%d" % n


class SlotHotkeyTest(HotkeyTest):
    def tone_file(self, m, name, frequency):
        folder = os.path.join(os.path.dirname(m.folder), "sounds")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        make_wav(path, frequency)
        return win_path(path)

    def open_slot_dialog(self, m, n, caption):
        """Shift + right-click on slot n: the hotkey dialog, and never the file dialog."""
        m.right_click(slot(n), shift=True)
        found = self.open_dialog_found(m, caption)
        self.assertFalse([w for w in m.windows() if w["title"] == FILE_DIALOG_TITLE],
                         "Shift + right-click also opened the file dialog")
        return found

    def open_dialog_found(self, m, caption):
        dialog = m.wait_window(cls=HOTKEY_DIALOG_CLASS, title="修改快捷键:" + caption)
        controls = m.call("controls", "0x%x" % dialog["hwnd"])["controls"]
        box = [c for c in controls if c["class"].lower() == "msctls_hotkey32"]
        self.assertEqual(len(box), 1, controls)
        return dialog, box[0]

    def frequency_of(self, r):
        onset = r.first_sound()
        self.assertIsNotNone(onset, "nothing played")
        return r.zero_crossing_frequency(onset + 0.1, 0.5)

    def test_bind_rebind_clear_through_shift_right_click_and_after_a_restart(self):
        self.assertTrue(hotkey_free("ctrl+shift+j") and hotkey_free("numpad1"), "another program holds the keys")
        m = self.program()
        tone = self.tone_file(m, "slot-880Hz.wav", 880)
        m.write_settings({"music": {"file3": tone, "name3": "开场"}})
        m.start()
        for n in range(1, 9):
            self.assertEqual(m.tooltip(slot(n)), UNBOUND_SLOT, n)

        # Bind: the dialog of an effect button, titled with the slot's caption.
        dialog, box = self.open_slot_dialog(m, 3, "开场")
        self.assertEqual(self.hotkey_of(m, box), (0, 0))
        self.set_hotkey(m, box, 74, HOTKEYF_CONTROL | HOTKEYF_SHIFT)
        m.press(dialog["hwnd"], "确定")
        self.wait_dialog_gone(m)
        self.assertEqual(m.settings()["hotkey"], {"slot3": "74,3"})
        self.assertEqual(m.tooltip(slot(3)), "快捷键:Ctrl + Shift + J")
        self.assertEqual(m.tooltip(slot(2)), UNBOUND_SLOT)
        self.assertAlmostEqual(self.frequency_of(self.play(m, lambda: m.keys("ctrl+shift+j"))), 880, delta=10)

        # The same combination again is refused as for an effect button; the binding stays.
        dialog, box = self.open_slot_dialog(m, 3, "开场")
        self.assertEqual(self.hotkey_of(m, box), (74, HOTKEYF_CONTROL | HOTKEYF_SHIFT))
        m.press(dialog["hwnd"], "确定")
        self.refused_box(m)
        # Rebind to the number pad's 1 without modifiers: it fires, the main row's 1 does not.
        self.set_hotkey(m, box, 0x61, 0)
        m.press(dialog["hwnd"], "确定")
        self.wait_dialog_gone(m)
        self.assertEqual(m.settings()["hotkey"], {"slot3": "97,0"})
        self.assertEqual(m.tooltip(slot(3)), "快捷键:Num 1")
        self.assertTrue(hotkey_free("ctrl+shift+j"), "the old combination is still held")
        self.assertTrue(self.play(m, lambda: m.keys("1"), 1.0).silent(), "the main row's 1 played the slot")
        self.assertAlmostEqual(self.frequency_of(self.play(m, lambda: m.keys("numpad1"))), 880, delta=10)

        # A plain right-click still picks a file.
        m.right_down(slot(3))
        files = m.wait_window(cls="#32770", title=FILE_DIALOG_TITLE)
        self.assertEqual([w for w in m.windows() if w["class"] == HOTKEY_DIALOG_CLASS], [])
        m.press(files["hwnd"], "id=2")
        m.wait_gone("0x%x" % files["hwnd"])

        # After a restart: restored after the effect buttons and the stop button, with its tooltip.
        self.assertEqual(m.stop(), 0)
        m.write_settings({"music": {"file3": tone, "name3": "开场"},
                          "hotkey": {"btn2": "65,3", "btn_stop": "83,6", "slot3": "97,0"}})
        m.start()
        self.assertEqual(m.tooltip(slot(3)), "快捷键:Num 1")
        self.assertFalse(self.relay(m, FIRST_ID + 2, 1.5).silent(), "the slot did not take the third id")
        self.assertAlmostEqual(self.frequency_of(self.play(m, lambda: m.keys("numpad1"))), 880, delta=10)

        # Clear: the key goes, the tooltip tells how to bind again.
        dialog, box = self.open_slot_dialog(m, 3, "开场")
        self.assertEqual(self.hotkey_of(m, box), (0x61, 0))
        self.set_hotkey(m, box, 0, 0)
        m.press(dialog["hwnd"], "确定")
        self.wait_dialog_gone(m)
        self.assertNotIn("slot3", m.settings()["hotkey"])
        self.assertEqual(m.tooltip(slot(3)), UNBOUND_SLOT)
        self.assertTrue(hotkey_free("numpad1"))
        self.assertEqual(m.settings()["music"], {"file3": tone, "name3": "开场"})
        self.assertEqual(m.stop(), 0)

    def test_shift_with_the_right_button_on_an_effect_button_opens_its_dialog_as_before(self):
        m = self.start()
        m.right_click("按钮_音效4", shift=True)
        dialog, _ = self.open_dialog_found(m, "尖叫声")
        m.press(dialog["hwnd"], "取消")
        self.wait_dialog_gone(m)
        self.assertEqual(m.settings().get("hotkey", {}), {})

    def test_an_empty_slots_hotkey_interrupts_nothing_and_shutdown_releases_slot_hotkeys(self):
        m = self.start(settings={"hotkey": {"btn12": "74,3", "slot2": "75,3", "btn_stop": "83,6"}})
        self.assertEqual(m.tooltip(slot(2)), "快捷键:Ctrl + Shift + K")
        with recording() as rec:
            m.keys("ctrl+shift+j")   # 精神病热线, a long clip
            time.sleep(1.0)
            m.keys("ctrl+shift+k")   # slot 2 has no file
            time.sleep(1.5)
        r = rec.result[SINK]
        self.assertFalse(r.silent(), "the effect played nothing")
        self.assertGreater(r.last_sound(), r.duration - 0.3, "the empty slot's hotkey cut the effect off")

        # Released in the shutdown steps, while the window still exists (the stop button's is not).
        m.d("watch-shutdown", "0x%x" % m.hwnd, "ctrl+shift+k", "shift+alt+s")
        m.post("main", 0x0010)  # WM_CLOSE
        seen = m.d("watch-shutdown-result", timeout=20)
        self.assertTrue(seen["seen"] and seen["target_exists"], seen)
        self.assertEqual(seen["free"], {"ctrl+shift+k": True, "shift+alt+s": False})
        self.assertEqual(m.wait_exit(), 0)


def relayed(path):
    """How many hotkeys the program acted on, from its trace."""
    if not os.path.exists(path):
        return 0
    with open(path, "rb") as f:
        return sum(1 for line in f.read().decode("ascii").splitlines() if line.endswith(" hotkey: relayed"))


class RepeatTest(HotkeyTest):
    def test_a_held_combination_plays_once_and_again_after_its_release(self):
        m = self.program(settings={"hotkey": {"btn12": "74,3", "btn25": "75,3"}})
        path = os.path.join(m.temp, "marabel.trace")
        m.env["MARABEL_TRACE"] = win_path(path)
        m.start()
        # Held for about a second, the keyboard repeating its key-down 25 times.
        with recording() as rec:
            m.hold_keys("ctrl+shift+j", 25)
            time.sleep(0.5)
        self.assertEqual(relayed(path), 1, "the repeats of a held combination played again")
        self.assertFalse(rec.result[SINK].silent())
        # Released and pressed again: plays again, as a click does; another combination in between too.
        for expected, combo in ((2, "ctrl+shift+j"), (3, "ctrl+shift+j"), (4, "ctrl+shift+k"), (5, "ctrl+shift+j")):
            time.sleep(0.3)
            m.keys(combo)
            self.wait_until(lambda: relayed(path) >= expected, message="press %d not acted on" % expected)
        # The other combination held down: once as well.
        m.hold_keys("ctrl+shift+k", 10)
        time.sleep(0.5)
        self.assertEqual(relayed(path), 6)
        self.assertEqual(m.stop(), 0)


class HeldElsewhereTest(HotkeyTest):
    def setUp(self):
        self.addCleanup(hotkey_let_go)

    def test_combinations_another_program_holds_are_shown_and_registered_once_freed(self):
        for combo in ("ctrl+shift+f1", "ctrl+numpad5"):
            hotkey_hold(combo)
        saved = {"btn2": "112,3", "btn5": "66,1", "slot4": "101,1"}
        m = self.start(settings={"hotkey": saved})
        self.assertEqual(m.tooltip("按钮_音效2"), "快捷键:Ctrl + Shift + F1" + HELD)
        self.assertEqual(m.tooltip(slot(4)), "快捷键:Ctrl + Num 5" + HELD)
        self.assertEqual(m.tooltip("按钮_音效5"), "快捷键:Ctrl + B")
        caption2 = m.text("按钮_音效2")
        notice = "以下快捷键被其他程序占用：%s (Ctrl + Shift + F1)、自定义 (Ctrl + Num 5)" % caption2
        shown = self.wait_until(lambda: [b for b in balloons() if "被其他程序占用" in b["text"]], timeout=10,
                                message="no balloon names the held hotkeys")
        self.assertEqual([b["text"] for b in shown], [notice])
        self.assertEqual(m.settings()["hotkey"], saved)

        # One program lets go; showing the window from the tray takes its combination.
        hotkey_let_go("ctrl+shift+f1")
        self.assertEqual(m.tooltip("按钮_音效2"), "快捷键:Ctrl + Shift + F1" + HELD, "taken before the window showed")
        for _ in range(2):
            m.tray("dblclk")
            time.sleep(0.3)
        self.wait_until(lambda: m.window()["visible"], message="the window did not come back")
        self.wait_until(lambda: m.tooltip("按钮_音效2") == "快捷键:Ctrl + Shift + F1", message="not taken once freed")
        self.assertTrue(held("ctrl+shift+f1"))
        self.assertFalse(self.play(m, lambda: m.keys("ctrl+shift+f1"), 1.0).silent(), "the freed hotkey plays nothing")
        self.assertEqual(m.tooltip(slot(4)), "快捷键:Ctrl + Num 5" + HELD)
        self.assertEqual(m.settings()["hotkey"], saved)
        self.assertEqual(m.stop(), 0)


class ShutdownTest(HotkeyTest):
    def test_exit_releases_the_effect_hotkeys(self):
        m = self.start(settings={"hotkey": {"btn2": "65,1", "btn9": "77,5", "btn_stop": "83,6"}})
        for combo in ("ctrl+a", "ctrl+alt+m", "shift+alt+s"):
            self.assertTrue(held(combo), combo)
        m.tray("rup", at=(900, 700))
        m.menu()
        m.menu_choose("1")  # 退出
        self.assertEqual(m.wait_exit(), 0)
        # The effect hotkeys were unregistered; the stop hotkey went with the window and the process.
        for combo in ("ctrl+a", "ctrl+alt+m", "shift+alt+s"):
            self.assertFalse(held(combo), combo)
        self.assertEqual(m.settings()["hotkey"], {"btn2": "65,1", "btn9": "77,5", "btn_stop": "83,6"})


if __name__ == "__main__":
    unittest.main()
