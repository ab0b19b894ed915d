"""The PNG pictures that the study page embeds, decoded for the tests that judge them."""

import struct
import zlib

import numpy as np


def decode_png(data):
    """8-bit or 4-bit grey or 8-bit RGB, not interlaced: what the page writes. A 4-bit grey
    picture's levels come back as a viewer shows them, each times 17 (0 to 255)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunk = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
        at += 12 + length
    assert (depth == 8 and colour in (0, 2) or depth == 4 and colour == 0) and interlace == 0
    channels = 3 if colour == 2 else 1
    raw = zlib.decompress(idat)
    # A filter works on bytes: a byte's left neighbour is one pixel left at 8 bits, one byte
    # left (two pixels) at 4.
    stride = width * channels if depth == 8 else (width + 1) // 2
    rows, previous = [], bytearray(stride)
    for r in range(height):
        kind, line = raw[r * (stride + 1)], bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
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
        previous = line
    pixels = np.frombuffer(b"".join(rows), np.uint8)
    if depth == 4:
        packed = pixels.reshape(height, stride)
        pixels = (np.stack([packed >> 4, packed & 15], axis=-1).reshape(height, 2 * stride)
                  [:, :width] * 17).astype(np.uint8).reshape(-1)
    return pixels.reshape(height, width, channels) if channels == 3 else pixels.reshape(height, width)
