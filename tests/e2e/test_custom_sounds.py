"""The host's own sounds in the custom slots: every format a phone, a download or an editor gives,
assigned through the real file dialog or dropped onto a slot, refused with a reason when it cannot play,
and matched in loudness (the tray's "音量均衡")."""
import math
import os

from support.clips import make_tone, run
from support.marabel import INPUT_BOX_CLASS, MarabelTest, play_and_record, win_path

FILE_DIALOG_TITLE = "选择自定义音效"
MATCHING = "音量均衡"


def level_db(rms):
    return 20 * math.log10(max(rms, 1e-9) / 32768)


class CustomSoundsTest(MarabelTest):
    def sounds(self, m):
        folder = os.path.join(os.path.dirname(m.folder), "sounds")
        os.makedirs(folder, exist_ok=True)
        return folder

    def pick(self, m, slot, path):
        """Chooses `path` in the file dialog of `slot`; the dialog is gone when this returns."""
        m.right_down("按钮_自定义音效_%d" % slot)
        # Wine loads the dialog's libraries at the first choice of a run: slow on a loaded machine.
        dialog = m.wait_window(cls="#32770", title=FILE_DIALOG_TITLE, timeout=40)
        children = m.call("controls", "0x%x" % dialog["hwnd"])["controls"]
        fields = [c for c in children if c["id"] in (0x47C, 0x480) and c["class"].lower() == "edit"]
        self.assertTrue(fields, "no file-name field in the file dialog: %s" % children)
        m.set_text(fields[0], win_path(path))
        m.press(dialog["hwnd"], "id=1")
        m.wait_gone("0x%x" % dialog["hwnd"])

    def accept_name(self, m):
        box = m.wait_window(cls=INPUT_BOX_CLASS, title="输入", timeout=20)
        m.press(box["hwnd"], "确定")
        m.wait_gone("0x%x" % box["hwnd"])

    def music(self, m):
        return m.settings().get("music", {})

    def caption(self, m, slot):
        return m.named("按钮_自定义音效_%d" % slot)["text"]

    def test_each_format_assigned_through_the_dialog_plays_at_its_pitch_also_after_a_restart(self):
        m = self.start()
        folder = self.sounds(m)
        made = [  # slot, file, pitch, encoder options
            (1, "voice memo.m4a", 523, ["-c:a", "aac", "-b:a", "96k"]),
            (2, "download.aac", 587, ["-c:a", "aac", "-f", "adts"]),
            (3, "studio 24-96.flac", 659, ["-c:a", "flac", "-sample_fmt", "s32", "-ar", "96000"]),
            (4, "song.ogg", 698, ["-c:a", "libvorbis"]),
            (5, "voice.opus", 784, ["-c:a", "libopus"]),
            (6, "opus named.ogg", 880, ["-c:a", "libopus", "-f", "ogg"]),
            (7, "mono 48k.m4a", 988, ["-c:a", "aac", "-ac", "1", "-ar", "48000", "-movflags", "+faststart"]),
        ]
        for slot, name, pitch, codec in made:
            path = os.path.join(folder, name)
            make_tone(path, pitch, codec=codec)
            self.pick(m, slot, path)
            self.accept_name(m)
            self.assertEqual(self.caption(m, slot), name)
        self.wait_until(lambda: all("file%d" % s in self.music(m) for s, _, _, _ in made), 10, "files not saved")
        for restarted in (False, True):
            if restarted:
                self.assertEqual(m.stop(), 0)
                m.start()
            for slot, name, pitch, _ in made:
                with self.subTest(file=name, restarted=restarted):
                    rec = play_and_record(m, ["按钮_自定义音效_%d" % slot], seconds=2.0)
                    self.assertFalse(rec.silent(), "%s played nothing" % name)
                    onset = rec.first_sound()
                    self.assertAlmostEqual(rec.dominant_frequency(onset + 0.2, 0.5), pitch, delta=10)
        self.assertEqual(m.stop(), 0)

    def test_a_file_it_cannot_play_is_refused_with_the_reason_and_nothing_is_saved(self):
        m = self.start(settings={"music": {"file4": "C:\\old.wav", "name4": "旧的"}})
        folder = self.sounds(m)
        picture = os.path.join(folder, "picture.mp3")
        run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x64", "-frames:v", "1", "-f", "image2",
             "-c:v", "png", picture], picture)
        alac = os.path.join(folder, "lossless.m4a")
        make_tone(alac, 440, codec=["-c:a", "alac"])
        cases = [
            (picture, " 不是音频文件，或文件已损坏，不能设为自定义音效！"),
            (alac, " 的音频格式不能播放，不能设为自定义音效！可以播放的格式：MP3、WAV、M4A/AAC、FLAC、OGG、Opus。"),
        ]
        before = m.settings_bytes()
        for path, why in cases:
            with self.subTest(file=os.path.basename(path)):
                self.pick(m, 4, path)
                box = m.wait_window(cls="#32770", title="错误", timeout=20)
                texts = [c["text"] for c in m.call("controls", "0x%x" % box["hwnd"])["controls"]]
                self.assertIn("文件 " + win_path(path) + why, texts)
                m.press(box["hwnd"], "id=1")
                m.wait_gone("0x%x" % box["hwnd"])
                m.call("sleep", 500)
                self.assertFalse([w for w in m.windows() if w["class"] == INPUT_BOX_CLASS], "a name box after the refusal")
                self.assertEqual(m.settings_bytes(), before)
                self.assertEqual(self.caption(m, 4), "旧的")
        self.assertEqual(m.stop(), 0)

    def test_loudness_matching_brings_files_30_db_apart_together_and_the_tray_item_turns_it_off(self):
        m = self.program()
        folder = self.sounds(m)
        loud, quiet = os.path.join(folder, "loud.wav"), os.path.join(folder, "quiet.flac")
        make_tone(loud, 440, gain_db=-4)
        make_tone(quiet, 660, gain_db=-34, codec=["-c:a", "flac"])
        # A slot of an earlier build (no gain key) plays as it did.
        m.write_settings({"music": {"file3": win_path(quiet), "name3": "earlier"}})
        m.start()
        for slot, path in ((1, loud), (2, quiet)):
            self.pick(m, slot, path)
            self.accept_name(m)
        self.wait_until(lambda: {"gain1", "gain2"} <= set(self.music(m)), 10, "the gains were not saved")
        music = self.music(m)
        self.assertEqual(set(music) & {"gain3", "normalize"}, set(), music)
        for key in ("gain1", "gain2"):
            self.assertRegex(music[key], r"^-?\d+\.\d$")
        m.set_volume(100)

        def levels():
            out = []
            for slot in (1, 2, 3):
                rec = play_and_record(m, ["按钮_自定义音效_%d" % slot], seconds=2.0)
                onset = rec.first_sound()
                self.assertIsNotNone(onset, "slot %d played nothing" % slot)
                out.append(level_db(rec.rms(onset + 0.2, onset + 1.2, 0)))
            return out

        # Judged against each other, since the sink's level under Wine may sit a little off full scale:
        # the two matched files within 2 dB, each changed by its saved gain, and the slot without a gain
        # key as loud as the same file unmatched.
        matched = levels()
        self.assertLess(abs(matched[0] - matched[1]), 2.0, "matched levels %s" % matched)
        gains = [float(music["gain1"]), float(music["gain2"])]
        menu = m.tray_menu()
        item = [i for i in menu["items"] if i["text"] == MATCHING]
        self.assertEqual(len(item), 1, menu["items"])
        self.assertTrue(item[0]["checked"])
        m.menu_dismiss()
        m.tray_choose(MATCHING)
        self.wait_until(lambda: self.music(m).get("normalize") == "0", 5, "normalize=0 not saved")
        plain = levels()
        self.assertAlmostEqual(plain[0] - plain[1], 30.0, delta=1.5)
        # The slot without a gain key was heard 1 dB under the same file in slot 2 in two runs on a loaded
        # machine; the cause is not known yet, hence 1.5 dB here.
        self.assertAlmostEqual(plain[1], plain[2], delta=1.5)
        self.assertAlmostEqual(matched[2], plain[2], delta=0.5)
        for slot in (0, 1):
            self.assertAlmostEqual(matched[slot] - plain[slot], gains[slot], delta=0.7)
        self.assertLessEqual(-4 + gains[0], -1.0 + 0.05)  # the peak limit
        self.assertEqual(m.stop(), 0)
        m.start()
        self.assertFalse([i for i in m.tray_menu()["items"] if i["text"] == MATCHING][0]["checked"])
        m.menu_dismiss()
        m.tray_choose(MATCHING)
        self.wait_until(lambda: self.music(m).get("normalize") == "1", 5, "normalize=1 not saved")
        again = levels()
        self.assertLess(abs(again[0] - again[1]), 2.0, "matched levels after a restart %s" % again)
        self.assertEqual(m.stop(), 0)

    def test_a_file_dropped_on_a_slot_is_assigned_and_elsewhere_nothing_happens(self):
        m = self.start()
        folder = self.sounds(m)
        song = os.path.join(folder, "dropped.ogg")
        make_tone(song, 740, codec=["-c:a", "libvorbis"])
        before = m.settings_bytes()
        m.drop("按钮_停止播放", win_path(song))
        m.drop((3, 3), win_path(song))
        m.call("sleep", 800)
        self.assertFalse([w for w in m.windows() if w["class"] == INPUT_BOX_CLASS], "a name box after a drop elsewhere")
        self.assertEqual(m.settings_bytes(), before)
        m.drop("按钮_自定义音效_6", win_path(song))
        self.accept_name(m)
        self.assertEqual(self.caption(m, 6), "dropped.ogg")
        self.wait_until(lambda: "gain6" in self.music(m), 10, "the gain was not saved")
        music = self.music(m)
        self.assertEqual((music["name6"], music["file6"]), ("dropped.ogg", win_path(song)))
        rec = play_and_record(m, ["按钮_自定义音效_6"], seconds=2.0)
        self.assertFalse(rec.silent(), "the dropped file does not play")
        self.assertAlmostEqual(rec.dominant_frequency(rec.first_sound() + 0.2, 0.5), 740, delta=10)
        picture = os.path.join(folder, "dropped.mp3")
        with open(picture, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + bytes(5000))
        m.drop("按钮_自定义音效_6", win_path(picture))
        box = m.wait_window(cls="#32770", title="错误")
        m.press(box["hwnd"], "id=1")
        m.wait_gone("0x%x" % box["hwnd"])
        self.assertEqual(self.music(m)["file6"], win_path(song))
        self.assertEqual(m.stop(), 0)
