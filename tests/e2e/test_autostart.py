"""Starting with Windows: the tray item "开机启动" against the Run value of the registry, a start with
/tray that shows only the tray icon, and a Run value that still names a moved executable."""
import unittest

from support.marabel import (RUN_KEY, MarabelTest, delete_registry_value, registry_value, set_registry_value, tray_icons,
                             win_path)

VALUE = "Marabel"
ITEM = "开机启动"
TRAY_TIP = "Tesserin"


def command_of(m):
    return '"%s" /tray' % win_path(m.exe)


class AutostartTest(MarabelTest):
    def setUp(self):
        super().setUp()
        delete_registry_value(RUN_KEY, VALUE)
        self.addCleanup(delete_registry_value, RUN_KEY, VALUE)

    def checked(self, m, choose=False):
        """Whether the tray menu shows the item checked; then it is chosen, or the menu closed."""
        menu = m.tray_menu()
        item = [i for i in menu["items"] if i["text"] == ITEM]
        self.assertEqual(len(item), 1, menu["items"])
        if choose:
            m.menu_choose(ITEM)
            m.menu_closed()
        else:
            m.menu_dismiss()
        return item[0]["checked"]

    def test_the_item_writes_removes_and_writes_the_value_and_shows_what_is_there(self):
        m = self.start()
        self.assertIsNone(registry_value(RUN_KEY, VALUE), "a start without the value wrote it")
        was = None
        for expected in (command_of(m), None, command_of(m)):  # on, off, on again
            self.assertEqual(self.checked(m, choose=True), was is not None)
            self.assertEqual(registry_value(RUN_KEY, VALUE), expected)
            was = expected
        # Removed by something else while the program runs: the check mark follows the registry.
        delete_registry_value(RUN_KEY, VALUE)
        self.assertFalse(self.checked(m, choose=True))
        self.assertEqual(registry_value(RUN_KEY, VALUE), command_of(m))
        self.assertTrue(self.checked(m))
        self.assertEqual(m.stop(), 0)
        self.assertEqual(registry_value(RUN_KEY, VALUE), command_of(m), "the way out touched the value")

    def test_a_value_naming_a_moved_executable_is_rewritten_at_the_start(self):
        for stale in ('"C:\\old place\\Marabel.exe" /tray', "C:\\old\\Marabel.exe"):
            with self.subTest(stale=stale):
                set_registry_value(RUN_KEY, VALUE, stale)
                m = self.start()
                self.wait_until(lambda: registry_value(RUN_KEY, VALUE) == command_of(m), 20,
                                "the value still reads %r" % registry_value(RUN_KEY, VALUE))
                self.assertTrue(self.checked(m))
                self.assertEqual(m.stop(), 0)

    def test_a_start_with_tray_shows_only_the_icon_until_a_double_click(self):
        m = self.program()
        m.args = ["/tray"]
        m.pid = m.launch()
        self.wait_until(lambda: len(tray_icons(TRAY_TIP)) == 1, 60, "no tray icon after a start with /tray")
        w = m.call("wait-window", "main", timeout=30)  # the window exists, hidden
        m.hwnd = w["hwnd"]
        m.call("sleep", 500)  # time for a wrong show to happen
        w = m.window()
        self.assertFalse(w["visible"], w)
        self.assertEqual([x for x in m.windows() if x["visible"]], [], "a window shows after a start with /tray")
        m.tray("dblclk")
        self.wait_until(lambda: m.window()["visible"], 10, "a double-click on the icon did not show the window")
        self.assertFalse(m.window()["minimised"])
        m.click("按钮2")  # the window works as after a plain start: the next skin is saved
        self.wait_until(lambda: m.settings().get("pifu", {}).get("pifu") == "29", 10, "the skin button did nothing")
        self.assertEqual(m.stop(), 0)


if __name__ == "__main__":
    unittest.main()
