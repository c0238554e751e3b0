#!/usr/bin/env python3
"""Contact sheet of the 33 skins: starts Marabel under Wine once per skin (the skin number written to
the settings file), takes a screenshot of the main window and tiles the shots, each labelled with
its number and name, into one PNG.

    WORK=/tmp/sheet DISP=95 source tests/env.sh; env_up
    python3 tools/skin_sheet.py --build BUILD/x86_64 [--out docs/skins.png] [--scale 50] [--skins 1,28]
        [--shots FOLDER]
    env_down

Needs the test environment of tests/env.sh, ImageMagick (`import`, `montage`) and the WenQuanYi
Micro Hei font (fonts-wqy-microhei).
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
THEMES = os.path.join(ROOT, "skins", "themes")
FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"


def skin_names():
    """{number: name} from the file names NN-name.skin."""
    names = {}
    for path in glob.glob(os.path.join(THEMES, "*.skin")):
        m = re.match(r"(\d+)-(.+)\.skin$", os.path.basename(path))
        if m:
            names[int(m.group(1))] = m.group(2)
    return names


def shoot(marabel, number, out, settle, scale, keep=None):
    m = marabel.Marabel(settings={"pifu": {"pifu": str(number)}}, name="sheet%d" % number)
    try:
        m.start()
        m.call("cursor", "5,5")  # no button under the cursor
        left, top, right, bottom = m.window()["rect"]
        geometry = "%dx%d+%d+%d" % (right - left, bottom - top, left, top)
        # The first start unpacks the payload while the window paints: wait for two equal pictures.
        previous, end = None, time.monotonic() + 20
        while True:
            time.sleep(settle)
            subprocess.run(["import", "-window", "root", "-crop", geometry, "+repage", out], check=True, timeout=60)
            picture = subprocess.run(["convert", out, "rgb:-"], check=True, capture_output=True, timeout=60).stdout
            if picture == previous:
                break
            if time.monotonic() > end:
                raise SystemExit("skin %d: the window does not settle" % number)
            previous = picture
        if keep:
            os.makedirs(keep, exist_ok=True)
            shutil.copyfile(out, os.path.join(keep, os.path.basename(out)))
        subprocess.run(["convert", out, "-resize", "%d%%" % scale, out], check=True, timeout=60)
        if m.stop() != 0:
            raise SystemExit("skin %d: the program did not end cleanly" % number)
    finally:
        m.kill()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="build folder (holds app/Marabel.exe and tests/driver/)")
    ap.add_argument("--out", default=os.path.join(ROOT, "docs", "skins.png"))
    ap.add_argument("--scale", type=int, default=50, help="size of each window in per cent")
    ap.add_argument("--skins", help="comma list of skin numbers (default: all)")
    ap.add_argument("--columns", type=int, default=6)
    ap.add_argument("--shots", help="folder to keep the full-size screenshots in (NN.png)")
    ap.add_argument("--settle", type=float, default=0.7, help="seconds between two pictures that must be equal")
    args = ap.parse_args()
    if not os.path.isfile(FONT):
        raise SystemExit("missing %s (install fonts-wqy-microhei)" % FONT)

    os.environ["MARABEL_E2E_BUILD"] = os.path.abspath(args.build)
    from support import marabel

    names = skin_names()
    numbers = [int(n) for n in args.skins.split(",")] if args.skins else sorted(names)
    with tempfile.TemporaryDirectory(prefix="skin-sheet-") as tmp:
        tiles = []
        try:
            for n in numbers:
                shot = os.path.join(tmp, "%02d.png" % n)
                shoot(marabel, n, shot, args.settle, args.scale, args.shots)
                tiles += ["-label", "%d %s" % (n, names[n]), shot]
                print("skin %2d %s" % (n, names[n]), flush=True)
        finally:
            marabel.close_driver()
        os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
        subprocess.run(["montage", "-font", FONT, "-pointsize", "14", "-background", "#ffffff", "-tile", "%dx" % args.columns,
                        "-geometry", "+6+6"] + tiles + ["-depth", "8", "-strip", "-define", "png:compression-level=9", args.out],
                       check=True, timeout=300)
    print("saved %s" % args.out)


if __name__ == "__main__":
    main()
