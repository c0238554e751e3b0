"""The i686 smoke test's checks (tests/qemu32/smoke.sh sets up the route and the environment, then runs
this): a first start on a clean profile, driven from outside the way a user would through the test
package (tests/support): window and layout, deployed libraries and clips, a click and a hotkey that
play on the default sink, a skin change, and "退出" from the tray menu. Prints each check and
`N passed, N failed`; exits 1 when a check failed.

    python3 tests/qemu32/smoke.py --program BUILD/i686/app/Marabel.exe --driver DRIVER.exe
"""
import argparse
import glob
import json
import os
import struct
import time

import tables  # the program's own layout table (app/layout.inc)
from support import marabel
from support.marabel import DriverError, HarnessError, Marabel, Recorder, Recording

SINK = "Test Sink A"
LOUD = 300  # RMS of 20 ms, about 1 % of full scale


class Abort(Exception):
    """A check failed that the following ones depend on."""


class Checks:
    def __init__(self):
        self.passed = self.failed = 0

    def check(self, title):
        print("-- " + title, flush=True)

    def ok(self, message):
        self.passed += 1
        print("  PASS  " + message, flush=True)

    def bad(self, message):
        self.failed += 1
        print("  FAIL  " + message, flush=True)


def pe_machine(path):
    """The machine field of a PE file's header: 0x14c for i386, 0x8664 for x86_64; None for no PE file."""
    with open(path, "rb") as f:
        d = f.read(4096)
    if d[:2] != b"MZ":
        return None
    off = struct.unpack_from("<I", d, 0x3C)[0]
    return struct.unpack_from("<H", d, off + 4)[0] if d[off:off + 4] == b"PE\0\0" else None


def loudness(path, offset):
    """From byte `offset` of a growing recording on: the loudest 20 ms (RMS), where the first 20 ms
    louder than LOUD start (seconds after `offset`, or None), and whether its last 300 ms are silent."""
    with open(path, "rb") as f:
        f.seek(offset)
        rec = Recording(f.read())
    blocks = [rec.rms(t, t + 0.02) for t in (i * 0.02 for i in range(int(rec.duration / 0.02)))]
    first = next((i * 0.02 for i, r in enumerate(blocks) if r > LOUD), None)
    tail = rec.samples[-int(0.3 * rec.rate) * 2:]
    silent = rec.duration >= 0.3 and max(map(abs, tail), default=0) <= 2
    return max(blocks, default=0), first, silent


def wait_for(condition, timeout, step=0.25):
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


def run(c, m, work):
    if pe_machine(marabel.program_exe()) != 0x14C:
        c.bad("%s is not an i386 program" % marabel.program_exe())
        raise Abort()
    c.check("first start: the main window appears")
    t = time.monotonic()
    pid = m.pid = m.launch()
    # Up to 120 s, but stop early when the process ends or shows a message box (a library that cannot
    # be loaded is reported in a box during start-up, before the window shows).
    shown, why = None, None
    for _ in range(40):
        try:
            shown = m.d("wait-window", "main", "visible", pid=pid, timeout=3)
            break
        except DriverError:
            pass
        if m.process(pid).get("exit_code") is not None:
            why = "the process ended: %s" % m.process(pid)
            break
        boxes = [w for w in m.windows() if w["class"] == "#32770"]
        if boxes:
            why = "a message box is open: %s" % boxes
            break
    if not shown:
        c.bad("no visible main window: %s" % (why or "none within 120 s; windows: %s" % m.windows(all=True)))
        raise Abort()
    m.hwnd = shown["hwnd"]
    c.ok("main window visible %.1f s after launch" % (time.monotonic() - t))
    # Under qemu the program can be busy for seconds after its window shows; the driver reads texts
    # with short message timeouts, so wait until the window answers with its caption.
    if not wait_for(lambda: m.window().get("title"), 30, 0.5):
        c.bad("the main window does not answer WM_GETTEXT (%s)" % m.window())

    c.check("the libraries load: no 'cannot load' message, the process is running")
    if "无法加载" in json.dumps(m.windows(all=True), ensure_ascii=False):
        c.bad("a library could not be loaded: %s" % m.windows(all=True))
    elif m.process(pid).get("exit_code") is not None:
        c.bad("the process has ended: %s" % m.process(pid))
    else:
        c.ok("running, no error message")

    c.check("layout of the main window")
    left, top, right, bottom = m.window()["rect"]
    controls = m.controls()
    faults = []
    width, height = tables.main_window()
    if (right - left, bottom - top) != (width, height):
        faults.append("outer size %dx%d, not %dx%d" % (right - left, bottom - top, width, height))
    # Every button, the trackbar and the combo box at its place (a drop-down list's height follows its
    # font), the buttons with their captions.
    classes = {"Button": "button", "Trackbar": "msctls_trackbar32", "ComboBox": "combobox"}
    captions, buttons = [], 0
    for row in tables.controls():
        if row.kind not in classes:
            continue
        rect = [row.client_x, row.client_y, row.width, row.height]
        found = [k for k in controls if k["class"].lower() == classes[row.kind] and k["visible"] == row.visible
                 and (k["rect"][:3] == rect[:3] if row.kind == "ComboBox" else k["rect"] == rect)
                 and (row.kind != "Button" or k["text"] == row.caption)]
        if len(found) != 1:
            faults.append('%s "%s" at %s: %d found' % (row.kind, row.caption, rect, len(found)))
        buttons += row.kind == "Button"
        if row.name.startswith("按钮_音效"):
            captions.append(row.caption)
    if faults:
        c.bad("layout: " + "; ".join(faults))
    else:
        c.ok("%dx%d, %d buttons (%d effects) with their captions, trackbar, combo box in place" %
             (width, height, buttons, len(captions)))

    c.check("the first start deployed the payloads (i386 libraries)")
    payload = os.path.join(m.temp, "vemorada")
    music = os.path.join(payload, "music")
    beside = [os.path.join(m.folder, n) for n in ("bass.dll", "SkinH_EL.dll")]
    faults = []
    if not marabel.file_attrs(beside[0]).get("hidden"):
        faults.append("bass.dll beside the exe missing or not hidden")
    if not os.path.isfile(beside[1]):
        faults.append("SkinH_EL.dll beside the exe missing")
    if not os.path.isfile(os.path.join(payload, "bass.dll")):
        faults.append("%TEMP%\\vemorada\\bass.dll missing")
    for f in beside + [os.path.join(payload, "bass.dll")]:
        if os.path.isfile(f) and pe_machine(f) != 0x14C:
            faults.append("%s is not an i386 DLL (machine %s)" % (f, pe_machine(f)))
    clips = {os.path.basename(p).lower() for p in glob.glob(os.path.join(music, "*")) if p.lower().endswith(".mp3")}
    if len(clips) < 24:
        faults.append("%%TEMP%%\\vemorada\\music holds %d clips" % len(clips))
    faults += ["no clip for button %s" % n for n in captions if (n + ".mp3").lower() not in clips]
    if not marabel.file_attrs(m.settings_path).get("hidden"):
        faults.append("settings file missing or not hidden")
    if faults:
        c.bad("payloads: " + "; ".join(faults))
    else:
        c.ok("bass.dll (hidden) and SkinH_EL.dll beside the exe, %d clips and bass.dll in %%TEMP%%\\vemorada, "
             "all i386; settings file hidden" % len(clips))

    path = os.path.join(work, "sinkA.raw")
    recorder = Recorder(SINK, path).start()
    try:
        def sound_after(action, what):
            offset = os.path.getsize(path)
            action()
            level = wait_for(lambda: (lambda r: r if r[0] > LOUD else None)(loudness(path, offset)), 20)
            if level:
                c.ok("%s: sound on %s (loudest 20 ms RMS %d), starting %.2f s after it in the recording" %
                     (what, SINK, level[0], level[1]))
            else:
                c.bad("%s: no sound on %s within 20 s (loudest RMS %d); playback goes through audiolib/ "
                      "(bass.dll); output devices offered: %s" % (what, SINK, loudness(path, offset)[0], m.devices()))

        def silent_from(offset):
            return wait_for(lambda: loudness(path, offset)[2], 15)

        c.check("a click on an effect button plays on the default sink (%s)" % SINK)
        if not silent_from(0):
            c.bad("%s is not silent before the click" % SINK)
        button = captions[1] if len(captions) > 1 else "激烈掌声"
        sound_after(lambda: m.click("text=" + button), '"%s"' % button)

        c.check("停止播放 silences the sink")
        m.click("text=停止播放")
        if silent_from(os.path.getsize(path)):
            c.ok("silent after 停止播放")
        else:
            c.bad("still sound 15 s after 停止播放")

        c.check("the saved hotkey Ctrl+Shift+A (button 1) plays, sent with SendInput")
        sound_after(lambda: m.keys("ctrl+shift+a"), "Ctrl+Shift+A")
        m.click("text=停止播放")
    finally:
        recorder.stop()

    c.check("换肤-> changes the look and saves the skin")
    points = [(x, y) for y in range(100, 401, 12) for x in range(6, 461, 16)]
    before = m.pixels(points)
    m.click("text=换肤->")
    skin = wait_for(lambda: m.settings().get("pifu", {}).get("pifu") == "29", 15)
    if skin:
        c.ok("settings file: [pifu] pifu=29 (from the default 28)")
    else:
        c.bad("settings file holds pifu=%r, expected 29" % m.settings().get("pifu", {}).get("pifu"))
    needed = len(points) // 20
    changed = wait_for(lambda: (lambda n: n if n >= needed else 0)(
        sum(a != b for a, b in zip(before, m.pixels(points)))), 10)
    if changed:
        c.ok("%d of %d sampled pixels changed" % (changed, len(points)))
    else:
        c.bad("the window looks the same: fewer than %d of %d sampled pixels changed" % (needed, len(points)))

    c.check("退出 from the tray menu ends the program with exit code 0")
    m.tray("rup")
    # The menu's items as the driver reads them from outside: a 64-bit driver cannot read them inside a
    # 32-bit program (menu-items). Where they cannot be read at all, the fixed order 隐藏\显示, 退出
    # gives 1.
    menu = m.call("menu", timeout=20)
    items = [i.get("text", "").replace("&", "") for i in menu.get("items", [])]
    m.call("menu-choose", items.index("退出") if "退出" in items else 1, timeout=20)
    code = m.wait_exit(timeout=60)
    if code == 0:
        c.ok("exit code 0")
    else:
        c.bad("exit code %s" % code)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", required=True, help="the i686 Marabel.exe")
    ap.add_argument("--driver", required=True, help="the test driver (marabel-driver.exe)")
    ap.add_argument("--work", required=True, help="scratch folder for the recording")
    args = ap.parse_args()
    os.environ["MARABEL_E2E_PROGRAM"] = os.path.abspath(args.program)
    os.environ["MARABEL_E2E_DRIVER"] = os.path.abspath(args.driver)
    c = Checks()
    m = None
    try:
        m = Marabel(settings={"hotkey": {"btn1": "65,3"}}, name="smoke")  # Ctrl+Shift+A on effect button 1
        run(c, m, args.work)
    except Abort:
        pass
    except (HarnessError, DriverError) as e:
        c.bad(str(e))
    finally:
        if m is not None and m.pid is not None and m.running():
            m.kill()
        marabel.close_driver()
    print("%d passed, %d failed" % (c.passed, c.failed), flush=True)
    return 1 if c.failed else 0


if __name__ == "__main__":
    raise SystemExit(main())
