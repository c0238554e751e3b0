"""The settings file as the running program meets it: attributes at start-up, value forms."""
import os
import unittest

from support.marabel import MarabelTest, set_file_attrs, win_path

FILE_ATTRIBUTE_READONLY = 0x1


class SettingsFileTest(MarabelTest):
    def test_read_only_file_becomes_hidden_and_writable_and_keeps_its_contents(self):
        content = "[music]\r\nvolume=35\r\n"
        m = self.program(settings=content)
        set_file_attrs(m.settings_path, FILE_ATTRIBUTE_READONLY)
        self.assertTrue(m.settings_attrs()["readonly"])
        m.start()
        attrs = m.settings_attrs()
        self.assertTrue(attrs["hidden"], attrs)
        self.assertFalse(attrs["readonly"], attrs)
        self.assertEqual(m.volume(), 35)
        self.assertEqual(m.stop(), 0)
        self.assertEqual(m.settings_bytes(), content.encode("gbk"), "start-up or shutdown wrote a key")

    def test_a_settings_file_that_cannot_be_written_is_reported_once(self):
        m = self.program()
        # A folder of the file's name: every write fails.
        os.mkdir(m.settings_path)
        self.addCleanup(os.rmdir, m.settings_path)
        m.start()
        m.click("换肤->")
        box = m.wait_window(cls="#32770", title="错误")
        texts = [c["text"] for c in m.call("controls", "0x%x" % box["hwnd"])["controls"]]
        self.assertIn("无法保存设置到文件 %s，本次更改在程序重新启动后将会丢失！" % win_path(m.settings_path), texts)
        m.press(box["hwnd"], "id=1")
        m.wait_gone("0x%x" % box["hwnd"])
        m.set_volume(70)
        m.click("<-换肤")
        m.call("sleep", 800)
        self.assertEqual([w for w in m.windows() if w["class"] == "#32770"], [], "a second message")
        self.assertEqual(m.volume(), 70)
        self.assertTrue(m.running())
        self.assertEqual(m.stop(), 0)

    def test_volume_value_forms(self):
        cases = [
            # (value as written in the file, slider position)
            ("５０", 50),        # full-width digits (GBK A3 B5, A3 B0)
            ("　８", 8),         # ideographic space, full-width digit
            ("150", 100),        # above the range: the slider stops at 100
            ("  30 dB", 30),     # leading blanks, digits up to the first other character
            ("x1", 0),           # no leading digits
        ]
        for value, position in cases:
            with self.subTest(volume=value):
                m = self.start(settings={"music": {"volume": value}})
                self.assertEqual(m.volume(), position)
                self.assertEqual(m.stop(), 0)


if __name__ == "__main__":
    unittest.main()
