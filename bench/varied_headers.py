"""Writes COUNT varied Analyze headers into FOLDER, as real collections are: both byte orders,
every datatype, singles from subnormal to the largest with NaN and the infinities, char fields of
every length. The same seed gives the same files. Usage: varied_headers.py FOLDER COUNT"""
import os, random, struct, sys
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
import sample_header
folder, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(348)
datatypes = [0, 1, 2, 4, 8, 16, 32, 64, 128, 255, 3]
singles = [0.0, -0.0, 1.5, -2.25, 0.1, 3.0, 1e-30, 1e-42, -7.5e-39, 123456.789, 1e18, -4.2e25,
           1e36, 3.4e38, -3.4e38, float("inf"), float("-inf"), float("nan")]
chars = bytes(range(32, 127)) + bytes(range(160, 256))
def text(limit):
    return bytes(rng.choice(chars) for _ in range(rng.randint(0, limit)))
for i in range(count):
    order = "<" if i % 2 == 0 else ">"
    h = bytearray(sample_header.header(
        order, dim=(4, rng.randint(1, 512), rng.randint(1, 512), rng.randint(1, 300), rng.randint(1, 900)),
        datatype=rng.choice(datatypes), bitpix=rng.choice([1, 8, 16, 24, 32, 64]),
        pixdim=[rng.choice(singles) for _ in range(8)], vox_offset=rng.choice(singles),
        funused=[rng.choice(singles) for _ in range(3)], descrip=text(80), orient=rng.randint(0, 255),
        originator=[rng.randint(-32768, 32767) for _ in range(5)]))
    # Every char field gets a text of its own length, up to all of it.
    for offset, size in ((4, 10), (14, 18), (56, 4), (60, 8), (228, 24), (263, 10), (273, 10),
                         (283, 10), (293, 10), (303, 10), (313, 3)):
        t = text(size)
        h[offset:offset + size] = t + bytes(size - len(t))
    struct.pack_into(order + "2f", h, 124, rng.choice(singles), rng.choice(singles))
    with open(os.path.join(folder, f"h{i:05d}.hdr"), "wb") as f:
        f.write(h)
