"""Driving the real viewer on a private X server (Xvfb), as a person would: start it, drag a
file onto it from a drag source, click its buttons, read the clipboard, take a screenshot."""

import os
import subprocess
import time

TITLE = "Nimbo Analyze Header"


class XSession:
    def __init__(self, width=800, height=700):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as display:
            number = display.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=f":{number}", QT_QPA_PLATFORM="xcb")
        self.env.pop("WAYLAND_DISPLAY", None)
        self.processes = [self.xvfb]

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
        for process in self.processes:
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def run(self, *args, **kwargs):
        return subprocess.run(list(args), env=self.env, check=True, capture_output=True,
                              timeout=30, **kwargs)

    def start(self, *command):
        process = subprocess.Popen(list(command), env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.processes.append(process)
        return process

    def wait_for_window(self, title, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                                   env=self.env, capture_output=True, text=True)
            if found.stdout.split():
                return found.stdout.split()[0]
            time.sleep(0.05)
        raise RuntimeError(f"no window titled {title!r} appeared")

    def geometry(self, window):
        out = self.run("xdotool", "getwindowgeometry", "--shell", window).stdout.decode()
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def click(self, window, x, y):
        self.run("xdotool", "mousemove", "--window", window, str(x), str(y))
        time.sleep(0.1)
        self.run("xdotool", "click", "1")
        time.sleep(0.3)

    def clipboard(self):
        return self.run("xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING").stdout

    def screenshot(self, path, window="root"):
        self.run("import", "-window", window, path)

    def drag_files(self, drag_source, files, onto_window, x, y, actions="copy"):
        """Presses the mouse on a drag source holding `files`, moves onto the window and lets go."""
        source = self.start(drag_source, "--actions", actions, *files)
        source_window = self.wait_for_window("Nimbo Drag Source")
        sx, sy, _, _ = self.geometry(source_window)
        wx, wy, _, _ = self.geometry(onto_window)
        self.run("xdotool", "mousemove", str(sx + 30), str(sy + 30), "mousedown", "1")
        time.sleep(0.3)
        steps = 6
        for i in range(1, steps + 1):
            px = sx + 30 + (wx + x - sx - 30) * i // steps
            py = sy + 30 + (wy + y - sy - 30) * i // steps
            self.run("xdotool", "mousemove", str(px), str(py))
            time.sleep(0.15)
        self.run("xdotool", "mouseup", "1")
        time.sleep(0.8)
        source.terminate()
        source.wait(timeout=5)
