"""Whole-program test library: starts Marabel under Wine with a fresh profile and drives it.

Python 3 standard library only. The test environment (Xvfb, the Wine prefix and server, PulseAudio
with the sinks "Test Sink A/B/C") must already be up and described by the environment variables that
tests/env.sh exports (DISPLAY, WINEPREFIX, WINE, PULSE_SERVER, ...). run.py sets MARABEL_E2E_BUILD
(the build folder) and the locale. Anything missing makes the test fail with HarnessError: nothing
here skips.

Typical use (see README.md for the whole API):

    from support.marabel import Marabel, MarabelTest

    class BoardTest(MarabelTest):
        def test_stop_button(self):
            m = self.start()                 # fresh profile, waits for the main window
            m.click("停止播放")               # PostMessage BM_CLICK to the button of that caption
            self.assertEqual(m.stop(), 0)    # WM_CLOSE, waits for the exit code

Controls are named as the program names them ("按钮_音效12", "滑块条1") through LAYOUT, or by caption,
or by the driver's own control syntax ("0x1A2B", "#12", "text=...", "id=N").
"""
import array
import cmath
import glob
import itertools
import json
import math
import os
import queue
import shutil
import subprocess
import sys
import threading
import time
import unittest
import zipfile

import tables  # the program's own tables (tools/tables.py): clips, captions, layout

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

WM_CLOSE = 0x0010
SETTINGS_NAME = "vemoradaConfig.ini"
WINDOW_CLASSES = tables.window_classes()  # key ("MainWindow", "InputBox", "HotkeyDialog") -> class
MAIN_CLASS = WINDOW_CLASSES["MainWindow"]
INPUT_BOX_CLASS = WINDOW_CLASSES["InputBox"]
HOTKEY_DIALOG_CLASS = WINDOW_CLASSES["HotkeyDialog"]
MAIN_SIZE = tables.main_window()  # outer width and height
EFFECT_CAPTIONS = tables.effect_captions()

# The window class of each kind of control (a picture box is found by its place alone), and the kinds
# whose window text is their caption.
_CLASS_OF_KIND = {"Browser": "AtlAxWin", "Label": "Static", "ComboBox": "ComboBox", "Button": "Button",
                  "Trackbar": "msctls_trackbar32", "GroupBox": "Button", "PictureBox": None}
_TEXT_IS_CAPTION = {"Label", "Button", "GroupBox"}

# The controls of the main window: name -> (window class, x, y, w, h in the window's client area,
# caption or None where the window text is not a caption, visible).
LAYOUT = {c.name: (_CLASS_OF_KIND[c.kind], c.client_x, c.client_y, c.width, c.height,
                   c.caption if c.kind in _TEXT_IS_CAPTION else None, c.visible) for c in tables.controls()}


class HarnessError(AssertionError):
    """The environment or the harness cannot do what the test asked: the test fails."""


class DriverError(AssertionError):
    """The driver answered with an error."""


def require_environment():
    """Fails unless the display, Wine and the audio server are there."""
    missing = [v for v in ("DISPLAY", "WINEPREFIX", "WINE", "PULSE_SERVER") if not os.environ.get(v)]
    if missing:
        raise HarnessError("test environment is not up (missing %s); run through scripts/test.sh or "
                           "source tests/env.sh and env_up" % ", ".join(missing))
    if not os.path.isfile(os.path.join(os.environ["WINEPREFIX"], "system.reg")):
        raise HarnessError("no Wine prefix at %s" % os.environ["WINEPREFIX"])
    for exe in (program_exe(), driver_exe()):
        if not os.path.isfile(exe):
            raise HarnessError("missing %s (build it first)" % exe)


def build_dir():
    d = os.environ.get("MARABEL_E2E_BUILD")
    if not d:
        raise HarnessError("MARABEL_E2E_BUILD is not set (run tests through tests/e2e/run.py --build DIR)")
    return os.path.abspath(d)


def program_exe():
    """The program under test: MARABEL_E2E_PROGRAM when set (the i686 smoke test), else the build's."""
    return os.environ.get("MARABEL_E2E_PROGRAM") or os.path.join(build_dir(), "app", "Marabel.exe")


def driver_exe():
    """The test driver: MARABEL_E2E_DRIVER when set, else the build's."""
    return os.environ.get("MARABEL_E2E_DRIVER") or os.path.join(build_dir(), "tests", "driver", "marabel-driver.exe")


def prefix():
    return os.environ["WINEPREFIX"]


def win_path(path):
    """Windows form of a Linux path: C:\\... inside the prefix's drive_c, Z:\\... elsewhere."""
    path = os.path.abspath(path)
    drive_c = os.path.join(prefix(), "drive_c")
    if path == drive_c or path.startswith(drive_c + os.sep):
        return "C:" + path[len(drive_c):].replace("/", "\\") or "C:\\"
    return "Z:" + path.replace("/", "\\")


def appdata_dir():
    """The folder that SHGetSpecialFolderPathA(CSIDL_APPDATA) gives inside the prefix."""
    users = os.path.join(prefix(), "drive_c", "users")
    user = os.environ.get("USER") or ""
    candidates = [os.path.join(users, user)] if user else []
    candidates += sorted(d for d in glob.glob(os.path.join(users, "*")) if os.path.basename(d) != "Public")
    for c in candidates:
        if os.path.isdir(os.path.join(c, "AppData", "Roaming")):
            return os.path.join(c, "AppData", "Roaming")
    raise HarnessError("no AppData\\Roaming folder under %s" % users)


def settings_path():
    return os.path.join(appdata_dir(), SETTINGS_NAME)


# ---------------------------------------------------------------- skin sources

SKIN_THEMES = os.path.join(ROOT, "skins", "themes")


def skin_sources():
    """{number: (name, {(section, key): value})} of every skin source under skins/themes, read by the
    build's own skin compiler (tools/skinc.py)."""
    import skinc  # tools/skinc.py
    skins = {}
    for path in glob.glob(os.path.join(SKIN_THEMES, "*.skin")):
        number, _, name = os.path.basename(path)[:-len(".skin")].partition("-")
        skins[int(number)] = (name, skinc.read_source(path)[0])
    return skins


def skin_source(number):
    """{(section, key): value} of skin `number`'s source."""
    return skin_sources()[number][1]


# ---------------------------------------------------------------- the driver


class Driver:
    """One marabel-driver.exe in serve mode: a command per line in, a JSON answer per line out."""

    def __init__(self):
        self.proc = None
        self.lines = None

    def _start(self):
        env = dict(os.environ)
        self.proc = subprocess.Popen([os.environ["WINE"], driver_exe(), "serve"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        self.lines = queue.Queue()
        proc, lines = self.proc, self.lines

        def read():
            for line in proc.stdout:
                lines.put(line)
            lines.put(None)

        threading.Thread(target=read, daemon=True).start()

    def __call__(self, *args, pid=None, timeout=10.0):
        """Runs one driver command; returns its JSON answer as a dict; raises DriverError on an error.

        timeout (seconds) bounds the driver's own waits and this call."""
        if self.proc is None or self.proc.poll() is not None:
            self._start()
        words = []
        if pid:
            words += ["--pid", str(pid)]
        words += ["--timeout", str(int(timeout * 1000))]
        words += [str(a) for a in args]
        for w in words:
            if "\t" in w or "\n" in w:
                raise HarnessError("driver arguments cannot hold tabs or line breaks: %r" % w)
        try:
            self.proc.stdin.write(("\t".join(words) + "\n").encode("utf-8"))
            self.proc.stdin.flush()
            line = self.lines.get(timeout=timeout + 30)
        except (queue.Empty, BrokenPipeError, OSError):
            self.close()
            raise HarnessError("driver did not answer %r" % (args,))
        except BaseException:  # stopped from outside (a time limit): its answer must not reach the next call
            self.proc.kill()
            self.proc.wait()
            self.proc = None
            raise
        if line is None:
            self.close()
            raise HarnessError("driver ended while running %r" % (args,))
        answer = json.loads(line.decode("utf-8"))
        if "error" in answer:
            raise DriverError("driver %s: %s" % (" ".join(words[2 + (2 if pid else 0):]), answer["error"]))
        return answer

    def close(self):
        if self.proc is not None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.proc = None


_driver = None


def driver():
    """The shared driver process of this test run."""
    global _driver
    if _driver is None:
        require_environment()
        _driver = Driver()
    return _driver


def close_driver():
    global _driver
    if _driver is not None:
        _driver.close()
        _driver = None


def hotkey_free(combo):
    """True when no program holds the system-wide hotkey, e.g. hotkey_free("ctrl+shift+a")."""
    return driver()("hotkey-free", combo)["free"]


def hotkey_hold(combo):
    """Registers the hotkey in the driver's process and keeps it, as another program would; let go by
    hotkey_let_go."""
    driver()("hotkey-hold", combo)


def hotkey_let_go(combo=None):
    """Unregisters a hotkey that hotkey_hold took (every one without an argument)."""
    driver()("hotkey-let-go", *([combo] if combo else []))


def balloons():
    """The balloons the notification area shows now: [{"title", "text"}]."""
    return driver()("balloons")["balloons"]


def tray_tools():
    """Tools of the notification area's tooltips (one per icon ever added; "text" is the icon's tip).
    Wine's explorer keeps the tool of a removed icon with an empty rect."""
    return driver()("tray-icons")["tools"]


def tray_icons(tip):
    """The icons now shown in the notification area with this tip (tools with a non-empty rect)."""
    return [t for t in tray_tools() if t["text"] == tip and t["rect"][2] > t["rect"][0]]


def file_attrs(path):
    """Attributes of a Linux path as Windows sees them: dict exists, hidden, readonly, attributes."""
    return driver()("file-attrs", win_path(path))


def set_file_attrs(path, attributes):
    driver()("set-file-attrs", win_path(path), attributes)


# ---------------------------------------------------------------- the prefix's registry

RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"


def _reg(*args):
    return subprocess.run([os.environ["WINE"], "reg"] + list(args), stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=60)


def registry_value(key, name):
    """The data of a value as `reg query` prints it (strings as they are), or None when there is none."""
    out = _reg("query", key, "/v", name)
    if out.returncode != 0:
        return None
    for line in out.stdout.decode("utf-8", "replace").splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[0] == name and parts[1].startswith("REG_"):
            return parts[2] if len(parts) == 3 else ""
    return None


def set_registry_value(key, name, data, kind="REG_SZ"):
    if _reg("add", key, "/v", name, "/t", kind, "/d", str(data), "/f").returncode != 0:
        raise HarnessError("cannot write %s\\%s" % (key, name))


def delete_registry_value(key, name):
    _reg("delete", key, "/v", name, "/f")  # fails only when there is none


# ---------------------------------------------------------------- settings file


def parse_ini(data):
    """INI bytes (GBK) -> {section: {key: value}}; values stripped as the profile functions do."""
    text = data.decode("gbk", errors="replace")
    sections, current = {}, None
    for line in text.splitlines():
        s = line.strip()
        if s.startswith("[") and "]" in s:
            current = sections.setdefault(s[1:s.index("]")], {})
        elif "=" in s and current is not None:
            k, v = s.split("=", 1)
            current[k.strip()] = v.strip()
    return sections


def format_ini(sections):
    """{section: {key: value}} or text -> GBK bytes with CR LF line breaks."""
    if isinstance(sections, bytes):
        return sections
    if isinstance(sections, str):
        return sections.replace("\r\n", "\n").replace("\n", "\r\n").encode("gbk")
    lines = []
    for name, keys in sections.items():
        lines.append("[%s]" % name)
        lines += ["%s=%s" % (k, v) for k, v in keys.items()]
    return ("\r\n".join(lines) + "\r\n").encode("gbk")


# ---------------------------------------------------------------- the program


_run_counter = itertools.count(1)


class Marabel:
    """One run of Marabel with a fresh profile.

    Marabel(settings=None, temp=None, name=None)
      settings: None for no settings file at all, or a dict {section: {key: value}}, a text or bytes
                written (GBK) as the settings file before the start.
      temp:     the %TEMP% folder to use (Linux path); default a fresh empty folder per run.
    The executable is copied into a fresh folder under the prefix's drive_c; the settings file in the
    prefix's AppData\\Roaming is replaced before the start. start() launches it with TEMP and TMP set.
    """

    def __init__(self, settings=None, temp=None, name=None, keep_settings=False):
        require_environment()
        self.d = driver()
        n = next(_run_counter)
        self.name = name or "run%d" % n
        base = os.path.join(prefix(), "drive_c", "marabel-e2e", "%d-%s" % (os.getpid(), self.name))
        if os.path.exists(base):
            shutil.rmtree(base)
        self.folder = os.path.join(base, "bin")
        self.temp = temp or os.path.join(base, "temp")
        os.makedirs(self.folder)
        os.makedirs(self.temp, exist_ok=True)
        self.exe = os.path.join(self.folder, "Marabel.exe")
        shutil.copy2(program_exe(), self.exe)
        self.settings_path = settings_path()
        if not keep_settings:
            self.write_settings(settings)
        self.env = {}  # further environment variables of the program, e.g. {"MARABEL_TRACE": path}
        self.args = []  # its command line's arguments, each starting with /, e.g. ["/tray"]
        self.pid = None
        self.hwnd = None
        self.others = []  # pids of further instances started by start_another()

    # --- life cycle

    def launch(self):
        """Starts the program; returns its Windows pid (does not wait for the window)."""
        t = win_path(self.temp)
        extra = ["%s=%s" % kv for kv in self.env.items()]
        # Wine now and then refuses to create a process with ERROR_INTERNAL_ERROR (1359) before any of
        # the program runs; that start is tried again, any other failure is the test's.
        for attempt in range(3):
            try:
                return self.d("launch", win_path(self.exe), "TEMP=" + t, "TMP=" + t, *extra, *self.args)["pid"]
            except DriverError as e:
                if "error 1359" not in str(e) or attempt == 2:
                    raise
                time.sleep(0.5)

    def start(self, timeout=60):
        """Starts the program and waits until its main window is visible; returns the window info."""
        self.pid = self.launch()
        info = self.d("wait-window", "main", "visible", pid=self.pid, timeout=timeout)
        self.hwnd = info["hwnd"]
        return info

    def start_another(self):
        """Starts a further instance with the same profile; returns its pid."""
        pid = self.launch()
        self.others.append(pid)
        return pid

    def call(self, *args, timeout=10.0):
        """A driver command restricted to this program's process."""
        return self.d(*args, pid=self.pid, timeout=timeout)

    def running(self):
        return self.process()["running"]

    def wait_exit(self, timeout=20, pid=None):
        """Waits for the process to end; returns its exit code."""
        return self.d("wait-exit", pid or self.pid, timeout=timeout)["exit_code"]

    def stop(self, timeout=20):
        """Closes the main window (WM_CLOSE) and returns the exit code."""
        self.post("main", WM_CLOSE)
        return self.wait_exit(timeout)

    def kill(self):
        """Ends this run's processes that are still running (by pid)."""
        for pid in [self.pid] + self.others:
            if pid:
                try:
                    if self.d("process", pid)["running"]:
                        self.d("kill", pid)
                except (DriverError, HarnessError):
                    pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()

    # --- windows and controls

    def window(self, selector="main"):
        """Info of a top-level window: hwnd, title, rect [l,t,r,b], client [x,y,w,h] (screen origin
        and size), visible, minimised, maximised, style, exstyle, exists."""
        return self.call("window", selector)

    def windows(self, all=False):
        """Visible top-level windows of the process (and the main window), each with "children"."""
        return self.call("windows", *(["all"] if all else []))["windows"]

    def wait_window(self, cls=None, title=None, visible=True, timeout=10, pid=None):
        """Waits for a top-level window of the process by class and/or title; returns its info."""
        selector = ";".join(p for p in (cls and "class=" + cls, title and "title=" + title) if p)
        args = ["wait-window", selector] + (["visible"] if visible else [])
        return self.d(*args, pid=pid or self.pid, timeout=timeout)

    def wait_gone(self, selector, timeout=10):
        return self.call("wait-gone", selector, timeout=timeout)

    def controls(self):
        """Every descendant of the main window: class, text, rect [x,y,w,h] in client coordinates,
        visible, ws_visible, enabled, hwnd, id, parent, index."""
        return self.call("controls")["controls"]

    def ctrl(self, which):
        """Driver control selector for a control name of LAYOUT, a caption, a control dict or a handle."""
        if isinstance(which, dict):
            return "0x%x" % which["hwnd"]
        if isinstance(which, int):
            return "0x%x" % which
        if which in LAYOUT:
            return "0x%x" % self.named(which)["hwnd"]
        if which.startswith(("0x", "#", "text=", "id=", "class=", "in=")):
            return which
        return "text=" + which

    def named(self, name, controls=None):
        """The control of a LAYOUT name, found by its class and place."""
        cls, x, y, w, h, _, _ = LAYOUT[name]
        for c in controls or self.controls():
            # A drop-down list's height follows its font; the layout's height is the requested one.
            rect = c["rect"][:3] if cls == "ComboBox" else c["rect"]
            want = [x, y, w] if cls == "ComboBox" else [x, y, w, h]
            if rect == want and (cls is None or c["class"].lower() == cls.lower()):
                return c
        raise DriverError("no control %s at %s" % (name, (x, y, w, h)))

    def click(self, which):
        self.call("click", self.ctrl(which))

    def right_click(self, which, shift=False):
        """A right click; `shift` as made with Shift held (MK_SHIFT in the messages)."""
        self.call("rclick", self.ctrl(which), *(["shift"] if shift else []))

    def right_down(self, which, shift=False):
        self.call("rdown", self.ctrl(which), *(["shift"] if shift else []))

    def right_up(self, which, shift=False):
        self.call("rup", self.ctrl(which), *(["shift"] if shift else []))

    def left_down(self, which):
        self.call("ldown", self.ctrl(which))

    def text(self, which):
        return self.call("get-text", self.ctrl(which))["text"]

    def set_text(self, which, text):
        return self.call("set-text", self.ctrl(which), text)

    def volume(self):
        """Position of the volume slider."""
        return self.call("trackbar-get", self.ctrl("滑块条1"))["position"]

    def set_volume(self, position, codes="thumbtrack,endtrack"):
        """Moves the volume slider and sends the scroll notifications of `codes` to the window."""
        return self.call("trackbar", self.ctrl("滑块条1"), position, codes)["position"]

    def devices(self):
        """The device combo box: {"items": [{"text", "data"}], "selected": index}."""
        return self.call("combo-items", self.ctrl("组合框1"))

    def select_device(self, index):
        self.call("combo-select", self.ctrl("组合框1"), index)

    def tray(self, mouse_message, at=None):
        """Posts WM_TRAY_NOTIFY with a mouse message: dblclk, lup, rup, contextmenu, ... ; `at` moves
        the cursor to (x, y) first."""
        args = ["tray", mouse_message] + (["%d,%d" % at] if at else [])
        self.call(*args)

    def keys(self, *combos):
        """Presses key combinations with SendInput: keys("ctrl+shift+a"), keys("alt+f1", "esc")."""
        self.call("keys", *combos)

    def hold_keys(self, combo, repeats, gap_ms=33):
        """Holds a combination down: its key-down and `repeats` further key-downs `gap_ms` apart, as the
        keyboard repeats a held key, then the key and the modifiers up."""
        self.call("key-hold", combo, repeats, gap_ms, timeout=10.0 + repeats * gap_ms / 1000.0)

    def focus(self, selector="main"):
        return self.call("focus", selector)

    def esc(self, which=None):
        """Posts Esc to a window or control (default: the focused window of the program)."""
        return self.call("esc", *([self.ctrl(which)] if which else []))

    def drop(self, point, path):
        """Drops the file `path` (Windows form) at a client point of the main window, or at the centre of
        a control (LAYOUT name, caption or control dict), as the shell hands a drop over (WM_DROPFILES)."""
        if not isinstance(point, tuple):
            x, y, w, h = (point if isinstance(point, dict) else self.named(point))["rect"]
            point = (x + w // 2, y + h // 2)
        self.call("drop", "main", point[0], point[1], path)

    def post(self, selector, message, wparam=0, lparam=0):
        self.call("post", selector, message, wparam, lparam)

    def syscommand(self, what, selector="main"):
        self.call("syscommand", selector, what)

    def press(self, window, button):
        """Clicks a button of a top-level window (hwnd or selector) by its text or "id=N"."""
        selector = "0x%x" % window if isinstance(window, int) else window
        self.call("press", selector, button)

    def menu(self, timeout=5):
        """The open popup menu of the process: window info plus "count" and "items" (text, id, state,
        checked, and "submenu" with the items of the item's submenu), read inside the program."""
        menu = self.call("menu", timeout=timeout)
        menu["items"] = self.call("menu-items", timeout=timeout)["items"]
        return menu

    def menu_choose(self, index_or_text, sub=None):
        """Chooses an item of the open popup menu with the keyboard; `sub` (index or text) opens the
        item's submenu and chooses in it."""
        self.call("menu-choose", index_or_text, *([] if sub is None else [sub]))

    def tray_menu(self):
        """Opens the tray menu with a right click on the icon; the open menu (see menu()), left open."""
        self.tray("rup")
        return self.menu()

    def tray_choose(self, item, sub=None):
        """Chooses an item (and an item of its submenu) of the tray menu as a user would; waits until
        the menu has closed."""
        self.tray_menu()
        self.menu_choose(item, sub)
        self.menu_closed()

    def menu_dismiss(self, at=None):
        """Closes the open menu with a click outside it: at (x, y) of the screen, or by default near a
        screen corner the menu does not cover; waits until it has closed."""
        self.call("menu-dismiss", *(["%d,%d" % at] if at else []))
        self.menu_closed()

    def menu_closed(self):
        """Waits until no menu is open, and for the menu's loop to end: a right click on the tray icon
        that comes before it opens no menu."""
        self.wait_gone("class=#32768;visible=1")
        self.call("sleep", 300)

    def tooltip(self, which):
        """Text of the control's tool in the program's tooltip window, or None."""
        r = self.call("tooltip", self.ctrl(which))
        return r["text"] if r["found"] else None

    def hover(self, which, timeout=5):
        """Moves the cursor over the control and returns the text of the tooltip that shows ('' if none)."""
        return self.call("hover", self.ctrl(which), timeout=timeout)["text"]

    def pixels(self, points, selector="main"):
        """Colours '#rrggbb' at client points [(x, y), ...] of a window, read from the screen."""
        return self.call("pixels", selector, *["%d,%d" % p for p in points])["colours"]

    def captions(self, selector="main"):
        """Every captioned control of a top-level window: hwnd, client width and height, and the
        caption's text_width and text_height in the control's font (wrapped at its width when "wraps")."""
        return self.call("captions", selector)["controls"]

    def window_at(self, points, selector="main"):
        """The windows that clicks at client points [(x, y), ...] would reach (WindowFromPoint):
        dicts with hwnd, class, text."""
        return self.call("window-at", selector, *["%d,%d" % p for p in points])["windows"]

    def process(self, pid=None):
        """handles, working_set, peak_working_set, running, exit_code of the process."""
        return self.d("process", pid or self.pid)

    # --- files

    def write_settings(self, settings):
        """Replaces the settings file (None: no file)."""
        if os.path.exists(self.settings_path):
            set_file_attrs(self.settings_path, 0x80)
            os.remove(self.settings_path)
        if settings is not None:
            with open(self.settings_path, "wb") as f:
                f.write(format_ini(settings))

    def settings_bytes(self):
        """The settings file's bytes, or None when there is none."""
        if not os.path.exists(self.settings_path):
            return None
        with open(self.settings_path, "rb") as f:
            return f.read()

    def settings(self):
        """The settings file as {section: {key: value}} ({} when there is none)."""
        data = self.settings_bytes()
        return parse_ini(data) if data is not None else {}

    def settings_attrs(self):
        return file_attrs(self.settings_path)


class MarabelTest(unittest.TestCase):
    """Base class: start() makes a Marabel run that is killed after the test whatever happens."""

    def start(self, settings=None, **kw):
        m = self.program(settings=settings, **kw)
        m.start()
        return m

    def program(self, settings=None, **kw):
        m = Marabel(settings=settings, **kw)
        self.addCleanup(m.kill)
        return m

    def wait_until(self, condition, timeout=5.0, message="condition not met"):
        """Polls condition() until it returns a true value; fails after timeout seconds."""
        end = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > end:
                self.fail(message)
            time.sleep(0.05)


# ---------------------------------------------------------------- audio

RATE = 48000


def sinks():
    """{description: sink name} of the PulseAudio server."""
    # pactl translates its labels; read them in the C locale.
    out = subprocess.run(["pactl", "list", "sinks"], capture_output=True, text=True, timeout=20,
                         env=dict(os.environ, LC_ALL="C", LANG="C"))
    if out.returncode:
        raise HarnessError("pactl list sinks failed: %s" % out.stderr.strip())
    result, name = {}, None
    for line in out.stdout.splitlines():
        s = line.strip()
        if s.startswith("Name:"):
            name = s.split(":", 1)[1].strip()
        elif s.startswith("Description:") and name:
            result[s.split(":", 1)[1].strip()] = name
    return result


def sink_name(description):
    names = sinks()
    if description in names.values():
        return description
    if description not in names:
        raise HarnessError("no sink described %r (have %s)" % (description, sorted(names)))
    return names[description]


class Recording:
    """Stereo s16le samples at 48 kHz; times in seconds from the start of the recording."""

    def __init__(self, data, rate=RATE):
        self.samples = array.array("h")
        self.samples.frombytes(data[:len(data) // 4 * 4])
        self.rate = rate

    @property
    def duration(self):
        return len(self.samples) / 2 / self.rate

    def mono(self, start=0.0, end=None):
        """Per-frame max(|L|, |R|) as a list, between start and end seconds."""
        s = self.samples
        a = int(start * self.rate) * 2
        b = len(s) if end is None else min(len(s), int(end * self.rate) * 2)
        return [max(abs(s[i]), abs(s[i + 1])) for i in range(a, b - 1, 2)]

    def rms(self, start=0.0, end=None, channel=None):
        """RMS level (0..32768) of both channels or of channel 0/1."""
        s = self.samples
        a = int(start * self.rate) * 2
        b = len(s) if end is None else min(len(s), int(end * self.rate) * 2)
        if channel is None:
            values = s[a:b]
        else:
            values = s[a + channel:b:2]
        if not values:
            return 0.0
        return math.sqrt(sum(v * v for v in values) / len(values))

    def peak(self):
        return max((abs(v) for v in self.samples), default=0)

    def first_sound(self, threshold=200):
        """Seconds to the first sample above threshold, or None."""
        s = self.samples
        for i, v in enumerate(s):
            if v > threshold or v < -threshold:
                return (i // 2) / self.rate
        return None

    def last_sound(self, threshold=200):
        s = self.samples
        for i in range(len(s) - 1, -1, -1):
            if s[i] > threshold or s[i] < -threshold:
                return (i // 2) / self.rate
        return None

    def sound_duration(self, threshold=200):
        """Seconds between the first and the last sample above threshold (0 when silent)."""
        a, b = self.first_sound(threshold), self.last_sound(threshold)
        return 0.0 if a is None else b - a

    def silent(self, threshold=200):
        return self.first_sound(threshold) is None

    def dominant_frequency(self, start=None, length=0.5, channel=0):
        """Frequency (Hz) of the strongest component of `length` seconds from `start` (default: the
        first sound), by a DFT over the window (Hann-weighted, resolution 1/length Hz)."""
        if start is None:
            start = self.first_sound() or 0.0
        a = int(start * self.rate)
        n = min(int(length * self.rate), len(self.samples) // 2 - a)
        if n < 64:
            return None
        # Decimate by 4 for speed (up to 6 kHz is enough for the test tones).
        step = 4
        xs = [self.samples[(a + i) * 2 + channel] * (0.5 - 0.5 * math.cos(2 * math.pi * i / n))
              for i in range(0, n, step)]
        m = len(xs)
        rate = self.rate / step
        best, best_k = 0.0, 0
        for k in range(1, m // 2):
            w = cmath.exp(-2j * math.pi * k / m)
            acc, z = 0j, 1 + 0j
            for x in xs:
                acc += x * z
                z *= w
            if abs(acc) > best:
                best, best_k = abs(acc), k
        return best_k * rate / m

    def zero_crossing_frequency(self, start=None, length=0.5, channel=0):
        """Frequency of a pure tone from its rising zero crossings (fast, for sine tests): the rate over
        the median period between them, each crossing placed between its two samples. A short gap in the
        recording (the sound server skipping a few milliseconds) makes one long period, which the median
        leaves out, where a count of crossings over the whole span would read a lower tone."""
        if start is None:
            start = self.first_sound() or 0.0
        a = int(start * self.rate)
        n = min(int(length * self.rate), len(self.samples) // 2 - a)
        xs = [self.samples[(a + i) * 2 + channel] for i in range(n)]
        rising = [i - 1 + xs[i - 1] / (xs[i - 1] - xs[i]) for i in range(1, len(xs)) if xs[i - 1] < 0 <= xs[i]]
        periods = sorted(b - a for a, b in zip(rising, rising[1:]))
        return self.rate / periods[len(periods) // 2] if periods else None


class Recorder:
    """Records a sink's monitor with parec (raw s16le, 48 kHz, stereo) until stop()."""

    def __init__(self, sink, path):
        self.sink = sink_name(sink)
        self.path = path
        self.proc = None

    def start(self):
        self.file = open(self.path, "wb")
        self.proc = subprocess.Popen(
            ["parec", "-d", self.sink + ".monitor", "--raw", "--format=s16le", "--rate=%d" % RATE,
             "--channels=2", "--latency-msec=10"], stdout=self.file, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 5
        while os.path.getsize(self.path) == 0:
            if self.proc.poll() is not None or time.monotonic() > end:
                self.stop()
                raise HarnessError("recording of %s is not flowing" % self.sink)
            time.sleep(0.02)
        return self

    def stop(self):
        """Stops the recording; returns a Recording."""
        if self.proc is not None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.proc = None
            self.file.close()
        with open(self.path, "rb") as f:
            return Recording(f.read())


class Recorders:
    """Records several sinks at once: with Recorders(["Test Sink A", "Test Sink B"]) as rec: ...
    then rec.result[description] is a Recording."""

    def __init__(self, descriptions=("Test Sink A", "Test Sink B", "Test Sink C"), folder=None):
        self.folder = folder or os.path.join(prefix(), "drive_c", "marabel-e2e", "rec-%d" % os.getpid())
        os.makedirs(self.folder, exist_ok=True)
        self.recorders = {d: Recorder(d, os.path.join(self.folder, "%s.raw" % d.replace(" ", "_")))
                          for d in descriptions}
        self.result = {}

    def __enter__(self):
        for r in self.recorders.values():
            r.start()
        return self

    def __exit__(self, *exc):
        self.result = {d: r.stop() for d, r in self.recorders.items()}


class ExtraSink:
    """A null sink loaded for one test and unloaded on exit, as a device plugged in and pulled out:
    with ExtraSink("Headset") as sink: ... ; sink.name, sink.unload() (also early)."""
    _serial = itertools.count(1)

    def __init__(self, description):
        self.description = description
        self.name = "extra%d_%d" % (os.getpid(), next(self._serial))
        self.module = None

    def __enter__(self):
        out = subprocess.run(["pactl", "load-module", "module-null-sink", "sink_name=" + self.name,
                              "sink_properties=\"device.description='%s'\"" % self.description,
                              "rate=%d" % RATE, "channels=2", "norewinds=1"],
                             capture_output=True, text=True, timeout=20)
        if out.returncode:
            raise HarnessError("cannot load a null sink: %s" % out.stderr.strip())
        self.module = out.stdout.strip()
        return self

    def unload(self):
        if self.module:
            subprocess.run(["pactl", "unload-module", self.module], capture_output=True, timeout=20)
            self.module = None

    def __exit__(self, *exc):
        self.unload()


def sound_only_on(recordings, description, threshold=200):
    """True when the recording of `description` has sound and all the others are silent."""
    return (not recordings[description].silent(threshold)
            and all(r.silent(threshold) for d, r in recordings.items() if d != description))


# ---------------------------------------------------------------- the clips and what the sink hears

SINK = "Test Sink A"  # the default output, where device 0 plays
WINDOW = 0.02         # seconds per level window of an envelope
THRESHOLD = 200
ANSI_IS_GBK = os.environ.get("MARABEL_E2E_LANG", os.environ.get("LANG", "")).startswith("zh_CN")
ANSI_CODEC = "gbk" if ANSI_IS_GBK else "cp1252"  # the system's ANSI code page under the test locale


def ansi_name(text):
    """The name a file gets on disk when the program creates it from GBK bytes through the ANSI file
    functions: the same text under a Chinese locale, the bytes read as code page 1252 otherwise (Wine
    maps the bytes 1252 leaves undefined to the same code points)."""
    if ANSI_IS_GBK:
        return text
    out = []
    for b in text.encode("gbk"):
        try:
            out.append(bytes([b]).decode("cp1252"))
        except UnicodeDecodeError:
            out.append(chr(b))
    return "".join(out)



def clip_name(n):
    """The clip's entry name in the archive (two of them end in ".MP3")."""
    for entry in _archive_names():
        base, ext = os.path.splitext(entry[len("music/"):])
        if base == EFFECT_CAPTIONS[n] and ext.lower() == ".mp3":
            return entry
    raise AssertionError("no clip for button %d in the archive" % n)


_names_cache = []


def _archive_names():
    if not _names_cache:
        with zipfile.ZipFile(os.path.join(build_dir(), "payload", "clips.zip"), metadata_encoding="gbk") as z:
            _names_cache.extend(i.filename for i in z.infolist())
    return _names_cache


_decoded = {}


def decoded(n):
    """Button n's clip decoded by ffmpeg to the sink's format (s16le, 48 kHz, stereo)."""
    if n not in _decoded:
        with zipfile.ZipFile(os.path.join(build_dir(), "payload", "clips.zip"), metadata_encoding="gbk") as z:
            data = z.read(clip_name(n))
        _decoded[n] = decode_bytes(data)
    return _decoded[n]


def decode_bytes(data):
    # A mono clip goes to both channels at its own level (ffmpeg's plain up-mix would lower it 3 dB).
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", "pipe:0", "-af", "pan=stereo|c0=c0|c1=c0", "-f", "s16le",
                          "-ar", "48000", "pipe:1"], input=data, capture_output=True, timeout=60)
    if out.returncode or not out.stdout:
        raise AssertionError("ffmpeg cannot decode the clip: %s" % out.stderr.decode(errors="replace"))
    return Recording(out.stdout)


def envelope(rec, start, length):
    """Levels (RMS of channel 0) of consecutive windows of `length` seconds from `start`."""
    return [rec.rms(start + i * WINDOW, start + (i + 1) * WINDOW, channel=0) for i in range(int(length / WINDOW))]


def correlation(a, b):
    n = min(len(a), len(b))
    a, b = a[:n], b[:n]
    if n < 2:
        return 0.0
    ma, mb = sum(a) / n, sum(b) / n
    cov = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    va = math.sqrt(sum((x - ma) ** 2 for x in a))
    vb = math.sqrt(sum((y - mb) ** 2 for y in b))
    return cov / (va * vb) if va and vb else 0.0


def first_sound_after(rec, t, threshold=THRESHOLD):
    s = rec.samples
    for i in range(max(0, int(t * rec.rate)) * 2, len(s)):
        if s[i] > threshold or s[i] < -threshold:
            return (i // 2) / rec.rate
    return None


def energies(rec, start, count, step):
    """Sums of squares of channel 0 over `count` consecutive bins of `step` seconds from `start`."""
    s, per = rec.samples, int(step * rec.rate)
    a = max(0, int(start * rec.rate))
    out = []
    for i in range(count):
        lo, hi = (a + i * per) * 2, min(len(s), (a + (i + 1) * per) * 2)
        out.append(sum(v * v for v in s[lo:hi:2]) if lo < hi else 0)
    return out


def best_match(rec, onset, clip, c0, length, search=0.12):
    """Aligns the recording near `onset` with the clip from c0: (correlation, level ratio, lag in s) of
    the best lag within +-search seconds, on 20 ms windows built from 5 ms bins."""
    step, per = WINDOW / 4, 4
    windows = int(length / WINDOW)
    lags = int(search / step)
    rec_bins = energies(rec, onset - search, windows * per + 2 * lags, step)
    clip_bins = energies(clip, c0, windows * per, step)
    want = [math.sqrt(sum(clip_bins[i * per:(i + 1) * per]) / (per * step * rec.rate)) for i in range(windows)]
    best = (-2.0, 0.0, 0.0)
    for k in range(2 * lags + 1):
        heard = [math.sqrt(sum(rec_bins[k + i * per:k + (i + 1) * per]) / (per * step * rec.rate))
                 for i in range(windows)]
        corr = correlation(heard, want)
        if corr > best[0]:
            ratio = sum(heard) / sum(want) if sum(want) else 0.0
            best = (corr, ratio, (k - lags) * step)
    return best


def compare(test, rec, onset, n, length, label, search=0.12, chunk=0.4, level=1.0):
    """The recording near `onset` (within +-search seconds) is button n's clip from its own first sound,
    at `level` times the clip's level, piece by piece. Each piece of `chunk` seconds is aligned on its
    own, so that a short stall of the output (Wine's audio under load) is not taken for another sound;
    a piece with a stall in it matches less well, so the median decides; a wrong clip misses in most. Pieces where the clip
    itself is near silence count for the level only. Returns (median correlation, level ratio, lag of
    the first piece, lag of the last piece)."""
    clip = decoded(n)
    c0 = clip.first_sound(THRESHOLD)
    length = min(length, clip.duration - c0)
    corrs, ratios, at, lag, first_lag = [], [], 0.0, 0.0, None
    while at < length - WINDOW * 4:
        piece = min(chunk, length - at)
        corr, ratio, found = best_match(rec, onset + lag + at, clip, c0 + at, piece, search if at == 0 else 0.2)
        if clip.rms(c0 + at, c0 + at + piece, 0) > 300:
            lag += found
            corrs.append(corr)
            ratios.append(ratio)
        first_lag = lag if first_lag is None else first_lag
        at += piece
    test.assertTrue(corrs, "%s: the clip of button %d is silent here" % (label, n))
    median = sorted(corrs)[len(corrs) // 2]
    test.assertTrue(median > 0.9 and min(corrs) > 0.5,
                    "%s: the sound is not the clip of button %d (correlations %s)" %
                    (label, n, " ".join("%.2f" % c for c in corrs)))
    ratio = sorted(ratios)[len(ratios) // 2]
    test.assertAlmostEqual(ratio, level, delta=0.2 * level, msg="%s: level %.2f of the clip's" % (label, ratio))
    return median, ratio, first_lag, lag


class Take:
    """A running recording of the default sink with its clock: `now()` is the recording's time in
    seconds (support.clock.FileClock)."""

    def __init__(self):
        from support.clock import FileClock
        self.recorders = Recorders([SINK])
        self.clock = FileClock(self.recorders.recorders[SINK].path)
        self.result = None

    def __enter__(self):
        self.recorders.__enter__()
        return self

    def __exit__(self, *exc):
        self.recorders.__exit__(*exc)
        self.result = self.recorders.result[SINK]

    def now(self):
        return self.clock.now()

    def wait(self, seconds):
        self.clock.wait(seconds)


def play_and_record(m, buttons, seconds=1.5):
    """Silences the board, then clicks the buttons one after another while recording; the recording."""
    m.click("按钮_停止播放")
    time.sleep(0.3)
    with Take() as take:
        take.wait(0.2)
        for b in buttons:
            m.click(b)
        take.wait(seconds)
    return take.result
