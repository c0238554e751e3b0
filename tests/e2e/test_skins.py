"""Skin selection from outside: the look of the window after start-up and after the skin buttons, the
saved skin number, and the engine library beside the executable.

Which skin the window shows is read from screen pixels at three places that no text covers: the
window background, the inside of the effect group box and the face of a custom button. Each skin's
expected colours come from its source under skins/themes (a gradient fill is interpolated at the
place's height); the look is the skin whose colours lie nearest, or the system look (the button face
colour of the prefix) when nothing is handed to the engine.
"""
import os
import re
import shutil
import unittest

from support.marabel import LAYOUT, MarabelTest, build_dir, file_attrs, prefix, skin_sources

ENGINE = "SkinH_EL.dll"
FILE_ATTRIBUTE_HIDDEN = 0x2
FILE_ATTRIBUTE_ARCHIVE = 0x20  # Wine reports it on every file
# Largest difference per channel between a pixel and the colour worked out from the skin source
# (gradients are rounded differently by GradientFill than here).
TOLERANCE = 4
# The cycle of the two skin buttons: 3, 5 and 22 are never stepped onto.
CYCLE = [1, 2, 4] + list(range(6, 22)) + list(range(23, 34))
FAR_AWAY = "5,5"  # a screen point outside the window for the cursor, so no button is hot
ENGINE_MESSAGE = "无法加载 SkinH_EL.dll 中的函数 SkinH_AttachRes，程序不能继续运行。"


def _place(name, dx, dy):
    _, x, y, _, _, _, _ = LAYOUT[name]
    return x + dx, y + dy


# Client points of the window; each with the fill it shows and where that fill's gradient runs.
WINDOW_POINT = (200, 425)                               # between the skin buttons and the pictures
GROUP_POINT = _place("分组框10", 92, 162)                # between two columns of effect buttons
BUTTON_POINT = _place("按钮_自定义音效_1", 38, 4)           # above the caption
POINTS = [WINDOW_POINT, GROUP_POINT, BUTTON_POINT]


def _rgb(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def _fill(text):
    colours = [_rgb(c) for c in text.split()]
    return colours[0], colours[-1]


def read_skin_sources():
    """{number: {"name", "window", "group", "button"}}: the fills (top, bottom) of each skin source."""
    return {number: {"name": name,
                     "window": _fill(values[("window", "fill")]),
                     "group": _fill(values[("group", "fill")]),
                     "button": _fill(values[("button.normal", "fill")])}
            for number, (name, values) in skin_sources().items()}


def system_button_face():
    """The prefix's button face colour (Control Panel\\Colors, ButtonFace) as (r, g, b)."""
    with open(os.path.join(prefix(), "user.reg"), encoding="utf-8", errors="replace") as f:
        text = f.read()
    block = re.search(r"^\[Control Panel\\\\Colors\][^\n]*\n(.*?)(?:\n\n|\Z)", text, re.S | re.M)
    value = block and re.search(r'^"ButtonFace"="(\d+) (\d+) (\d+)"', block.group(1), re.M)
    if not value:
        raise AssertionError("no ButtonFace colour in the prefix's user.reg")
    return tuple(int(v) for v in value.groups())


def _lerp(fill, offset, span):
    top, bottom = fill
    return tuple(round(t + (b - t) * offset / span) for t, b in zip(top, bottom))


def expected_colours(skin, client_height):
    _, _, _, _, group_h, _, _ = LAYOUT["分组框10"]
    _, _, _, _, button_h, _, _ = LAYOUT["按钮_自定义音效_1"]
    return [_lerp(skin["window"], WINDOW_POINT[1], client_height),
            _lerp(skin["group"], GROUP_POINT[1] - LAYOUT["分组框10"][2], group_h),
            _lerp(skin["button"], BUTTON_POINT[1] - LAYOUT["按钮_自定义音效_1"][2], button_h)]


def distance(colours, expected):
    return max(abs(a - b) for c, e in zip(colours, expected) for a, b in zip(c, e))


SKINS = read_skin_sources()


class SkinTest(MarabelTest):
    def start(self, settings=None, **kw):
        m = super().start(settings=settings, **kw)
        m.call("cursor", FAR_AWAY)
        return m

    def looks(self, m):
        """Every known look with its expected colours: skin numbers and "system"."""
        height = m.window()["client"][3]
        table = {n: expected_colours(s, height) for n, s in SKINS.items()}
        table["system"] = [system_button_face()] * len(POINTS)
        return table

    def look(self, m, table):
        """(look, its distance, the pixels): the look nearest to what the window shows."""
        colours = [_rgb(c) for c in m.pixels(POINTS)]
        best = min(table, key=lambda k: distance(colours, table[k]))
        return best, distance(colours, table[best]), colours

    def assert_look(self, m, expected, table=None, timeout=10):
        """Waits until the window shows `expected` (a skin number or "system") within TOLERANCE."""
        table = table or self.looks(m)
        seen = []

        def shows():
            seen[:] = [self.look(m, table)]
            return seen[0][0] == expected and seen[0][1] <= TOLERANCE

        self.wait_until(shows, timeout, "expected the look of %s" % expected)
        return seen[0][2]

    def saved(self, m):
        return m.settings().get("pifu", {}).get("pifu")

    def step(self, m, button, expected_look, expected_saved, table):
        """Clicks a skin button; the window's colours change to `expected_look` and the number is saved."""
        before = [_rgb(c) for c in m.pixels(POINTS)]
        m.click(button)
        after = self.assert_look(m, expected_look, table)
        if expected_look != "system":
            self.assertNotEqual(before, after, "the colours did not change")
        self.wait_until(lambda: self.saved(m) == expected_saved, 5,
                        "saved %r, expected %r" % (self.saved(m), expected_saved))


class SkinSourcesTest(unittest.TestCase):
    def test_the_sampled_colours_tell_every_skin_apart(self):
        # The test's places must distinguish all 33 skins and the system look from each other.
        looks = {n: expected_colours(s, 444) for n, s in SKINS.items()}
        self.assertEqual(sorted(looks), list(range(1, 34)))
        looks["system"] = [system_button_face()] * len(POINTS)
        for a in looks:
            for b in looks:
                if a != b:
                    self.assertGreater(distance(looks[a], looks[b]), 2 * TOLERANCE, (a, b))


class FirstStartAndButtonsTest(SkinTest):
    def test_first_start_shows_skin_28_and_the_buttons_walk_the_cycle(self):
        m = self.start()
        table = self.looks(m)
        self.assert_look(m, 28, table)
        self.assertIsNone(self.saved(m), "start-up saved a skin number")
        # Forward once round the whole cycle, back to 28.
        position = CYCLE.index(28)
        for i in range(1, len(CYCLE) + 1):
            n = CYCLE[(position + i) % len(CYCLE)]
            with self.subTest(button="换肤->", to=n):
                self.step(m, "按钮2", n, str(n), table)
        # Backwards over the skipped 22.
        for n in [27, 26, 25, 24, 23, 21]:
            with self.subTest(button="<-换肤", to=n):
                self.step(m, "按钮3", n, str(n), table)
        self.assertEqual(m.stop(), 0)

    def test_backwards_over_4_to_2_and_round_from_1_to_33(self):
        m = self.start(settings={"pifu": {"pifu": "4"}})
        table = self.looks(m)
        self.assert_look(m, 4, table)
        for button, n in [("按钮3", 2), ("按钮3", 1), ("按钮3", 33), ("按钮2", 1), ("按钮2", 2), ("按钮2", 4)]:
            with self.subTest(button=button, to=n):
                self.step(m, button, n, str(n), table)
        self.assertEqual(m.stop(), 0)


class SavedSkinTest(SkinTest):
    def test_skins_off_the_cycle_apply_when_saved(self):
        # (saved, button, look and saved number afterwards)
        cases = [("3", "按钮2", 4), ("5", "按钮3", 4), ("22", "按钮2", 23)]
        for saved, button, after in cases:
            with self.subTest(saved=saved, button=button):
                m = self.start(settings={"pifu": {"pifu": saved}})
                table = self.looks(m)
                self.assert_look(m, int(saved), table)
                self.step(m, button, after, str(after), table)
                self.assertEqual(m.stop(), 0)

    def test_saved_numbers_outside_1_to_33_leave_the_system_look(self):
        # (saved, [(button, look afterwards, saved afterwards), ...])
        cases = [
            ("0", [("按钮2", 1, "1")]),
            ("皮肤", [("按钮3", 33, "33")]),
            ("40", [("按钮3", "system", "39"), ("按钮3", "system", "38"), ("按钮2", 1, "1")]),
            ("-5", [("按钮2", "system", "-4")]),
        ]
        for saved, steps in cases:
            with self.subTest(saved=saved):
                m = self.start(settings={"pifu": {"pifu": saved}})
                table = self.looks(m)
                self.assert_look(m, "system", table)
                for button, look, number in steps:
                    self.step(m, button, look, number, table)
                self.assertTrue(m.running())
                self.assertEqual(m.stop(), 0)


class EngineFileTest(SkinTest):
    def engine_image(self):
        with open(os.path.join(build_dir(), "payload", ENGINE), "rb") as f:
            return f.read()

    def test_missing_engine_is_written_hidden(self):
        m = self.start()
        self.assert_look(m, 28)
        path = os.path.join(m.folder, ENGINE)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), self.engine_image())
        self.assertEqual(file_attrs(path)["attributes"] & ~FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_HIDDEN)
        self.assertEqual(m.stop(), 0)

    def test_existing_engine_is_used_unchanged_and_stays_visible(self):
        # Another build of the engine: the same library with bytes after its image.
        other_build = self.engine_image() + b"another build of the engine".ljust(512, b"\0")
        m = self.program()
        path = os.path.join(m.folder, ENGINE)
        with open(path, "wb") as f:
            f.write(other_build)
        before = file_attrs(path)["attributes"]
        self.assertFalse(before & FILE_ATTRIBUTE_HIDDEN)
        m.start()
        m.call("cursor", FAR_AWAY)
        table = self.looks(m)
        self.assert_look(m, 28, table)      # the engine there draws the skin
        self.step(m, "按钮2", 29, "29", table)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), other_build)
        self.assertEqual(file_attrs(path)["attributes"], before)
        self.assertEqual(m.stop(), 0)

    def test_an_engine_without_the_function_ends_the_program_with_a_message(self):
        # (what stands beside the executable under the engine's name)
        cases = ["another library", "a folder"]
        for case in cases:
            with self.subTest(case):
                m = self.program()
                path = os.path.join(m.folder, ENGINE)
                if case == "a folder":
                    os.mkdir(path)
                else:
                    shutil.copyfile(os.path.join(build_dir(), "payload", "bass.dll"), path)
                m.pid = m.launch()
                box = m.wait_window(cls="#32770", timeout=30)
                self.assertEqual(box["title"], "错误")
                texts = [c["text"] for w in m.windows() if w["hwnd"] == box["hwnd"] for c in w["children"]]
                self.assertIn(ENGINE_MESSAGE, texts)
                self.assertFalse(m.window()["visible"], "the main window showed")
                m.press(box["hwnd"], "id=1")
                m.wait_exit()
                self.assertFalse(m.running())
                # Nothing of the program's own was put under the engine's name.
                if case == "a folder":
                    self.assertTrue(os.path.isdir(path))
                else:
                    self.assertFalse(file_attrs(path)["hidden"])


if __name__ == "__main__":
    unittest.main()
