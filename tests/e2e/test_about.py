"""The tray's last item "关于 Marabel": the version of the build, and the licence texts the program
carries, written into the payload folder and named in the box."""
import os
import re
import unittest

from support.marabel import ROOT, MarabelTest, win_path

TITLE = "关于 Marabel"


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(Marabel VERSION (\S+)", f.read()).group(1)


class AboutTest(MarabelTest):
    def test_the_box_names_the_version_and_the_licence_texts_it_wrote(self):
        m = self.start()
        menu = m.tray_menu()
        self.assertEqual(menu["items"][-1]["text"], TITLE, menu["items"])
        m.menu_choose(TITLE)
        box = m.wait_window(cls="#32770", title=TITLE)
        children = m.call("controls", "0x%x" % box["hwnd"])["controls"]
        text = "\n".join(c["text"] for c in children if c["class"].lower() == "static")
        self.assertIn("Marabel 版本 " + project_version(), text)
        folder = os.path.join(m.temp, "vemorada")
        for name, source in (("LICENSE.txt", "LICENSE"), ("THIRD-PARTY-NOTICES.txt", "THIRD-PARTY-NOTICES")):
            with self.subTest(file=name):
                self.assertIn(win_path(os.path.join(folder, name)).lower(), text.lower())
                with open(os.path.join(folder, name), "rb") as written, open(os.path.join(ROOT, source), "rb") as f:
                    self.assertEqual(written.read(), f.read())
        m.press(box["hwnd"], "id=1")
        m.wait_gone("0x%x" % box["hwnd"])
        self.assertTrue(m.running())
        self.assertEqual(m.stop(), 0)


if __name__ == "__main__":
    unittest.main()
