"""The real viewer binary on a real X server: the window maps with its title and icon, a
screenshot is not blank, Copy to Clipboard puts the start-up text on the X clipboard, and a
header dragged from a drag source is loaded and copied, also when its name is not UTF-8.
Usage: x11_viewer_test.py VIEWER DRAG_SOURCE NIMBO_HDR"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from checks import Checks  # noqa: E402
import sample_header  # noqa: E402
from xsession import TITLE, XSession  # noqa: E402

COPY_BUTTON = (248 + 48, 4 + 8)
GRID_POINT = (200, 300)
check = Checks()


def write_header(path):
    with open(path, "wb") as file:
        file.write(sample_header.header(">"))


def main(viewer, drag_source, nimbo_hdr):
    with XSession() as x, tempfile.TemporaryDirectory() as scratch:
        x.start(viewer)
        window = x.wait_for_window(TITLE)
        check("window maps with its title", bool(window))
        icon = x.run("xprop", "-id", window, "-notype", "_NET_WM_ICON").stdout.decode()
        sizes = {int(side) for side in re.findall(r"Icon \((\d+) x \1\)", icon)}
        check("window has its icon, small and large", {16, 32, 64} <= sizes, sorted(sizes))

        shot = os.path.join(scratch, "viewer.png")
        x.screenshot(shot, window)
        colours = int(x.run("identify", "-format", "%k", shot).stdout or b"0")
        check("screenshot is not blank", colours > 16, f"{colours} colours")

        x.click(window, *COPY_BUTTON)
        text = x.clipboard().decode("utf-8")
        check("copy at start-up begins with the empty memo line and row 1",
              text.startswith("\r\n\r\n1\tkey.sizeof_hdr\t0\tint32\t\tShould be 348\r\n"),
              repr(text[:80]))
        check("copy at start-up ends with row 61",
              text.endswith("\r\n61\thist.smin\t344\tint32\t\t---\r\n"), repr(text[-60:]))
        check("copy at start-up has 63 line ends", text.count("\r\n") == 63, text.count("\r\n"))

        header = os.path.join(scratch, "brain.hdr")
        write_header(header)
        x.drag_files(drag_source, [header, viewer], window, *GRID_POINT)
        x.click(window, *COPY_BUTTON)
        copied = x.clipboard()
        lines = copied.decode("utf-8").split("\r\n")
        printed = subprocess.run([nimbo_hdr, "--crlf", header], capture_output=True).stdout
        check("the command line prints exactly what the viewer copied", printed == copied,
              (printed[:120], copied[:120]))
        check("a dragged header shows its summary", lines[4:8] ==
              [scratch + "/", "brain.hdr", "Load Status: OK", "Memory  Layout: BigEndian"],
              lines[:8])
        check("its values are copied", "19\tdim.datatype\t70\tint16\t16 = Float-32\tVoxel data type"
              in lines, lines[26:29])

        before = x.clipboard()
        x.drag_files(drag_source, [viewer], window, *GRID_POINT, actions="move")
        x.click(window, *COPY_BUTTON)
        check("a move-only drag is refused", x.clipboard() == before)

        # Latin-1 "é" is the byte E9, which no UTF-8 text holds; the name shows it as U+FFFD.
        latin1 = os.fsencode(scratch) + b"/caf\xe9.hdr"
        write_header(latin1)
        x.drag_files(drag_source, [latin1], window, *GRID_POINT)
        x.click(window, *COPY_BUTTON)
        copied = x.clipboard()
        lines = copied.decode("utf-8").split("\r\n")
        printed = subprocess.run([nimbo_hdr, "--crlf", latin1], capture_output=True).stdout
        check("the command line prints what the viewer copied for that name too",
              printed == copied, (printed[:200], copied[:200]))
        check("a header whose name is not UTF-8 is loaded", lines[4:8] ==
              [scratch + "/", "caf\ufffd.hdr", "Load Status: OK", "Memory  Layout: BigEndian"],
              lines[:8])
        check("the viewer is still running", x.processes[1].poll() is None)

    return check.summary()


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
