"""Running a program on a pseudo-terminal, as a person at a terminal sees its output."""

import os
import pty


def on_terminal(tool, *args):
    """What the terminal shows: standard output and standard error both go to it."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(tool, [tool, *args])
    out = b""
    while True:
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        if not data:
            break
        out += data
    os.waitpid(pid, 0)
    return out
