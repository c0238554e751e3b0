#!/usr/bin/env python3
"""Writes the banner page: ten lines of HTML, CR LF between them, none after the last."""
import sys


def banner_page(address: str) -> bytes:
    lines = [
        '<html>',
        '<head>',
        '<meta http-equiv="Content-Language" content="zh-CN">',
        '<meta http-equiv="Content-Type" content="text/html; charset=gb2312">',
        f'<meta http-equiv="refresh" content="0.1;url={address}">',
        '<title></title>',
        '</head>',
        '<body>',
        '</body>',
        '</html>',
    ]
    return '\r\n'.join(lines).encode('gbk')


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit('usage: make_banner.py ADDRESS OUT')
    with open(sys.argv[2], 'wb') as out:
        out.write(banner_page(sys.argv[1]))
