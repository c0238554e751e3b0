"""The banner and the contact links, driven from outside against a status server of the test's own.

These tests run the links test build: a build whose five addresses point at 127.0.0.1:18080 and at
the test protocol "marabeltest:" (tests/e2e/links_cmake_args). It is looked for in MARABEL_LINKS_BUILD,
else beside the build under test as "links-x86_64"; without it every test here fails and says how to
make it.
"""
import ctypes
import os
import shutil
import struct
import subprocess
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from support import marabel
from support.marabel import HarnessError, MarabelTest, win_path

HERE = os.path.dirname(os.path.abspath(__file__))
ARGS_FILE = os.path.join(HERE, "links_cmake_args")


def build_args():
    """The -D options of the links test build, as {name: value}."""
    args = {}
    with open(ARGS_FILE, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("-D") and "=" in line:
                name, value = line[2:].split("=", 1)
                args[name] = value
    return args


ARGS = build_args()
PORT = 18080
SHOP_PATH = ARGS["MARABEL_SHOP_IMAGE_URL"].split(str(PORT), 1)[1]
CHAT_PATH = ARGS["MARABEL_CHAT_IMAGE_URL"].split(str(PORT), 1)[1]
SHOP_LINK = ARGS["MARABEL_SHOP_LINK"]
CHAT_LINK = ARGS["MARABEL_CHAT_LINK"]

# Centres and inner points of the two picture boxes in the main window's client area.
SHOP_BOX = marabel.LAYOUT["图片框_淘宝"][1:5]
CHAT_BOX = marabel.LAYOUT["图片框_QQ"][1:5]


def box_points(box):
    x, y, w, h = box
    return [(x + w // 2, y + h // 2), (x + w // 4, y + h // 2), (x + 3 * w // 4, y + h // 2)]


def links_exe():
    """Marabel.exe of the links test build; fails unless that build has exactly our addresses."""
    build = os.environ.get("MARABEL_LINKS_BUILD") or os.path.join(os.path.dirname(marabel.build_dir()),
                                                                  "links-x86_64")
    how = ("build it with: MARABEL_CMAKE_ARGS=\"$(tr '\\n' ' ' < tests/e2e/links_cmake_args)\" "
           "MARABEL_BUILD=... (folder links-x86_64) and the x86_64 toolchain, or set MARABEL_LINKS_BUILD")
    exe = os.path.join(build, "app", "Marabel.exe")
    cache = os.path.join(build, "CMakeCache.txt")
    if not os.path.isfile(exe) or not os.path.isfile(cache):
        raise HarnessError("no links test build at %s; %s" % (build, how))
    with open(cache, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for name, value in ARGS.items():
        if "\n%s:STRING=%s\n" % (name, value) not in text:
            raise HarnessError("%s in %s is not %s; %s" % (name, cache, value, how))
    return exe


def image(fmt, colour, size):
    """An image file's bytes: a plain rectangle of one colour ("#rrggbb"), made by ImageMagick."""
    if not shutil.which("convert"):
        raise HarnessError("ImageMagick's convert is not installed")
    # A stored (uncompressed) PNG keeps its body several 1000-byte reads long.
    stored = ["-define", "png:compression-level=0"] if fmt == "png24" else []
    out = subprocess.run(["convert", "-size", "%dx%d" % size, "xc:" + colour] + stored + [fmt + ":-"],
                         stdout=subprocess.PIPE, check=True, timeout=30).stdout
    if not out:
        raise HarnessError("convert made no %s image" % fmt)
    return out


def rgb(hex_colour):
    return tuple(int(hex_colour[i:i + 2], 16) for i in (1, 3, 5))


def near(a, b, tolerance):
    return all(abs(x - y) <= tolerance for x, y in zip(rgb(a), rgb(b)))


# ---------------------------------------------------------------- the status server


class Answer:
    """What the server sends for one path: status and body; held back while `hold` is not set."""

    def __init__(self, status=200, body=b"", content_type="image/gif", hold=False, endless=False):
        self.status = status
        self.body = body
        self.endless = endless  # the body is streamed without a length until the client goes
        self.content_type = content_type
        self.release = threading.Event()
        if not hold:
            self.release.set()


class StatusServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self):
        super().__init__(("127.0.0.1", PORT), StatusHandler)
        self.answers = {}
        self.log = []  # ("asked" | "answered", path) in the order they happened
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    def record(self, event, path):
        with self.lock:
            self.log.append((event, path))

    def events(self):
        with self.lock:
            return list(self.log)

    def close(self):
        for answer in self.answers.values():
            answer.release.set()
        if self.thread.is_alive():
            self.shutdown()
            self.server_close()


class StatusHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.server.record("asked", self.path)
        answer = self.server.answers.get(self.path) or Answer(404, b"<html>no such page</html>", "text/html")
        answer.release.wait(120)  # a held answer is released by the test, at the latest at its end
        self.send_response(answer.status)
        self.send_header("Content-Type", answer.content_type)
        if not answer.endless:
            self.send_header("Content-Length", str(len(answer.body)))
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            self.wfile.write(answer.body)
            sent = len(answer.body)
            while answer.endless and sent < (1 << 30):
                self.wfile.write(answer.body)
                sent += len(answer.body)
        except OSError:
            pass  # the program went away while this answer was held, or stopped reading
        self.server.record("answered", self.path)

    def log_message(self, *args):
        pass


# ---------------------------------------------------------------- the test protocol's recorder

CLICKS_FILE = ("marabel-e2e", "links-clicks.txt")


def register_test_protocol():
    """marabeltest: runs a recorder that appends the link it is given to the clicks file.

    Registered in HKCR itself: Wine's HKCR does not take in HKCU\\Software\\Classes."""
    record = "C:\\" + "\\".join(CLICKS_FILE)
    commands = [
        ["HKCR\\marabeltest", "/ve", "/d", "URL:Marabel test protocol"],
        ["HKCR\\marabeltest", "/v", "URL Protocol", "/d", ""],
        ["HKCR\\marabeltest\\shell\\open\\command", "/ve", "/d",
         "C:\\windows\\system32\\cmd.exe /c echo %%1>>%s" % record],
    ]
    for c in commands:
        done = subprocess.run([os.environ["WINE"], "reg", "add"] + c + ["/f"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        if done.returncode != 0:
            raise HarnessError("could not register the marabeltest: protocol (%s)" % c)


def clicks_path():
    return os.path.join(marabel.prefix(), "drive_c", *CLICKS_FILE)


def recorded_links():
    try:
        with open(clicks_path(), "rb") as f:
            lines = f.read().decode("ascii", "replace").splitlines()
    except FileNotFoundError:
        return []
    return [line.strip().strip('"') for line in lines if line.strip()]


# ---------------------------------------------------------------- file opens, seen through inotify

IN_OPEN = 0x20


class OpenWatch:
    """Counts the opens of one file (Linux inotify on the prefix's file)."""

    def __init__(self, path):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, os.fsencode(path), IN_OPEN) < 0:
            raise HarnessError("inotify cannot watch %s" % path)
        self.opens = 0

    def count(self):
        try:
            data = os.read(self.fd, 65536)
        except BlockingIOError:
            return self.opens
        offset = 0
        while offset + 16 <= len(data):
            _, mask, _, length = struct.unpack_from("iIII", data, offset)
            self.opens += 1 if mask & IN_OPEN else 0
            offset += 16 + length
        return self.opens

    def close(self):
        os.close(self.fd)


# ---------------------------------------------------------------- the tests


_prepared = {}


def prepare():
    """Once per run: the links test build's program, and the test protocol registered in the prefix."""
    if not _prepared:
        exe = links_exe()
        register_test_protocol()
        _prepared["exe"] = exe
    return _prepared["exe"]


class ContactLinksTest(MarabelTest):
    def setUp(self):
        self.exe = prepare()

    def serve(self, shop, chat):
        """The status server on the fixed port, answering the two image paths (one at a time)."""
        if getattr(self, "server", None):
            self.server.close()
        server = self.server = StatusServer()
        self.addCleanup(server.close)
        server.answers[SHOP_PATH] = shop
        server.answers[CHAT_PATH] = chat
        return server

    def launch(self, **kw):
        """A run of the links test build, not yet started."""
        m = self.program(**kw)
        shutil.copy2(self.exe, m.exe)
        return m

    def run_links(self, **kw):
        m = self.launch(**kw)
        m.start()
        return m

    def box_colours(self, m):
        colours = m.pixels(box_points(SHOP_BOX) + box_points(CHAT_BOX))
        return colours[:3], colours[3:]

    def wait_for_colour(self, m, which, colour, tolerance):
        def shown():
            shop, chat = self.box_colours(m)
            return all(near(c, colour, tolerance) for c in (shop if which == "shop" else chat))
        self.wait_until(shown, timeout=20, message="the %s box never showed %s" % (which, colour))

    def assert_shows_none_of(self, colours, image_colours):
        for c in colours:
            for i in image_colours:
                self.assertFalse(near(c, i, 60), "the box shows %s, the colour of an image (%s)" % (c, i))

    def test_both_status_images_are_fetched_in_order_and_shown(self):
        cases = [
            ("gif", "#d02040", (77, 20), "png24", "#2060d0", (77, 22)),
            ("jpeg", "#20a040", (77, 20), "gif", "#e0a000", (77, 22)),
        ]
        for shop_fmt, shop_colour, shop_size, chat_fmt, chat_colour, chat_size in cases:
            with self.subTest(shop=shop_fmt, chat=chat_fmt):
                chat_body = image(chat_fmt, chat_colour, chat_size)
                if chat_fmt == "png24":
                    self.assertGreater(len(chat_body), 3000)
                server = self.serve(Answer(body=image(shop_fmt, shop_colour, shop_size)),
                                    Answer(body=chat_body))
                with self.run_links() as m:
                    tolerance = 24 if shop_fmt == "jpeg" else 6
                    self.wait_for_colour(m, "shop", shop_colour, tolerance)
                    self.wait_for_colour(m, "chat", chat_colour, 6)
                    asked = [path for event, path in server.events() if event == "asked"]
                    self.assertEqual(asked, [SHOP_PATH, CHAT_PATH])
                    self.assertEqual(m.stop(), 0)

    def test_a_slow_second_download_holds_both_pictures_while_the_window_works(self):
        server = self.serve(Answer(body=image("gif", "#d02040", (77, 20))),
                            Answer(body=image("png", "#2060d0", (77, 22)), hold=True))
        open(clicks_path(), "wb").close()
        m = self.run_links()
        self.wait_until(lambda: ("asked", CHAT_PATH) in server.events(), timeout=20,
                        message="the program never asked for the second image")
        self.assertIn(("answered", SHOP_PATH), server.events())
        # While the second answer is held: the window answers, the boxes are empty, clicks open links.
        before_shop, before_chat = self.box_colours(m)
        self.assert_shows_none_of(before_shop + before_chat, ["#d02040", "#2060d0"])
        m.left_down("图片框_淘宝")
        self.wait_until(lambda: recorded_links() == [SHOP_LINK], timeout=30,
                        message="the shop link was not opened (recorded %s)" % recorded_links())
        m.left_down("图片框_QQ")
        self.wait_until(lambda: recorded_links() == [SHOP_LINK, CHAT_LINK], timeout=30,
                        message="the chat link was not opened (recorded %s)" % recorded_links())
        shop_now, _ = self.box_colours(m)
        self.assertEqual(shop_now, before_shop, "the first picture came before the second download ended")
        server.answers[CHAT_PATH].release.set()
        self.wait_for_colour(m, "shop", "#d02040", 6)
        self.wait_for_colour(m, "chat", "#2060d0", 6)
        self.assertEqual(m.stop(), 0)

    def test_a_body_that_is_no_image_leaves_its_box_empty(self):
        good = image("png", "#2060d0", (77, 22))
        not_found = Answer(404, b"<html><body>404 Not Found</body></html>", "text/html")
        garbage = Answer(body=bytes(range(256)) * 8)
        cases = [("shop", Answer(body=good), not_found), ("chat", garbage, Answer(body=good))]
        for shown, shop, chat in cases:
            with self.subTest(shown=shown):
                self.serve(shop, chat)
                with self.run_links() as m:
                    self.wait_for_colour(m, shown, "#2060d0", 6)  # the hand-over has happened
                    shop_colours, chat_colours = self.box_colours(m)
                    empty = chat_colours if shown == "shop" else shop_colours
                    self.assert_shows_none_of(empty, ["#2060d0"])
                    self.assertEqual(len(set(empty)), 1, "the empty box is not plain: %s" % empty)
                    self.assertEqual(m.stop(), 0)

    def test_an_endless_or_huge_body_leaves_its_box_empty_and_the_program_responsive(self):
        good = image("png", "#2060d0", (77, 22))
        # An endless body starting like a GIF, and a 64 MiB one with its length announced.
        endless = Answer(body=b"GIF89a" + b"\0" * 65530, endless=True)
        huge = Answer(body=b"GIF89a" + bytes(64 << 20))
        for shown, shop, chat in (("chat", endless, Answer(body=good)), ("shop", Answer(body=good), huge)):
            with self.subTest(shown=shown):
                server = self.serve(shop, chat)
                with self.run_links() as m:
                    self.wait_for_colour(m, shown, "#2060d0", 6)  # both downloads have ended
                    shop_colours, chat_colours = self.box_colours(m)
                    empty = shop_colours if shown == "chat" else chat_colours
                    self.assert_shows_none_of(empty, ["#2060d0"])
                    self.assertEqual(len(set(empty)), 1, "the box of the big body is not plain: %s" % empty)
                    self.assertLess(m.process()["working_set"], 200 << 20)
                    m.click("换肤->")
                    self.wait_until(lambda: m.settings().get("pifu", {}).get("pifu") == "29",
                                    message="the window does not answer")
                    self.assertEqual(m.stop(), 0)
                    self.assertIn(("asked", SHOP_PATH), server.events())

    def test_without_a_server_both_boxes_stay_empty_and_nothing_is_reported(self):
        m = self.run_links()
        time.sleep(3)  # both connections are refused long before this
        shop, chat = self.box_colours(m)
        self.assertEqual(len(set(shop)), 1, shop)
        self.assertEqual(len(set(chat)), 1, chat)
        self.assertEqual([w["hwnd"] for w in m.windows()], [m.hwnd], "a window other than the main one showed")
        self.assertTrue(m.running())
        self.assertEqual(m.stop(), 0)

    def test_quitting_during_a_download_ends_the_program_at_once_with_code_0(self):
        for held in ("shop", "chat"):
            with self.subTest(held=held):
                server = self.serve(Answer(body=b"GIF89a", hold=held == "shop"),
                                    Answer(body=b"GIF89a", hold=held == "chat"))
                path = SHOP_PATH if held == "shop" else CHAT_PATH
                with self.run_links() as m:
                    self.wait_until(lambda: ("asked", path) in server.events(), timeout=20,
                                    message="the program never asked for the %s image" % held)
                    self.assertEqual(m.stop(timeout=15), 0)
                    self.assertNotIn(("answered", path), server.events())

    def test_the_banner_is_pointed_at_the_page_in_the_temp_folder(self):
        # The first start writes the page; the second finds the payload in place and writes nothing,
        # so an open of the page during the second start is the banner's navigation.
        first = self.run_links()
        self.assertEqual(first.stop(), 0)
        page = os.path.join(first.temp, "pelu.asp")
        self.assertTrue(os.path.isfile(page), "the first start wrote no banner page")
        watch = OpenWatch(page)
        self.addCleanup(watch.close)
        second = self.run_links(temp=first.temp, name=first.name + "-again")
        self.wait_until(watch.count, timeout=20, message="the banner never opened %s" % win_path(page))
        self.assertEqual([w["hwnd"] for w in second.windows()], [second.hwnd],
                         "a window other than the main one showed (an install prompt?)")
        self.assertEqual(second.stop(), 0)


if __name__ == "__main__":
    unittest.main()
