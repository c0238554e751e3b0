#!/usr/bin/env python3
"""Skin compiler: turns a readable .skin text into the engine's binary ".SHE" skin file.

Usage: skinc.py SRC.skin OUT.she

The source is [section] headers and `key = value` lines; a line starting with `#` is a comment,
and `;` starts a comment anywhere. Colours are #rrggbb; a fill is one colour (flat) or two
(vertical gradient, top then bottom). Every key in SCHEMA is required, and unknown sections or
keys are errors, so a typo never yields a half-filled skin. The output is deterministic: records
in a fixed order, no timestamps.
"""
import struct
import sys
import zlib

MAGIC = b".SHE"
VERSION = 1
MAX_NAME = 63
MAX_RADIUS = 16

TAG_NAME, TAG_WINDOW_FILL, TAG_GROUP_FILL = 0x0001, 0x0002, 0x0003
TAG_BUTTON_FACE, TAG_COMBO_FACE, TAG_COLOUR = 0x0010, 0x0018, 0x0100

BUTTON_STATES = ["normal", "hot", "pressed", "disabled"]
FACE_KEYS = ["fill", "border", "text", "radius"]

# Colour records in the engine's order: (section, key).
COLOURS = [
    ("text", "static"),
    ("group", "frame"),
    ("group", "caption"),
    ("trackbar", "channel"),
    ("trackbar", "channel_border"),
    ("trackbar", "thumb"),
    ("trackbar", "thumb_hot"),
    ("trackbar", "thumb_border"),
    ("combo", "arrow"),
    ("combo", "list_back"),
    ("combo", "list_text"),
    ("tooltip", "back"),
    ("tooltip", "text"),
    ("edit", "back"),
    ("edit", "text"),
]

SCHEMA = {"skin": ["name"], "window": ["fill"], "group": ["fill"], "text": [], "trackbar": [],
          "tooltip": [], "edit": [], "combo": list(FACE_KEYS)}
for state in BUTTON_STATES:
    SCHEMA["button." + state] = list(FACE_KEYS)
for section, key in COLOURS:
    SCHEMA[section].append(key)


class SkinError(Exception):
    pass


def read_source(path):
    values, section, where = {}, None, {}
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if line.startswith("#"):
                continue
            line = line.split(";", 1)[0].strip()
            if not line:
                continue
            if line.startswith("["):
                if not line.endswith("]"):
                    raise SkinError(f"{path}:{number}: bad section header")
                section = line[1:-1].strip()
                if section not in SCHEMA:
                    raise SkinError(f"{path}:{number}: unknown section [{section}]")
                continue
            if "=" not in line or section is None:
                raise SkinError(f"{path}:{number}: expected key = value inside a section")
            key, value = (part.strip() for part in line.split("=", 1))
            if key not in SCHEMA[section]:
                raise SkinError(f"{path}:{number}: unknown key '{key}' in [{section}]")
            if (section, key) in values:
                raise SkinError(f"{path}:{number}: '{key}' given twice in [{section}]")
            values[(section, key)] = value
            where[(section, key)] = f"{path}:{number}"
    for section, keys in SCHEMA.items():
        for key in keys:
            if (section, key) not in values:
                raise SkinError(f"{path}: missing '{key}' in [{section}]")
    return values, where


def colour(text, where):
    if len(text) != 7 or text[0] != "#":
        raise SkinError(f"{where}: expected a colour #rrggbb, got '{text}'")
    try:
        return int(text[1:], 16)
    except ValueError:
        raise SkinError(f"{where}: expected a colour #rrggbb, got '{text}'") from None


def fill(text, where):
    parts = text.split()
    if len(parts) == 1:
        c = colour(parts[0], where)
        return struct.pack("<BII", 0, c, c)
    if len(parts) == 2:
        return struct.pack("<BII", 1, colour(parts[0], where), colour(parts[1], where))
    raise SkinError(f"{where}: a fill is one colour or two (top bottom)")


def face(values, where, section):
    radius_text = values[(section, "radius")]
    if not radius_text.isdigit() or int(radius_text) > MAX_RADIUS:
        raise SkinError(f"{where[(section, 'radius')]}: radius must be 0..{MAX_RADIUS}")
    return (fill(values[(section, "fill")], where[(section, "fill")])
            + struct.pack("<II", colour(values[(section, "border")], where[(section, "border")]),
                          colour(values[(section, "text")], where[(section, "text")]))
            + struct.pack("<B", int(radius_text)))


def compile_skin(path):
    values, where = read_source(path)
    name = values[("skin", "name")].encode("utf-8")
    if not 1 <= len(name) <= MAX_NAME:
        raise SkinError(f"{where[('skin', 'name')]}: name must be 1..{MAX_NAME} bytes")
    records = [(TAG_NAME, name),
               (TAG_WINDOW_FILL, fill(values[("window", "fill")], where[("window", "fill")])),
               (TAG_GROUP_FILL, fill(values[("group", "fill")], where[("group", "fill")]))]
    for i, state in enumerate(BUTTON_STATES):
        records.append((TAG_BUTTON_FACE + i, face(values, where, "button." + state)))
    records.append((TAG_COMBO_FACE, face(values, where, "combo")))
    for i, key in enumerate(COLOURS):
        records.append((TAG_COLOUR + i, struct.pack("<I", colour(values[key], where[key]))))
    body = b"".join(struct.pack("<HH", tag, len(payload)) + payload for tag, payload in records)
    header = MAGIC + struct.pack("<HHII", VERSION, len(records), len(body), zlib.crc32(body) & 0xFFFFFFFF)
    return header + body


def main(argv):
    if len(argv) != 3:
        print("usage: skinc.py SRC.skin OUT.she", file=sys.stderr)
        return 2
    try:
        data = compile_skin(argv[1])
    except (SkinError, OSError, UnicodeDecodeError) as e:
        print(f"skinc: {e}", file=sys.stderr)
        return 1
    with open(argv[2], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
