"""The program's own tables, read from the data files its C++ includes, so that the tools, tests and
benchmarks never keep copies: the built-in clips and effect captions (board/effects.inc), the main
window and its controls (app/layout.inc) and the window classes of the program's own windows
(common/window_classes.inc).

A data file is a list of rows `MACRO(arg, arg, ...)`, one a line, and `//` comments. An argument is a
string literal, an integer, or a name; `EFFECT(n)` (in the layout) stands for effect n's caption.
"""
import collections
import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EFFECTS_FILE = os.path.join(ROOT, 'board', 'effects.inc')
LAYOUT_FILE = os.path.join(ROOT, 'app', 'layout.inc')
CLASSES_FILE = os.path.join(ROOT, 'common', 'window_classes.inc')

_ROW = re.compile(r'\s*(MARABEL_\w+)\((.*?)\)\s*(//.*)?$')
_ARG = re.compile(r'\s*(?:"((?:[^"\\]|\\.)*)"|(-?\d+)|(\w+)\((-?\d+)\)|(\w+))\s*(,|$)')


def _parse_args(text, where):
    args, pos = [], 0
    while pos < len(text):
        m = _ARG.match(text, pos)
        if not m or m.end() == pos:
            raise ValueError('%s: cannot read the arguments %r' % (where, text))
        string, number, call, call_arg, name = m.group(1, 2, 3, 4, 5)
        if string is not None:
            args.append(re.sub(r'\\(.)', r'\1', string))
        elif number is not None:
            args.append(int(number))
        elif call is not None:
            args.append((call, int(call_arg)))
        else:
            args.append({'true': True, 'false': False}.get(name, name))
        pos = m.end()
    return args


def rows(path, macro):
    """The argument lists of the rows of `macro` in the data file `path`, in file order."""
    out = []
    with open(path, encoding='utf-8') as f:
        for lineno, line in enumerate(f, 1):
            stripped = line.strip()
            if not stripped or stripped.startswith('//'):
                continue
            m = _ROW.match(line)
            if not m:
                raise ValueError('%s:%d: not a row: %r' % (path, lineno, stripped))
            if m.group(1) == macro:
                out.append(_parse_args(m.group(2), '%s:%d' % (path, lineno)))
    return out


def clips():
    """The built-in clips in the archive's order: (button number or 0, name, extension)."""
    return [tuple(r) for r in rows(EFFECTS_FILE, 'MARABEL_CLIP')]


def clip_files():
    """The clips' file names in the archive's order."""
    return [name + extension for _, name, extension in clips()]


def effect_captions():
    """Button number -> caption of the 24 effect buttons."""
    return {number: name for number, name, _ in clips() if number}


Control = collections.namedtuple('Control',
                                 'name kind parent x y width height caption font visible role client_x client_y')


def main_window():
    """(outer width, outer height) of the main window."""
    (row,) = rows(LAYOUT_FILE, 'MARABEL_WINDOW')
    return tuple(row)


def controls():
    """The main window's controls in creation order. x, y are taken from the group box named as parent
    (or the window); client_x, client_y from the window's client area. Effect captions are resolved."""
    captions = effect_captions()
    out = []
    corner = {}
    for name, kind, parent, x, y, width, height, caption, font, visible, role in rows(LAYOUT_FILE, 'MARABEL_CONTROL'):
        if isinstance(caption, tuple):
            caption = captions[caption[1]]
        if parent and parent not in corner:
            raise ValueError('%s: %s sits in %s, which does not come before it' % (LAYOUT_FILE, name, parent))
        ox, oy = corner.get(parent, (0, 0))
        control = Control(name, kind, parent, x, y, width, height, caption, font, visible, role, ox + x, oy + y)
        corner[name] = (control.client_x, control.client_y)
        out.append(control)
    return out


def window_classes():
    """Key ("MainWindow", "InputBox", ...) -> class name of the program's own top-level windows."""
    return {key: name for key, name in rows(CLASSES_FILE, 'MARABEL_WINDOW_CLASS')}
