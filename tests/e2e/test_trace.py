"""The opt-in timing trace (MARABEL_TRACE): the start-up steps in their order, and the stages of a
hotkey and of a click down to bass.dll's first buffer, all in one file shared by the program and the
library."""
import os

from support.marabel import MarabelTest, hotkey_free, win_path

START_ORDER = ["start: entry", "start: window module", "start: window created", "start: controls",
               "start: instance guard", "start: tray icon", "start: skin index", "start: audio library",
               "start: skin", "start: banner", "start: payload folder", "start: contact thread",
               "start: library folder", "start: output device", "start: volume", "start: settings file",
               "start: hotkeys", "start: custom slots", "start: autostart", "start: window shown",
               "start: banner browser"]  # made once the window is shown and painted
CONTENT_CHECK = ["payload: content check started", "payload: content check done"]
PLAY = ["play: stream created", "play: volume set", "audio: first buffer written"]


def read(path):
    """[(counter, pid, label)] of the trace file, in file order."""
    out = []
    with open(path, "rb") as f:
        for line in f.read().decode("ascii").splitlines():
            counter, frequency, wall, pid, label = line.split(" ", 4)
            assert int(frequency) > 0 and int(wall) > 0, line
            out.append((int(counter), int(pid), label))
    return out


class TraceTest(MarabelTest):
    def traced(self, name, settings=None):
        m = self.program(settings=settings, name=name)
        path = os.path.join(m.temp, "marabel.trace")
        m.env["MARABEL_TRACE"] = win_path(path)
        return m, path

    def assertStages(self, stamps, expected, label):
        """`expected` appear once each, in order, with counters that never go back."""
        labels = [s[2] for s in stamps]
        self.assertEqual([x for x in labels if x in expected], expected, "%s: %s" % (label, labels))
        counters = [s[0] for s in stamps]
        self.assertEqual(counters, sorted(counters), label)

    def test_start_up_steps_in_order(self):
        m, path = self.traced("trace-start")
        m.start()
        done = [CONTENT_CHECK[-1], START_ORDER[-1]]
        self.wait_until(lambda: os.path.exists(path) and all(d in open(path, "rb").read().decode() for d in done),
                        message="no %r stamp" % done)
        stamps = read(path)
        self.assertEqual({s[1] for s in stamps}, {m.pid})
        self.assertEqual([s[2] for s in stamps if s[2].startswith("start: ")], START_ORDER)
        self.assertStages(stamps, START_ORDER, "start-up")
        # The payload's content check runs on a thread of its own once the window is shown.
        self.assertStages(stamps, ["start: window shown"] + CONTENT_CHECK, "content check")
        self.assertEqual([s[2] for s in stamps if not s[2].startswith("start: ")], CONTENT_CHECK)
        self.assertEqual(m.stop(), 0)

    def test_hotkey_and_click_stages_reach_the_first_buffer(self):
        self.assertTrue(hotkey_free("ctrl+shift+a"), "another program holds ctrl+shift+a")
        m, path = self.traced("trace-play", settings={"hotkey": {"btn2": "65,3"}})
        m.start()
        for what, trigger, first in (("hotkey", lambda: m.keys("ctrl+shift+a"), ["hotkey: received", "hotkey: relayed"]),
                                     ("click", lambda: m.click("按钮_音效2"), ["click: received"])):
            with self.subTest(what):
                clicks = sum(1 for s in read(path) if s[2] == "click: received")
                m.click("按钮_停止播放")
                self.wait_until(lambda: sum(1 for s in read(path) if s[2] == "click: received") > clicks)
                before = len(read(path))
                trigger()

                def since_trigger():
                    # The stop's fade-out can still stamp its own first buffer after `before`: the stages
                    # of the trigger start at its first stage.
                    stamps = read(path)[before:]
                    starts = [i for i, s in enumerate(stamps) if s[2] == first[0]]
                    return stamps[starts[0]:] if starts else []

                self.wait_until(lambda: [s for s in since_trigger() if s[2] == PLAY[-1]], timeout=10,
                                message="%s: no first-buffer stamp from bass.dll" % what)
                after = since_trigger()
                self.assertStages(after, first + PLAY, what)
                self.assertEqual({s[1] for s in after}, {m.pid})
        self.assertEqual(m.stop(), 0)
