"""GDI objects and windows of a running Marabel after start, after 200 openings of the hotkey dialog
(OK and Cancel in turn) and after 100 skin changes, each beside the figure right after the start.
Run inside the environment of tests/env.sh:  python3 bench/shell_objects.py --build BUILD/x86_64
Prints, never asserts."""
import argparse
import os
import time

BM_CLICK = 0x00F5


def counts(m):
    """(GetGuiResources GDI, USER) and (GDI table entries in use, windows) of the process."""
    gui = m.d("gui-resources", m.pid)
    own = m.d("gdi-objects", m.pid)
    return gui["gdi"], gui["user"], own["gdi"], own["windows"]


def settle(m):
    m.call("send", "main", 0, 0, 0)  # WM_NULL through the GUI thread: every posted message before it ran
    time.sleep(0.3)


def dialog_round(m, n, dialog_class):
    m.right_click("按钮_音效1")
    dialog = m.wait_window(cls=dialog_class)
    m.press(dialog["hwnd"], "取消" if n % 2 else "确定")
    m.wait_gone("class=" + dialog_class)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--dialogs", type=int, default=200)
    ap.add_argument("--skins", type=int, default=100)
    args = ap.parse_args()
    os.environ["MARABEL_E2E_BUILD"] = os.path.abspath(args.build)
    from support import marabel

    m = marabel.Marabel()
    try:
        m.start()
        time.sleep(2)  # the banner and the status pictures settle
        settle(m)
        rows = [("after start", counts(m))]
        for n in range(args.dialogs):
            dialog_round(m, n, marabel.HOTKEY_DIALOG_CLASS)
        settle(m)
        rows.append(("after %d hotkey dialogs" % args.dialogs, counts(m)))
        next_skin = m.named("按钮2")["hwnd"]
        for _ in range(args.skins):
            m.call("send", "0x%x" % next_skin, BM_CLICK, 0, 0)
        settle(m)
        rows.append(("after %d skin changes" % args.skins, counts(m)))
        m.stop()
    finally:
        m.kill()
    start = rows[0][1]
    print("%-28s %12s %12s %14s %9s" % ("", "GDI (GetGui)", "USER (GetGui)", "GDI (table)", "windows"))
    for label, c in rows:
        print("%-28s %12d %12d %14d %9d" % ((label,) + c))
    print("change from the start: GDI (table) %+d, windows %+d" % (rows[-1][1][2] - start[2], rows[-1][1][3] - start[3]))


if __name__ == "__main__":
    main()
