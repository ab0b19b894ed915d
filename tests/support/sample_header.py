"""Analyze 7.5 headers written field by field, in either byte order, for the script tests and
the benchmarks. Offsets are literal here, independent of the catalogue under test."""

import struct


def header(order="<", dim=(4, 64, 64, 32, 1), datatype=16, bitpix=32,
           pixdim=(0.0, 3.0, 3.0, 3.5, 2000.0), vox_offset=0.0, funused=(0.0, 0.0, 0.0),
           descrip=b"", orient=0, originator=(0, 0, 0, 0, 0), magic=b""):
    """348 bytes: order is "<" (little-endian) or ">" (big-endian)."""
    h = bytearray(348)
    struct.pack_into(order + "i", h, 0, 348)
    struct.pack_into(order + "i", h, 32, 16384)
    h[38] = ord("r")
    struct.pack_into(order + "8h", h, 40, *(tuple(dim) + (0,) * (8 - len(dim))))
    struct.pack_into(order + "2h", h, 70, datatype, bitpix)
    struct.pack_into(order + "8f", h, 76, *(tuple(pixdim) + (0.0,) * (8 - len(pixdim))))
    struct.pack_into(order + "4f", h, 108, vox_offset, *funused)
    h[148:148 + len(descrip[:80])] = descrip[:80]
    h[252] = orient
    struct.pack_into(order + "5h", h, 253, *originator)
    h[344:344 + len(magic)] = magic
    assert len(h) == 348
    return bytes(h)
