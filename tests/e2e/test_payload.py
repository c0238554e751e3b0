"""Deployment of the payloads at start-up, seen from the disk: the clip archive as built, the files of a
first start and their attributes, later starts, and the states of %TEMP% a user's machine can be in."""
import os
import shutil
import struct
import subprocess
import time
import unittest
import zipfile

import make_archive  # the archive writer of the build, for an archive of other contents
import tables  # the program's clip table

from support.marabel import (EFFECT_CAPTIONS, THRESHOLD, MarabelTest, ansi_name, build_dir, clip_name, compare, file_attrs,
                             play_and_record, prefix, set_file_attrs, win_path)

FILE_ATTRIBUTE_HIDDEN = 0x2
FILE_ATTRIBUTE_DIRECTORY = 0x10
FILE_ATTRIBUTE_ARCHIVE = 0x20
CLIP_NAMES = tables.clip_files()  # in the archive's order
ENTRY_NAMES = ["music/"] + ["music/" + n for n in CLIP_NAMES] + ["bass.dll"]


def built(name):
    """A payload file as the build put it into the executable's resources."""
    path = os.path.join(build_dir(), "payload", name)
    if not os.path.isfile(path):
        raise AssertionError("the build has no %s" % path)
    return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


_entries = {}


def archive_entries():
    """{entry name (text): bytes} of the build's clip archive, read with Python's own ZIP reader."""
    if not _entries:
        with zipfile.ZipFile(built("clips.zip"), metadata_encoding="gbk") as z:
            _entries.update({i.filename: z.read(i) for i in z.infolist() if not i.is_dir()})
    return _entries


def tree(folder):
    """{relative path: (size, mtime_ns)} of every file and folder under `folder`."""
    out = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            st = os.stat(path)
            out[os.path.relpath(path, folder)] = (st.st_size if name in files else -1, st.st_mtime_ns)
    return out


def attributes(path):
    """The file's attributes without FILE_ATTRIBUTE_ARCHIVE, which Wine reports for every file."""
    a = file_attrs(path)
    if not a["exists"]:
        raise AssertionError("%s does not exist" % path)
    return a["attributes"] & ~FILE_ATTRIBUTE_ARCHIVE


class ArchiveTest(unittest.TestCase):
    """The archive the build embeds, checked byte by byte against the ZIP format's rules."""

    def test_entries_order_methods_attributes_and_flags(self):
        data = read(built("clips.zip"))
        self.assertEqual(data[:4], b"PK\x03\x04")
        with zipfile.ZipFile(built("clips.zip"), metadata_encoding="gbk") as z:
            infos = z.infolist()
            self.assertEqual([i.filename for i in infos], ENTRY_NAMES)
            self.assertEqual(z.comment, b"")
            self.assertIsNone(z.testzip())
            for i in infos:
                with self.subTest(entry=i.filename):
                    self.assertEqual(i.filename.encode("gbk"), raw_name(data, i.header_offset))
                    self.assertEqual(i.flag_bits & 0x0800, 0, "UTF-8 flag set")
                    self.assertEqual(i.flag_bits & 0x0008, 0, "data descriptor")
                    self.assertEqual(i.flag_bits & 0x0001, 0, "encrypted")
                    local_flags, local_method = struct.unpack_from("<HH", data, i.header_offset + 6)
                    self.assertEqual(local_flags & 0x0809, 0, "local header flags %#x" % local_flags)
                    self.assertEqual(local_method, i.compress_type)
                    if i.filename == "music/":
                        self.assertEqual((i.compress_type, i.file_size, i.external_attr), (zipfile.ZIP_STORED, 0, 0x10))
                    else:
                        self.assertEqual(i.compress_type, zipfile.ZIP_DEFLATED)
                        self.assertEqual(i.external_attr, 0x20)
                        self.assertGreater(i.file_size, 0)
        self.assertEqual(archive_entries()["bass.dll"], read(built("bass.dll")),
                         "the archive's bass.dll is not the one the build embeds")
        for name in CLIP_NAMES:
            head = archive_entries()["music/" + name][:3]
            self.assertTrue(head == b"ID3" or head[0] == 0xFF, "%s is not an MP3 file" % name)


def raw_name(data, offset):
    """The entry name's bytes as its local header stores them."""
    n, extra = struct.unpack_from("<HH", data, offset + 26)
    return data[offset + 30:offset + 30 + n]


class PayloadTest(MarabelTest):
    def assert_first_start_files(self, m, temp=None, exe_folder=None):
        """The files a first start leaves, with their attributes and contents."""
        temp = temp or m.temp
        exe_folder = exe_folder or m.folder
        entries = archive_entries()
        self.assertEqual(attributes(os.path.join(exe_folder, "bass.dll")), FILE_ATTRIBUTE_HIDDEN)
        self.assertEqual(read(os.path.join(exe_folder, "bass.dll")), read(built("bass.dll")))
        self.assertEqual(attributes(os.path.join(temp, "vemorada.tmp")), FILE_ATTRIBUTE_HIDDEN)
        self.assertEqual(read(os.path.join(temp, "vemorada.tmp")), read(built("clips.zip")))
        self.assertFalse(attributes(os.path.join(temp, "pelu.asp")) & FILE_ATTRIBUTE_HIDDEN)
        self.assertEqual(read(os.path.join(temp, "pelu.asp")), read(built("pelu.asp")))
        folder = os.path.join(temp, "vemorada")
        self.assertEqual(sorted(os.listdir(folder)), ["bass.dll", "music"])
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "music"))), sorted(ansi_name(n) for n in CLIP_NAMES))
        # The entries' time stamp, as the local time the archive gives, becomes the files' times.
        stamp = time.mktime((2026, 1, 1, 12, 0, 0, 0, 0, -1))
        for name, content in entries.items():
            with self.subTest(unpacked=name):
                path = os.path.join(folder, *ansi_name(name).split("/"))
                self.assertEqual(read(path), content)
                self.assertFalse(attributes(path) & FILE_ATTRIBUTE_HIDDEN)
                self.assertAlmostEqual(os.stat(path).st_mtime, stamp, delta=2)
        self.assertTrue(attributes(os.path.join(folder, "music")) & FILE_ATTRIBUTE_DIRECTORY)

    def test_first_start_then_a_second_start_writes_nothing(self):
        m = self.start()
        self.assert_first_start_files(m)
        self.assertEqual(sorted(os.listdir(m.temp)), ["pelu.asp", "vemorada", "vemorada.tmp"])
        self.assertEqual(loaded_libraries(m, "bass.dll"), [os.path.join(m.temp, "vemorada", "bass.dll")])
        self.assertEqual(m.stop(), 0)
        temp_before, bin_before = tree(m.temp), tree(m.folder)
        time.sleep(1.1)  # a rewrite would show in the times
        m.start()
        self.assertEqual(m.stop(), 0)
        self.assertEqual(tree(m.temp), temp_before)
        self.assertEqual(tree(m.folder), bin_before)

    def assert_folder_complete(self, m):
        """Every entry of the archive is in the payload folder, byte for byte, with its time; the hidden
        archive is the embedded one; no part file is left."""
        folder = os.path.join(m.temp, "vemorada")
        stamp = time.mktime((2026, 1, 1, 12, 0, 0, 0, 0, -1))
        for name, content in archive_entries().items():
            with self.subTest(unpacked=name):
                path = os.path.join(folder, *ansi_name(name).split("/"))
                self.assertEqual(read(path), content)
                self.assertFalse(attributes(path) & FILE_ATTRIBUTE_HIDDEN)
                self.assertAlmostEqual(os.stat(path).st_mtime, stamp, delta=2)
        archive = os.path.join(m.temp, "vemorada.tmp")
        self.assertEqual(read(archive), read(built("clips.zip")))
        self.assertEqual(attributes(archive), FILE_ATTRIBUTE_HIDDEN)
        parts = [os.path.join(r, f) for r, _, files in os.walk(m.temp) for f in files if f.endswith(".part")]
        self.assertEqual(parts, [])

    def assert_effects_sound(self, m, buttons):
        for n in buttons:
            with self.subTest(button=n):
                rec = play_and_record(m, ["按钮_音效%d" % n], seconds=1.8)
                onset = rec.first_sound(THRESHOLD)
                self.assertIsNotNone(onset, "button %d played nothing" % n)
                compare(self, rec, onset, n, 1.2, "button %d" % n)

    def test_payload_folder_present_but_empty_is_completed(self):
        m = self.program()
        os.makedirs(os.path.join(m.temp, "vemorada"))
        m.start()
        self.assert_folder_complete(m)
        # The banner page is part of the check: written although the folder existed.
        self.assertEqual(sorted(os.listdir(m.temp)), ["pelu.asp", "vemorada", "vemorada.tmp"])
        self.assertEqual(read(os.path.join(m.temp, "pelu.asp")), read(built("pelu.asp")))
        self.assertEqual(loaded_libraries(m, "bass.dll"), [os.path.join(m.temp, "vemorada", "bass.dll")])
        self.assert_effects_sound(m, [1, 25])
        self.assertEqual(m.stop(), 0)

    def test_damaged_folder_is_repaired_and_the_rest_left_alone(self):
        m = self.start()
        self.assertEqual(m.stop(), 0)
        folder = os.path.join(m.temp, "vemorada")
        music = os.path.join(folder, "music")
        path_of = {n: os.path.join(music, ansi_name(clip_name(n)[len("music/"):])) for n in EFFECT_CAPTIONS}
        kept = [1, 12]
        replaced = 25
        for n, path in path_of.items():
            if n not in kept and n != replaced:
                os.remove(path)
        # A clip replaced by another sound, with the old file's time.
        st = os.stat(path_of[replaced])
        with open(path_of[replaced], "wb") as f:
            f.write(read(path_of[1]))
        os.utime(path_of[replaced], ns=(st.st_atime_ns, st.st_mtime_ns))
        # Another build's library: same size and time, other bytes.
        library = os.path.join(folder, "bass.dll")
        st = os.stat(library)
        data = bytearray(read(library))
        data[len(data) // 2:len(data) // 2 + 64] = b"\x90" * 64
        with open(library, "wb") as f:
            f.write(bytes(data))
        os.utime(library, ns=(st.st_atime_ns, st.st_mtime_ns))
        # Files of the user's and the clips that are whole stay as they are.
        extra = os.path.join(music, "mine.mp3")
        with open(extra, "wb") as f:
            f.write(b"my own clip")
        kept_stats = {n: os.stat(path_of[n]) for n in kept}
        m.start()
        self.assert_folder_complete(m)
        self.assertEqual(read(extra), b"my own clip")
        for n in kept:
            st = os.stat(path_of[n])
            self.assertEqual((st.st_ino, st.st_ctime_ns), (kept_stats[n].st_ino, kept_stats[n].st_ctime_ns),
                             "a whole clip was written again")
        self.assertEqual(loaded_libraries(m, "bass.dll"), [library])
        self.assert_effects_sound(m, [replaced, 2, 12])
        self.assertEqual(m.stop(), 0)

    def test_clip_whose_bytes_were_lost_under_the_same_size_and_time_is_repaired_after_the_start(self):
        # What a power cut can leave when the data of a write never reached the disk: the file's size
        # and time as they were, its bytes zero (or another file's blocks).
        m = self.start()
        self.assertEqual(m.stop(), 0)
        music = os.path.join(m.temp, "vemorada", "music")
        spoiled = {4: lambda size: bytes(size), 12: lambda size: read(os.path.join(music, ansi_name(
            clip_name(25)[len("music/"):])))[:size].ljust(size, b"\xff")}
        for n, make in spoiled.items():
            path = os.path.join(music, ansi_name(clip_name(n)[len("music/"):]))
            st = os.stat(path)
            with open(path, "r+b") as f:
                f.write(make(st.st_size))
            os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
            self.assertNotEqual(read(path), archive_entries()[clip_name(n)])
        m.start()
        for n in spoiled:
            path = os.path.join(music, ansi_name(clip_name(n)[len("music/"):]))
            self.wait_until(lambda: read(path) == archive_entries()[clip_name(n)], timeout=30,
                            message="button %d's clip was not repaired" % n)
        self.assert_folder_complete(m)
        self.assert_effects_sound(m, list(spoiled))
        self.assertEqual(m.stop(), 0)

    def test_libraries_named_like_system_ones_beside_the_program_or_its_payload_are_never_loaded(self):
        # Anyone can write to %TEMP%, and an executable is often run from a downloads folder: a library
        # dropped there under the name of one bass.dll or the contact pictures need must not run.
        marker = os.path.join(build_dir(), "tests", "driver", "marabel-marker.dll")
        if not os.path.isfile(marker):
            raise AssertionError("the build has no %s" % marker)
        m = self.start()
        self.assertEqual(m.stop(), 0)
        folders = [m.folder, os.path.join(m.temp, "vemorada")]
        names = ("avrt.dll", "wininet.dll", "msimg32.dll")  # scheduling of the output, downloads, gradients
        planted = [os.path.join(f, name) for f in folders for name in names]
        for path in planted:
            shutil.copyfile(marker, path)
        m.start()
        # The contact pictures' thread has loaded WinINet and the output its scheduling library.
        self.wait_until(lambda: loaded_libraries(m, "wininet.dll") and loaded_libraries(m, "avrt.dll"), timeout=20,
                        message="WinINet or the scheduling library was never loaded")
        self.assert_effects_sound(m, [1])
        for name in names:
            self.assertEqual([p for p in loaded_libraries(m, name) if os.path.dirname(p) in folders], [], name)
        self.assertEqual([p for p in planted if os.path.exists(p + ".loaded")], [])
        self.assertEqual(m.stop(), 0)

    def test_killed_first_start_completes_at_the_next(self):
        m = self.program()
        m.pid = m.launch()
        music = os.path.join(m.temp, "vemorada", "music")
        self.wait_until(lambda: os.path.isdir(music) and os.listdir(music), timeout=60,
                        message="the first start unpacked nothing")
        m.d("kill", m.pid)
        m.start()
        self.assert_folder_complete(m)
        self.assertEqual(m.stop(), 0)
        # What a start killed at another moment can leave, made by hand: a short hidden archive, a clip
        # cut short under its final name, a part file.
        archive = os.path.join(m.temp, "vemorada.tmp")
        set_file_attrs(archive, 0x80)
        with open(archive, "r+b") as f:
            f.truncate(1000)
        set_file_attrs(archive, FILE_ATTRIBUTE_HIDDEN)
        clip = os.path.join(m.temp, "vemorada", "music", ansi_name(clip_name(4)[len("music/"):]))
        with open(clip, "r+b") as f:
            f.truncate(5000)
        with open(clip + ".part", "wb") as f:
            f.write(b"half")
        m.start()
        self.assert_folder_complete(m)
        self.assert_effects_sound(m, [4])
        self.assertEqual(m.stop(), 0)

    def test_a_file_named_like_the_payload_folder(self):
        m = self.program()
        with open(os.path.join(m.temp, "vemorada"), "wb") as f:
            f.write(b"not a folder")
        m.start()
        self.assertEqual(sorted(os.listdir(m.temp)), ["vemorada"])
        self.assertEqual(read(os.path.join(m.temp, "vemorada")), b"not a folder")
        self.assertTrue(m.running())
        self.assertEqual(m.stop(), 0)

    def test_folder_deleted_while_an_older_hidden_archive_stays(self):
        m = self.start()
        self.assertEqual(m.stop(), 0)
        shutil.rmtree(os.path.join(m.temp, "vemorada"))
        os.remove(os.path.join(m.temp, "pelu.asp"))
        # An older archive with other contents, hidden as the program leaves it: it is replaced by the
        # embedded one, and the folder gets the embedded contents.
        old = os.path.join(m.temp, "vemorada.tmp")
        set_file_attrs(old, 0x80)
        entries = archive_entries()
        with open(old, "wb") as f:
            f.write(make_archive.build_archive([(b"music/", None), ("music/放屁.mp3".encode("gbk"),
                                                 entries["music/群众笑声.mp3"]), (b"bass.dll", entries["bass.dll"])]))
        set_file_attrs(old, FILE_ATTRIBUTE_HIDDEN)
        m.start()
        self.assert_folder_complete(m)
        self.assertEqual(read(os.path.join(m.temp, "pelu.asp")), read(built("pelu.asp")))
        self.assertEqual(m.stop(), 0)

    def test_executable_folder_not_writable(self):
        # Nothing beside the executable: the skin engine is deployed into the payload folder and loaded
        # from there, bass.dll too. The skin step made the payload folder: the banner page is there all
        # the same.
        m = self.program()
        with unwritable(m.folder):
            m.start()
            self.assertEqual(sorted(os.listdir(m.folder)), ["Marabel.exe"])
            self.assertEqual(sorted(os.listdir(m.temp)), ["pelu.asp", "vemorada", "vemorada.tmp"])
            self.assertEqual(read(os.path.join(m.temp, "pelu.asp")), read(built("pelu.asp")))
            engine = os.path.join(m.temp, "vemorada", "SkinH_EL.dll")
            self.assertEqual(read(engine), read(built("SkinH_EL.dll")))
            self.assertEqual(loaded_libraries(m, "SkinH_EL.dll"), [engine])
            self.assertEqual(loaded_libraries(m, "bass.dll"), [os.path.join(m.temp, "vemorada", "bass.dll")])
            self.assertEqual(m.devices()["items"][0]["text"], "系统默认通道输出")
            self.assert_effects_sound(m, [1])
            m.click("换肤->")  # a skin change with the engine from the payload folder
            self.assertTrue(m.running())
            self.assertEqual(m.stop(), 0)
            # A later start finds its engine there and leaves it alone.
            mtime = os.stat(engine).st_mtime_ns
            time.sleep(1.1)
            m.start()
            self.assertEqual(os.stat(engine).st_mtime_ns, mtime)
            self.assertEqual(loaded_libraries(m, "SkinH_EL.dll"), [engine])
            self.assertEqual(m.stop(), 0)

    def test_neither_folder_writable_keeps_the_system_look(self):
        m = self.start()  # a first start elsewhere left a whole payload folder
        self.assertEqual(m.stop(), 0)
        os.remove(os.path.join(m.folder, "SkinH_EL.dll"))
        os.remove(os.path.join(m.folder, "bass.dll"))
        with unwritable(m.folder), unwritable(os.path.join(m.temp, "vemorada")):
            m.start()
            self.assertEqual(loaded_libraries(m, "SkinH_EL.dll"), [])
            self.assertEqual(loaded_libraries(m, "bass.dll"), [os.path.join(m.temp, "vemorada", "bass.dll")])
            self.assert_effects_sound(m, [1])
            m.click("换肤->")
            self.assertTrue(m.running())
            self.assertEqual(m.stop(), 0)

    def test_temp_unset_uses_the_root_of_the_executables_drive(self):
        drive_root = os.path.join(prefix(), "marabel-e2e-drive")
        letter = free_drive_letter()
        link = os.path.join(prefix(), "dosdevices", letter + ":")
        if os.path.exists(drive_root):
            shutil.rmtree(drive_root)
        os.makedirs(os.path.join(drive_root, "bin"))
        os.symlink(drive_root, link)
        self.addCleanup(lambda: (os.remove(link), shutil.rmtree(drive_root, ignore_errors=True)))
        m = self.program()
        exe = os.path.join(drive_root, "bin", "Marabel.exe")
        shutil.copy2(m.exe, exe)
        c_root = os.path.join(prefix(), "drive_c")
        c_before = set(os.listdir(c_root))
        m.pid = m.d("launch", letter.upper() + ":\\bin\\Marabel.exe", "TEMP=", "TMP=")["pid"]
        m.hwnd = m.d("wait-window", "main", "visible", pid=m.pid, timeout=60)["hwnd"]
        self.assertEqual(m.stop(), 0)
        self.assertEqual(set(os.listdir(c_root)), c_before, "files written to the root of C:")
        self.assertEqual(sorted(os.listdir(drive_root)), ["bin", "pelu.asp", "vemorada", "vemorada.tmp"])
        self.assert_first_start_files(m, temp=drive_root, exe_folder=os.path.join(drive_root, "bin"))
        # Made for the current user alone, as every user may write to a drive's root. Wine keeps a
        # folder's access list as its Unix mode: no entry for Everyone leaves no bits for others (a
        # folder made plainly there, like "bin", has them). What it holds is out of others' reach with it.
        self.assertNotEqual(os.stat(os.path.join(drive_root, "bin")).st_mode & 0o007, 0)
        self.assertEqual(os.stat(os.path.join(drive_root, "vemorada")).st_mode & 0o007, 0)

    # 淺 (GBK 9C 5C), 禱 (B6 5C) and 籠 (BB 5C) end in the backslash's byte; under code page 1252 none of
    # these names has an ANSI spelling at all.
    TEMP_FOLDERS = [
        (["Users", "张三", "AppData", "Local", "Temp"], True),
        (["临时 文件夹 with spaces"], True),
        (["淺禱", "籠"], True),
        (["还没有", "淺 folder", "Temp"], False),
    ]

    def test_temp_folders_a_user_has_receive_the_payload_and_the_effects_sound(self):
        for parts, exists in self.TEMP_FOLDERS:
            with self.subTest(temp="\\".join(parts), exists=exists):
                m = self.program()
                shutil.rmtree(m.temp)
                m.temp = os.path.join(os.path.dirname(m.folder), *parts)
                if exists:
                    os.makedirs(m.temp)
                m.start()
                self.assert_first_start_files(m)
                self.assertEqual(sorted(os.listdir(m.temp)), ["pelu.asp", "vemorada", "vemorada.tmp"])
                rec = play_and_record(m, ["按钮_音效1"], seconds=1.5)
                self.assertFalse(rec.silent(), "the effect is silent")
                self.assertEqual(m.stop(), 0)

    def launch_with(self, m, temp, tmp):
        """Starts the run with its own TEMP and TMP (GetTempPath gives TMP under Wine)."""
        m.pid = m.d("launch", win_path(m.exe), "TEMP=" + win_path(temp), "TMP=" + win_path(tmp))["pid"]

    def test_a_temp_folder_that_cannot_be_made_falls_back_to_the_system_one_then_says_so_once(self):
        m = self.program()
        # No folder can be made below a file.
        blocker = os.path.join(os.path.dirname(m.folder), "blocker")
        with open(blocker, "wb") as f:
            f.write(b"a file")
        bad = os.path.join(blocker, "张三", "Temp")

        self.launch_with(m, bad, m.temp)
        m.hwnd = m.d("wait-window", "main", "visible", pid=m.pid, timeout=60)["hwnd"]
        self.assert_first_start_files(m)
        rec = play_and_record(m, ["按钮_音效1"], seconds=1.5)
        self.assertFalse(rec.silent(), "the effect is silent with the payload in the system's temp folder")
        self.assertEqual(m.stop(), 0)

        shutil.rmtree(m.temp)
        self.launch_with(m, bad, os.path.join(blocker, "tmp"))
        box = m.wait_window(cls="#32770", title="错误", timeout=60)
        texts = [c["text"] for c in m.call("controls", "0x%x" % box["hwnd"])["controls"]]
        self.assertIn("无法写入临时文件夹 %s，内置音效将无法播放！" % win_path(bad), texts)
        m.press(box["hwnd"], "id=1")
        m.hwnd = m.d("wait-window", "main", "visible", pid=m.pid, timeout=30)["hwnd"]
        m.call("sleep", 500)
        self.assertEqual([w for w in m.windows() if w["class"] == "#32770"], [], "a second message")
        self.assertTrue(m.running())
        self.assertEqual(m.stop(), 0)


def loaded_libraries(m, name):
    """The files named `name` that the running program has mapped, read from the maps of its Unix
    process (found by the executable's Windows path, which is unique to the run)."""
    exe = win_path(m.exe).encode()
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                if f.read().split(b"\0")[0] != exe:
                    continue
            with open("/proc/%s/maps" % entry) as f:
                found += [line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6]
        except (OSError, ValueError):
            continue
    if not found:
        raise AssertionError("no Unix process maps %s" % win_path(m.exe))
    return sorted({path for path in found if os.path.basename(path).lower() == name.lower()})


def free_drive_letter():
    used = {n[0].lower() for n in os.listdir(os.path.join(prefix(), "dosdevices"))}
    for letter in "mnopqrstuvwxy":
        if letter not in used:
            return letter
    raise AssertionError("no free drive letter in the prefix")


class unwritable:
    """Makes a folder refuse new files for the block: chmod, and for root (who ignores modes) the
    immutable flag. Fails when neither works here."""

    def __init__(self, folder):
        self.folder = folder
        self.mode = os.stat(folder).st_mode & 0o7777
        self.immutable = False

    def writable(self):
        probe = os.path.join(self.folder, ".probe")
        try:
            open(probe, "wb").close()
        except OSError:
            return False
        os.remove(probe)
        return True

    def __enter__(self):
        os.chmod(self.folder, 0o555)
        if self.writable():
            r = subprocess.run(["chattr", "+i", self.folder], capture_output=True, text=True)
            self.immutable = r.returncode == 0
            if not self.immutable or self.writable():
                self.__exit__()
                raise AssertionError("cannot make %s unwritable here: %s" % (self.folder, r.stderr.strip()))
        return self

    def __exit__(self, *exc):
        if self.immutable:
            subprocess.run(["chattr", "-i", self.folder], check=True)
        os.chmod(self.folder, self.mode)


if __name__ == "__main__":
    unittest.main()
