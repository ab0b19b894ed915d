"""Makes docs/viewer.png: the viewer on a private X server with a sample header dragged onto it.
Usage (after a build): python3 scripts/screenshot.py [build]"""

import os
import struct
import sys
import tempfile

from xsession import TITLE, XSession

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def sample_header(path):
    """A 64x64x32 float volume with 3 mm voxels, as many scanners write it."""
    h = bytearray(348)
    struct.pack_into("<i", h, 0, 348)
    struct.pack_into("<i", h, 32, 16384)
    h[38] = ord("r")
    struct.pack_into("<8h", h, 40, 4, 64, 64, 32, 1, 0, 0, 0)
    h[56:58] = b"mm"
    struct.pack_into("<3h", h, 70, 16, 32, 0)
    struct.pack_into("<8f", h, 76, 0.0, 3.0, 3.0, 3.0, 2000.0, 0.0, 0.0, 0.0)
    struct.pack_into("<f", h, 112, 1.0)
    struct.pack_into("<2i", h, 140, 2047, 0)
    description = b"Sample EPI volume"
    h[148:148 + len(description)] = description
    struct.pack_into("<5h", h, 253, 32, 38, 18, 0, 0)
    with open(path, "wb") as file:
        file.write(h)


def main(build):
    viewer = os.path.join(build, "app", "NimboAnalyzeHeader")
    drag_source = os.path.join(build, "tests", "drag_source")
    out = os.path.join(ROOT, "docs", "viewer.png")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with XSession() as x, tempfile.TemporaryDirectory() as scratch:
        header = os.path.join(scratch, "sample_epi.hdr")
        sample_header(header)
        x.start(viewer)
        window = x.wait_for_window(TITLE)
        x.drag_files(drag_source, [header], window, 200, 300)
        x.run("xdotool", "mousemove", "0", "0")
        x.screenshot(out, window)
    print(out)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
