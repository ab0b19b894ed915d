"""Makes docs/viewer.png: the viewer on a private X server with a study's T1-weighted header
dragged onto it. The header lies where a study keeps it, under /srv, on a scratch file system
that only this script sees: the script runs itself again in a mount namespace of its own
(unshare; as root, or as a user where user namespaces are allowed).
Usage (after a build): python3 scripts/screenshot.py [build]"""

import os
import struct
import subprocess
import sys

from xsession import TITLE, XSession

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
import sample_header  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STUDY_ROOT = "/srv"
HEADER = STUDY_ROOT + "/data/study01/sub-03/anat/sub-03_T1w.hdr"
IN_NAMESPACE = "--in-private-mounts"


def t1w_header(path):
    """A 176x240x256 int16 volume with 1 mm voxels, as an anatomical scan is written."""
    h = bytearray(sample_header.header(
        "<", dim=(4, 176, 240, 256, 1), datatype=4, bitpix=16,
        pixdim=(1.0, 1.0, 1.0, 1.0, 2300.0), funused=(1.0, 0.0, 0.0),
        descrip=b"T1w MPRAGE 1 mm iso", originator=(88, 120, 128, 0, 0)))
    h[14:20] = b"sub-03"
    h[56:58] = b"mm"
    struct.pack_into("<2i", h, 140, 4095, 0)
    h[283:289] = b"sub-03"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(h)


def private_study_root(arguments):
    """Runs this script again in a mount namespace of its own; there, mounts a scratch file
    system on STUDY_ROOT and returns the remaining arguments."""
    if arguments[:1] == [IN_NAMESPACE]:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=755", "study", STUDY_ROOT],
                       check=True)
        return arguments[1:]
    unshare = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        unshare.append("--map-root-user")
    os.execvp(unshare[0], unshare + [sys.executable, os.path.abspath(__file__), IN_NAMESPACE,
                                     *arguments])


def main(build):
    viewer = os.path.join(build, "app", "NimboAnalyzeHeader")
    drag_source = os.path.join(build, "tests", "drag_source")
    out = os.path.join(ROOT, "docs", "viewer.png")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    t1w_header(HEADER)
    with XSession() as x:
        x.start(viewer)
        window = x.wait_for_window(TITLE)
        x.drag_files(drag_source, [HEADER], window, 200, 300)
        x.run("xdotool", "mousemove", "0", "0")
        x.screenshot(out, window)
    print(out)


if __name__ == "__main__":
    arguments = private_study_root(sys.argv[1:])
    main(arguments[0] if arguments else os.path.join(ROOT, "build"))
