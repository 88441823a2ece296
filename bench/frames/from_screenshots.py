#!/usr/bin/env python3
"""Real frames for the encoder benchmark, cut from the module's screenshots.

    bench/frames/from_screenshots.py NAME FILE.png [NAME FILE.png ...]

Each PNG is a screenshot the module saved (a game test keeps them in its
work folder): the picture inside its frame, the overlay lines below. The
picture, as the capture had it, goes to bench/frames/NAME_WxH.rgb.gz: raw
RGB rows, the top row first, gzip-compressed. Its size comes from the
overlay's "Image WxH S=s" line in the file's text chunk (or, where
the capture's line says why it read the game's frame, the request's size
sampled down to the picture's height on the canvas); it sits 10 rows
from the top, centred between the side margins.
"""
import gzip
import os
import re
import struct
import sys
import zlib


def decode(path):
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n', path
    at, idat, text = 8, b'', ''
    while at < len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b'IHDR':
            width, height, depth, colour = struct.unpack('>IIBB', body[:10])
            assert depth == 8 and colour == 2, 'RGB, 8 bits'
        elif kind == b'IDAT':
            idat += body
        elif kind == b'tEXt':
            text = body.split(b'\0', 1)[1].decode('latin-1')
        at += 12 + length
    raw = zlib.decompress(idat)
    row = 3 * width
    rows, above = [], bytearray(row)
    for y in range(height):
        kind, line = raw[y * (row + 1)], bytearray(raw[y * (row + 1) + 1:(y + 1) * (row + 1)])
        for i in range(row):
            a = line[i - 3] if i >= 3 else 0
            b = above[i]
            c = above[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        above = line
    return width, height, rows, text


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    for name, path in zip(argv[0::2], argv[1::2]):
        width, height, rows, text = decode(path)
        found = re.search(r'Image (\d+)x(\d+) S=(\d+)', text)
        if found:
            w, h, s = (int(v) for v in found.groups())
        else:  # a failure line in its place: the size asked for, sampled to the canvas's picture height
            found = re.search(r'Request W=(\d+) H=(\d+)', text)
            assert found, 'no "Image WxH S=s" or "Request W=w H=h" line in ' + path
            w, h = (int(v) for v in found.groups())
            tall = height - 10 - 10 - 86  # the margins and the text area
            assert tall > 0 and h % tall == 0, 'the picture is not the request sampled: ' + path
            s = h // tall
        w, h = w // s, h // s
        left = (width - w) // 2
        picture = b''.join(r[3 * left:3 * (left + w)] for r in rows[10:10 + h])
        out = os.path.join(here, '%s_%dx%d.rgb.gz' % (name, w, h))
        with gzip.open(out, 'wb', compresslevel=9) as f:
            f.write(picture)
        print(out, os.path.getsize(out), 'bytes')


if __name__ == '__main__':
    main(sys.argv[1:])
