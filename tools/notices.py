#!/usr/bin/env python3
"""Checks that THIRD-PARTY-NOTICES has a notice for every library a shipped binary is linked from.

The build runs it on each binary's linker map (-Wl,-Map): every object file the linker loaded and
every archive it took a member from is either our own (under the source or the build folder) or named on the
"Linked as:" line of a section that lists the binary on its "Shipped in:" line. Anything else fails
the build with a message naming the file. "import-libraries" stands for the import libraries of
Windows system DLLs (their members are only stubs that name a DLL's function).

Usage: notices.py --map FILE.map --notices THIRD-PARTY-NOTICES --own SOURCE_DIR --own BUILD_DIR --binary NAME
"""
import argparse
import os
import re
import sys


def parse_notices(text):
    """The sections as (title, shipped-in names, linked-as names)."""
    sections = []
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if not line.startswith("Shipped in:"):
            continue
        title = lines[i - 1].strip() if i > 0 else ""
        linked = lines[i + 1] if i + 1 < len(lines) else ""
        if not linked.startswith("Linked as:"):
            raise ValueError(f"the section '{title}' has no 'Linked as:' line after 'Shipped in:'")
        shipped = set(re.findall(r"[\w+.-]+\.(?:exe|dll)", line))
        sections.append((title, shipped, linked[len("Linked as:"):].split()))
    return sections


# An import library's members: its head (h), its tail (t) and one stub per function (s and a number).
IMPORT_MEMBER = re.compile(r"^(lib\w+?(s\d+|h|t)|d\d+)\.o$")


def linked_inputs(map_text):
    """(path, member or None) of every object loaded and every archive member included."""
    inputs = set()
    in_members = False
    for line in map_text.splitlines():
        if line.startswith("Archive member included"):
            in_members = True
            continue
        if in_members and line and not line[0].isspace():
            m = re.match(r"^(.+\.a)\((.+)\)$", line.strip())
            if m:
                inputs.add((m.group(1), m.group(2)))
                continue
            in_members = False  # the next part of the map begins
        m = re.match(r"^LOAD (.+)$", line)
        if m and not m.group(1).endswith(".a"):
            inputs.add((m.group(1), None))
    return inputs


def is_import_library(path, member):
    """Members of the import libraries in the toolchain's lib folder: a DLL's name and its stubs."""
    folder = os.path.basename(os.path.dirname(path))
    return member is not None and folder == "lib" and "-w64-mingw32" in path and bool(IMPORT_MEMBER.match(member))


def unnoticed(inputs, sections, own_roots, binary):
    """The linked files no section covers for `binary`, with the reason."""
    own_roots = [os.path.realpath(root) for root in own_roots]
    problems = {}
    for path, member in sorted(inputs, key=lambda x: (x[0], x[1] or "")):
        if not os.path.isabs(path) or any(os.path.realpath(path).startswith(root + os.sep) for root in own_roots):
            continue  # our own code: built in the build folder (relative paths) from our sources
        name = os.path.basename(path)
        found = None
        for title, shipped, linked in sections:
            if name in linked or ("import-libraries" in linked and is_import_library(path, member)):
                found = (title, shipped)
                break
        if found is None:
            problems[path] = "no section of THIRD-PARTY-NOTICES names it on its 'Linked as:' line"
        elif binary not in found[1]:
            problems[path] = f"its section '{found[0]}' does not list {binary} on its 'Shipped in:' line"
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--map", required=True)
    parser.add_argument("--notices", required=True)
    parser.add_argument("--own", action="append", required=True,
                        help="a folder of our own (the source and the build folder); may be given again")
    parser.add_argument("--binary", required=True)
    args = parser.parse_args()
    with open(args.notices, encoding="utf-8") as f:
        sections = parse_notices(f.read())
    with open(args.map, encoding="utf-8", errors="replace") as f:
        inputs = linked_inputs(f.read())
    if not inputs:
        print(f"notices: the linker map {args.map} names no input; it cannot be checked", file=sys.stderr)
        return 1
    problems = unnoticed(inputs, sections, args.own, args.binary)
    for path, why in problems.items():
        print(f"notices: {args.binary} is linked from {path}, but {why}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
