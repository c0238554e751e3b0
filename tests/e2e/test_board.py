"""The effect board as a user hears it: every built-in button on a null sink, cutting off, stop and
restart, the volume, missing clips, and the eight custom slots through the real file dialog and the
name box."""
import math
import os
import random
import shutil
import subprocess
import unittest

from support.clips import make_wav
from support.marabel import (ANSI_IS_GBK, EFFECT_CAPTIONS, INPUT_BOX_CLASS, THRESHOLD, MarabelTest, Take, ansi_name, compare,
                             decoded, first_sound_after, play_and_record, win_path)

LONG = 12             # 精神病热线, the longest clip
SHORT = 25            # 放屁, one of the shortest
FILE_DIALOG_TITLE = "选择自定义音效"


# ---------------------------------------------------------------- built-in effects


class EffectsTest(MarabelTest):
    def test_every_button_plays_its_own_clip(self):
        m = self.start()
        order = sorted(EFFECT_CAPTIONS)
        marks = {}
        with Take() as take:
            take.wait(0.3)
            for n in order:
                m.click("按钮_停止播放")
                take.wait(0.35)
                marks[n] = take.now()
                m.click("按钮_音效%d" % n)
                take.wait(1.6)
        rec = take.result
        for n in order:
            with self.subTest(button=n, caption=EFFECT_CAPTIONS[n]):
                try:
                    onset = first_sound_after(rec, marks[n] - 0.15)
                    self.assertIsNotNone(onset, "button %d played nothing" % n)
                    self.assertLess(onset - marks[n], 0.8, "button %d: sound only %.2f s after the click" %
                                    (n, onset - marks[n]))
                    compare(self, rec, onset, n, 1.2, "button %d" % n)
                except AssertionError:
                    # A stall of Wine's output can hold a clip back or spoil a sparse clip's short excerpt
                    # (light applause is mostly quiet between claps): such a button is judged again on a
                    # recording of its own, clicked 0.2 s into it.
                    again = play_and_record(m, ["按钮_音效%d" % n], seconds=2.2)
                    onset = again.first_sound(THRESHOLD)
                    self.assertIsNotNone(onset, "button %d played nothing the second time" % n)
                    self.assertLess(onset - 0.2, 0.8, "button %d: sound only %.2f s after the click, the second time" %
                                    (n, onset - 0.2))
                    compare(self, again, onset, n, 1.6, "button %d, second recording" % n)
        self.assertEqual(m.stop(), 0)

    def test_whole_clips_play_to_their_end(self):
        # 19 (布谷鳥) plays its ".MP3" file although the path asks for ".mp3".
        m = self.start()
        for n in (SHORT, 19, 8):
            with self.subTest(button=n):
                clip = decoded(n)
                # A recording that a stall of the sound server spoiled is taken once more; the second one
                # must hold the whole clip.
                for attempt in (1, 2):
                    try:
                        rec = play_and_record(m, ["按钮_音效%d" % n], seconds=clip.duration + 0.6)
                        onset = rec.first_sound(THRESHOLD)
                        self.assertIsNotNone(onset, "button %d played nothing" % n)
                        # Measured from where the clip's last piece lines up, so that a stall of the output is
                        # not taken for a longer clip.
                        _, _, _, lag = compare(self, rec, onset + 0.6, n, clip.duration, "button %d" % n, search=0.6)
                        self.assertAlmostEqual(rec.last_sound(THRESHOLD) - (onset + 0.6 + lag),
                                               clip.sound_duration(THRESHOLD), delta=0.15, msg="button %d" % n)
                        break
                    except AssertionError:
                        if attempt == 2:
                            raise
        self.assertEqual(m.stop(), 0)

    def test_a_second_click_cuts_off_the_first(self):
        # The first clip (精神病热线) is long and the second (放屁) short: the first may sound only until
        # the second click arrives, and nothing of it after the second clip has started.
        m = self.start()
        with Take() as take:
            take.wait(0.2)
            first = take.now()
            m.click("按钮_音效%d" % LONG)
            second = take.now()
            m.click("按钮_音效%d" % SHORT)
            take.wait(3.5)
        rec = take.result
        short = decoded(SHORT)
        onset = first_sound_after(rec, second - 0.1)
        self.assertIsNotNone(onset)
        # The first clip's own lead-in is a click and 0.28 s of silence: the second starts within it.
        _, _, lag, last_lag = compare(self, rec, onset + 0.4, SHORT, 2.0, "second click", search=0.4)
        start = onset + 0.4 + lag
        self.assertLess(start - rec.first_sound(THRESHOLD), second - first + 0.1, "the first clip played on")
        self.assertAlmostEqual(rec.last_sound(THRESHOLD) - (onset + 0.4 + last_lag), short.last_sound(THRESHOLD) - short.first_sound(THRESHOLD),
                               delta=0.15, msg="the first clip goes on under the second")
        self.assertEqual(m.stop(), 0)

    def test_stop_then_the_same_effect_starts_from_the_beginning(self):
        m = self.start()
        with Take() as take:
            take.wait(0.2)
            m.click("按钮_音效%d" % LONG)
            take.wait(2.5)
            stop = take.now()
            m.click("按钮_停止播放")
            take.wait(0.8)
            again = take.now()
            m.click("按钮_音效%d" % LONG)
            take.wait(2.0)
        rec = take.result
        self.assertFalse(rec.silent())
        self.assertLess(rec.rms(stop + 0.3, again - 0.05), 20, "the stop button did not silence the clip")
        onset = first_sound_after(rec, again - 0.1)
        compare(self, rec, onset, LONG, 1.5, "after stop")
        self.assertEqual(m.stop(), 0)

    def test_volume_slider_sets_the_level(self):
        m = self.start()
        for position in (0, 50, 100):
            with self.subTest(volume=position):
                m.set_volume(position)
                rec = play_and_record(m, ["按钮_音效%d" % LONG], seconds=2.0)
                if position == 0:
                    self.assertTrue(rec.silent(20), "sound at volume 0 (peak %d)" % rec.peak())
                    continue
                onset = rec.first_sound(THRESHOLD * position / 100)
                self.assertIsNotNone(onset)
                compare(self, rec, onset, LONG, 1.5, "volume %d" % position, level=position / 100)
        self.assertEqual(m.stop(), 0)

    def test_deleted_clip_silences_and_plays_nothing(self):
        m = self.program()
        trace = os.path.join(m.temp, "marabel.trace")
        m.env["MARABEL_TRACE"] = win_path(trace)
        m.start()
        # The payload's content check, which runs once the window is shown, would write the clip back.
        self.wait_until(lambda: os.path.exists(trace) and b"payload: content check done" in open(trace, "rb").read(),
                        20, "the payload's content check did not end")
        os.remove(os.path.join(m.temp, "vemorada", "music", ansi_name(EFFECT_CAPTIONS[SHORT] + ".mp3")))
        with Take() as take:
            take.wait(0.2)
            m.click("按钮_音效%d" % LONG)
            take.wait(1.5)
            click = take.now()
            m.click("按钮_音效%d" % SHORT)
            take.wait(2.0)
        rec = take.result
        self.assertGreater(rec.rms(0.3, click - 0.1), 200, "the first effect did not play")
        self.assertLess(max(rec.mono(click + 0.3)), THRESHOLD,
                        "sound after clicking the button whose clip is gone")
        self.assertTrue(m.running())
        self.assertEqual(m.stop(), 0)


# ---------------------------------------------------------------- custom slots


def ini_keys(data, section):
    """The keys of a section of the settings file's bytes, in file order, with their raw values."""
    keys, current = [], None
    for line in data.split(b"\r\n"):
        s = line.strip()
        if s.startswith(b"["):
            current = s[1:s.index(b"]")].decode()
        elif b"=" in s and current == section:
            k, v = s.split(b"=", 1)
            keys.append((k.decode(), v))
    return keys


def slot_keys(data):
    """The section "music" without the slots' loudness gains: a background measurement writes "gainN" whenever
    it ends, before or after a test reads the file (test_custom_sounds checks those)."""
    return [(k, v) for k, v in ini_keys(data, "music") if not k.startswith("gain")]


class CustomSlotsTest(MarabelTest):
    def sounds(self, m):
        folder = os.path.join(os.path.dirname(m.folder), "sounds")
        os.makedirs(folder, exist_ok=True)
        return folder

    def open_file_dialog(self, m, slot):
        """Presses the right button on a slot; the file dialog that opens, and its file-name field."""
        m.right_down("按钮_自定义音效_%d" % slot)
        dialog = m.wait_window(cls="#32770", title=FILE_DIALOG_TITLE)
        children = m.call("controls", "0x%x" % dialog["hwnd"])["controls"]
        fields = [c for c in children if c["id"] in (0x47C, 0x480) and c["class"].lower() == "edit"]
        self.assertTrue(fields, "no file-name field in the file dialog: %s" % children)
        return dialog, fields[0]

    def choose_file(self, m, slot, path):
        """Chooses `path` (Windows form) in the file dialog of `slot`; the input box that follows."""
        dialog, field = self.open_file_dialog(m, slot)
        m.set_text(field, path)
        m.press(dialog["hwnd"], "id=1")
        m.wait_gone("0x%x" % dialog["hwnd"])
        box = m.wait_window(cls=INPUT_BOX_CLASS, title="输入")
        children = m.call("controls", "0x%x" % box["hwnd"])["controls"]
        texts = [c["text"] for c in children]
        self.assertIn("请输入自定义音效名称", texts)
        edit = [c for c in children if c["class"].lower() == "edit"]
        self.assertEqual(len(edit), 1, children)
        return box, edit[0]

    def answer(self, m, box, button):
        m.press(box["hwnd"], button)
        m.wait_gone("0x%x" % box["hwnd"])

    def slot_caption(self, m, slot):
        return m.named("按钮_自定义音效_%d" % slot)["text"]

    def test_assign_a_wav_through_slot_5_and_play_it_after_a_restart(self):
        m = self.start()
        self.assertEqual([self.slot_caption(m, n) for n in range(1, 9)], ["自定义"] * 8)
        wav = os.path.join(self.sounds(m), "tone880.wav")
        make_wav(wav, 880)
        box, edit = self.choose_file(m, 5, win_path(wav))
        self.assertEqual(edit["text"], "tone880.wav")
        self.answer(m, box, "确定")
        self.assertEqual(self.slot_caption(m, 5), "tone880.wav")
        data = m.settings_bytes()
        self.assertEqual(slot_keys(data), [("name5", b"tone880.wav"), ("file5", win_path(wav).encode("gbk"))])
        for n in (1, 2, 3, 4, 6, 7, 8):
            self.assertEqual(self.slot_caption(m, n), "自定义")
        # The slot plays at its loudness-matching gain, measured in the background and saved beside it.
        self.wait_until(lambda: "gain5" in dict(ini_keys(m.settings_bytes(), "music")), 10, "no gain5 saved")
        gain = 10 ** (float(dict(ini_keys(m.settings_bytes(), "music"))["gain5"]) / 20)
        for restarted in (False, True):
            with self.subTest(restarted=restarted):
                if restarted:
                    self.assertEqual(m.stop(), 0)
                    m.start()
                    self.assertEqual(self.slot_caption(m, 5), "tone880.wav")
                m.set_volume(50)
                rec = play_and_record(m, ["按钮_自定义音效_5"], seconds=2.0)
                self.assertFalse(rec.silent(), "the slot played nothing")
                self.assertAlmostEqual(rec.sound_duration(), 1.5, delta=0.1)
                onset = rec.first_sound()
                self.assertAlmostEqual(rec.zero_crossing_frequency(onset + 0.1, 0.5), 880, delta=10)
                # A sine at -6 dB has an RMS of 0.5/sqrt(2) of full scale; the slider halves it, the gain scales it.
                self.assertAlmostEqual(rec.rms(onset + 0.1, onset + 1.3, 0) / (32768 * 0.5 / math.sqrt(2)),
                                       0.5 * gain, delta=0.06 * gain)
        self.assertEqual(m.stop(), 0)

    def test_files_named_outside_the_ansi_code_page_play_after_assignment_and_restart(self):
        m = self.start()
        korean = os.path.join(self.sounds(m), "소리 모음", "박수 소리.wav")
        emoji = os.path.join(self.sounds(m), "😀🎉.wav")
        os.makedirs(os.path.dirname(korean))
        files = {2: (korean, 660), 7: (emoji, 990)}
        for slot, (wav, frequency) in files.items():
            make_wav(wav, frequency)
            box, _ = self.choose_file(m, slot, win_path(wav))
            self.answer(m, box, "确定")
        self.wait_until(lambda: {"file2", "file7"} <= set(dict(ini_keys(m.settings_bytes(), "music"))))
        keys = dict(ini_keys(m.settings_bytes(), "music"))
        for slot, (wav, _) in files.items():
            # No ANSI spelling: the short path, which names the same file, is what is kept.
            stored = keys["file%d" % slot]
            self.assertNotIn(b"?", stored)
            self.assertTrue(m.call("file-attrs", stored.decode("ascii"))["exists"], stored)
        for restarted in (False, True):
            if restarted:
                self.assertEqual(m.stop(), 0)
                m.start()
            for slot, (wav, frequency) in files.items():
                with self.subTest(slot=slot, restarted=restarted):
                    rec = play_and_record(m, ["按钮_自定义音效_%d" % slot], seconds=2.0)
                    self.assertFalse(rec.silent(), "the slot played nothing")
                    self.assertAlmostEqual(rec.dominant_frequency(rec.first_sound() + 0.1, 0.5), frequency, delta=10)
        self.assertEqual(m.stop(), 0)

    def test_a_path_too_long_for_the_ansi_functions_is_refused_with_a_message(self):
        m = self.start()
        # Over 300 bytes in GBK but under 260 characters: Wine's file dialog itself breaks down on longer
        # paths. Under code page 1252 the same path has no ANSI spelling and its short path is kept.
        folder = os.path.join(self.sounds(m), *["很长的文件夹名称" * 4 + str(i) for i in range(4)])
        wav = os.path.join(folder, "长路径.wav")
        os.makedirs(folder)
        make_wav(wav, 440, seconds=0.5)
        self.assertGreaterEqual(len(win_path(wav).encode("gbk")), 300)
        self.assertLess(len(win_path(wav)), 260)
        before = m.settings_bytes()
        dialog, field = self.open_file_dialog(m, 4)
        m.set_text(field, win_path(wav))
        m.press(dialog["hwnd"], "id=1")
        if not ANSI_IS_GBK:
            box = m.wait_window(cls=INPUT_BOX_CLASS, title="输入")
            self.answer(m, box, "确定")
            self.wait_until(lambda: "file4" in dict(ini_keys(m.settings_bytes(), "music")))
            stored = dict(ini_keys(m.settings_bytes(), "music"))["file4"]
            self.assertTrue(m.call("file-attrs", stored.decode("ascii"))["exists"], stored)
            self.assertFalse(play_and_record(m, ["按钮_自定义音效_4"], seconds=1.0).silent(), "the slot played nothing")
            self.assertEqual(m.stop(), 0)
            return
        box = m.wait_window(cls="#32770", title="错误")
        texts = [c["text"] for c in m.call("controls", "0x%x" % box["hwnd"])["controls"]]
        self.assertIn("文件路径 %s 太长，不能设为自定义音效！请把文件移到路径较短的文件夹后再选择。" % win_path(wav), texts)
        m.press(box["hwnd"], "id=1")
        m.wait_gone("0x%x" % box["hwnd"])
        m.call("sleep", 500)
        self.assertFalse([w for w in m.windows() if w["class"] == INPUT_BOX_CLASS], "a name box after the refusal")
        self.assertEqual(m.settings_bytes(), before)
        self.assertEqual(self.slot_caption(m, 4), "自定义")
        self.assertTrue(m.running())
        self.assertEqual(m.stop(), 0)

    def test_long_name_is_offered_cut_and_an_empty_name_is_kept(self):
        m = self.start()
        # 1 + 17 * 2 + 5 = 40 bytes in GBK: the first 30 end in the middle of the 15th character.
        name = "x" + "长名字的自定义音效文件测试用例很长" + "a.wav"
        self.assertEqual(len(name.encode("gbk")), 40)
        wav = os.path.join(self.sounds(m), name)
        make_wav(wav, 440, seconds=0.5)
        box, edit = self.choose_file(m, 1, win_path(wav))
        offered = edit["text"].encode("gbk")
        self.assertEqual(offered, name.encode("gbk")[:29], "offered %r" % edit["text"])
        m.set_text(edit, "")
        self.answer(m, box, "确定")
        self.assertEqual(self.slot_caption(m, 1), "")
        keys = slot_keys(m.settings_bytes())
        self.assertEqual([k for k, _ in keys], ["name1", "file1"])
        self.assertEqual(keys[0][1], b"")
        if ANSI_IS_GBK:
            self.assertEqual(keys[1][1], win_path(wav).encode("gbk"))
        self.assertEqual(m.stop(), 0)
        m.start()
        self.assertEqual(self.slot_caption(m, 1), "", "the empty name became the default after a restart")
        self.assertEqual(m.stop(), 0)

    def test_cancel_in_either_dialog_writes_nothing(self):
        m = self.start()
        wav = os.path.join(self.sounds(m), "cancel.wav")
        make_wav(wav, 440, seconds=0.5)
        before = m.settings_bytes()
        # The file dialog's Cancel: no name box follows.
        dialog, _ = self.open_file_dialog(m, 3)
        m.press(dialog["hwnd"], "id=2")
        m.wait_gone("0x%x" % dialog["hwnd"])
        m.call("sleep", 500)
        self.assertFalse([w for w in m.windows() if w["class"] == INPUT_BOX_CLASS], "a name box after Cancel")
        # The name box's Cancel.
        box, _ = self.choose_file(m, 3, win_path(wav))
        self.answer(m, box, "取消")
        self.assertEqual(m.settings_bytes(), before)
        self.assertEqual(self.slot_caption(m, 3), "自定义")
        self.assertTrue(m.window()["enabled"], "the main window stays disabled")
        rec = play_and_record(m, ["按钮_自定义音效_3"], seconds=0.8)
        self.assertTrue(rec.silent(), "the slot plays after a cancelled assignment")
        self.assertEqual(m.stop(), 0)

    def test_slots_without_a_file_leave_a_playing_effect_alone(self):
        gone = "C:\\marabel-e2e\\no-such-folder\\gone.wav"
        m = self.start(settings={"music": {"file2": gone, "name2": "gone"}})
        captions = [self.slot_caption(m, n) for n in range(1, 9)]
        self.assertEqual(captions, ["自定义"] + ["gone"] + ["自定义"] * 6)
        with Take() as take:
            take.wait(0.2)
            m.click("按钮_音效%d" % LONG)
            take.wait(1.0)
            m.click("按钮_自定义音效_1")   # never assigned
            m.click("按钮_自定义音效_2")   # its file is gone
            take.wait(2.5)
        rec = take.result
        onset = rec.first_sound(THRESHOLD)
        self.assertIsNotNone(onset, "the effect did not play")
        compare(self, rec, onset, LONG, 0.8, "effect before the slot clicks")
        # Freeing the effect would leave silence from the clicks on; the effect sounds on to the end of
        # the recording (judged by level, since a stall of Wine's output may shift it against the clip).
        clip = decoded(LONG)
        c0 = clip.first_sound(THRESHOLD)
        after = rec.rms(onset + 1.6, onset + 3.2)
        self.assertGreater(after, 0.5 * clip.rms(c0 + 1.6, c0 + 3.2, 0),
                           "the effect fell silent after the slot clicks (rms %.0f)" % after)
        self.assertGreater(rec.last_sound(THRESHOLD), onset + 3.0, "the effect stopped under the slot clicks")
        self.assertEqual(m.settings().get("music", {}).get("file2"), gone)
        self.assertEqual(m.stop(), 0)

    def test_files_that_are_not_audio_give_silence_and_the_board_plays_on(self):
        m = self.program()
        folder = self.sounds(m)
        tone = os.path.join(folder, "tone.wav")
        make_wav(tone, 440, seconds=1.0)
        made = {}
        for name, codec in (("alac.m4a", ["-c:a", "alac"]), ("speex.ogg", ["-ar", "16000", "-c:a", "libspeex"]),
                            ("wma.mp3", ["-c:a", "wmav2", "-f", "asf"]), ("adpcm.wav", ["-c:a", "adpcm_ms"])):
            path = os.path.join(folder, name)
            out = subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", tone] + codec + [path], capture_output=True, text=True)
            self.assertEqual(out.returncode, 0, "ffmpeg cannot make %s: %s" % (name, out.stderr))
            made[name] = path
        made["program.mp3"] = os.path.join(folder, "program.mp3")
        shutil.copyfile(m.exe, made["program.mp3"])
        made["noise.mp3"] = os.path.join(folder, "noise.mp3")
        with open(made["noise.mp3"], "wb") as f:
            f.write(random.Random(13).randbytes(300000))
        slots = dict(zip(range(1, 9), sorted(made)))
        music = {}
        for n, name in slots.items():
            music["file%d" % n], music["name%d" % n] = win_path(made[name]), name
        m.write_settings({"music": music})
        m.start()
        for n, name in slots.items():
            with self.subTest(file=name):
                rec = play_and_record(m, ["按钮_自定义音效_%d" % n], seconds=1.0)
                self.assertTrue(rec.silent(), "%s was heard (peak %d)" % (name, rec.peak()))
        # An effect cut off by such a file leaves silence (judged on the recording's last second, well
        # after the click, whatever the machine's load), and the next effect plays whole.
        with Take() as take:
            take.wait(0.2)
            m.click("按钮_音效%d" % LONG)
            take.wait(1.0)
            m.click("按钮_自定义音效_1")
            take.wait(2.5)
        rec = take.result
        onset = rec.first_sound(THRESHOLD)
        self.assertIsNotNone(onset, "the effect did not play")
        self.assertLess(rec.last_sound(THRESHOLD), rec.duration - 1.0, "sound after the slot's file was refused")
        rec = play_and_record(m, ["按钮_音效%d" % LONG], seconds=1.8)
        onset = rec.first_sound(THRESHOLD)
        self.assertIsNotNone(onset, "no effect after the refused files")
        compare(self, rec, onset, LONG, 1.2, "effect after the refused files")
        self.assertEqual(m.stop(), 0)


if __name__ == "__main__":
    unittest.main()
