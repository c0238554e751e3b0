#!/usr/bin/env python3
"""Writes the clip archive: a plain ZIP of 27 entries in a fixed order, GBK names without the UTF-8
flag, the folder entry stored with attribute 0x10, every file deflated with attribute 0x20, no data
descriptors, no encryption, no comment. The last entry is the audio library of the same build."""
import argparse
import os
import struct
import sys
import zlib

import tables  # beside this script: the program's clip table

CLIP_ORDER = tables.clip_files()
# A fixed time stamp keeps the archive identical from build to build: 2026-01-01 12:00:00.
DOS_TIME = (12 << 11) | (0 << 5) | 0
DOS_DATE = ((2026 - 1980) << 9) | (1 << 5) | 1
FOLDER_ATTRIBUTE = 0x10
FILE_ATTRIBUTE = 0x20


def deflate(data: bytes) -> bytes:
    packer = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    return packer.compress(data) + packer.flush()


def build_archive(entries):
    """entries: list of (name_bytes, data or None for a folder). Returns the archive bytes."""
    body = bytearray()
    central = bytearray()
    for name, data in entries:
        offset = len(body)
        if data is None:
            method, crc, packed, size, attribute = 0, 0, b'', 0, FOLDER_ATTRIBUTE
        else:
            method, crc, packed, size, attribute = 8, zlib.crc32(data), deflate(data), len(data), FILE_ATTRIBUTE
        body += struct.pack('<IHHHHHIIIHH', 0x04034B50, 20, 0, method, DOS_TIME, DOS_DATE,
                            crc, len(packed), size, len(name), 0) + name + packed
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 20, 20, 0, method, DOS_TIME, DOS_DATE,
                               crc, len(packed), size, len(name), 0, 0, 0, 0, attribute, offset) + name
    end = struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(body), 0)
    return bytes(body + central + end)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--clips', required=True, help='folder of the 25 clips')
    parser.add_argument('--library', required=True, help='the bass.dll of this build')
    parser.add_argument('--out', required=True)
    args = parser.parse_args()
    entries = [(b'music/', None)]
    for clip in CLIP_ORDER:
        path = os.path.join(args.clips, clip)
        if not os.path.isfile(path):
            sys.exit(f'make_archive: missing clip {path}')
        with open(path, 'rb') as f:
            entries.append((('music/' + clip).encode('gbk'), f.read()))
    with open(args.library, 'rb') as f:
        entries.append((b'bass.dll', f.read()))
    data = build_archive(entries)
    with open(args.out + '.part', 'wb') as f:
        f.write(data)
    os.replace(args.out + '.part', args.out)


if __name__ == '__main__':
    main()
