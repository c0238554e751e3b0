#!/usr/bin/env python3
"""Starts Marabel on a fresh profile and saves a PNG of its main window.

    python3 tests/e2e/screenshot.py --build BUILD/x86_64 OUT.png [--settings FILE.ini] [--wait SECONDS] [--dpi N]

--dpi starts it at that scale (the prefix's LogPixels, put back afterwards).

Needs the test environment up (tests/env.sh, env_up) and ImageMagick's `import`.
"""
import argparse
import os
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True)
    ap.add_argument("out")
    ap.add_argument("--settings", help="settings file to start with (default: none)")
    ap.add_argument("--wait", type=float, default=1.5, help="seconds to let the window settle")
    ap.add_argument("--dpi", type=int, help="the scale to start at (96 is 100 %%)")
    args = ap.parse_args()
    os.environ["MARABEL_E2E_BUILD"] = os.path.abspath(args.build)
    from support import marabel

    settings = None
    if args.settings:
        with open(args.settings, "rb") as f:
            settings = f.read()
    desktop = r"HKCU\Control Panel\Desktop"
    before = marabel.registry_value(desktop, "LogPixels") if args.dpi else None
    if args.dpi:
        marabel.set_registry_value(desktop, "LogPixels", args.dpi, "REG_DWORD")
    m = marabel.Marabel(settings=settings, name="screenshot")
    try:
        m.start()
        m.focus()
        time.sleep(args.wait)
        left, top, right, bottom = m.window()["rect"]
        geometry = "%dx%d+%d+%d" % (right - left, bottom - top, left, top)
        subprocess.run(["import", "-window", "root", "-crop", geometry, "+repage", args.out], check=True, timeout=60)
        print("saved %s (%s)" % (args.out, geometry))
        m.stop()
    finally:
        m.kill()
        if args.dpi and before is None:
            marabel.delete_registry_value(desktop, "LogPixels")
        elif args.dpi:
            marabel.set_registry_value(desktop, "LogPixels", int(before, 0), "REG_DWORD")
        marabel.close_driver()


if __name__ == "__main__":
    main()
