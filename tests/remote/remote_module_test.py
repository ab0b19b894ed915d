#!/usr/bin/env python3
"""nimbo-hdr's remote module, loaded at the first URL from the one path fixed beside the program:
a run of local files loads neither it nor libcurl; a module that is missing, not a library, or
without the entry gives one diagnostic for the URL and the exit status of a file not read, and
the local files of the same run are read as alone; neither the working directory nor
LD_LIBRARY_PATH can put another module in its place. No server is needed: a URL to a closed
port on loopback shows that the module was loaded and asked.

Usage: remote_module_test.py NIMBO_HDR NIMBO_REMOTE_MODULE"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

NIMBO = None
MODULE = None
FROM_PROGRAM = None  # the module's path from the program's folder
LOCAL = "/usr/lib/python3/dist-packages/nibabel/tests/data/anatomical.nii"


def closed_port_url():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    return f"http://127.0.0.1:{port}/sub-01_T1w.nii"


def run(program, args, env=None, cwd=None):
    done = subprocess.run([program, *args], capture_output=True, timeout=60, cwd=cwd,
                          env={**os.environ, **(env or {})})
    return done.stdout.decode(), done.stderr.decode(), done.returncode


class RemoteModule(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="nimbo-remote-module-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.url = closed_port_url()

    def program_copy(self, module_bytes=None):
        """A copy of the program in a folder of its own, with `module_bytes` as its module (none:
        no module where it looks)."""
        program = os.path.join(self.scratch, "bin", "nimbo-hdr")
        os.makedirs(os.path.dirname(program))
        shutil.copy(NIMBO, program)
        if module_bytes is not None:
            module = os.path.normpath(os.path.join(os.path.dirname(program), FROM_PROGRAM))
            os.makedirs(os.path.dirname(module))
            with open(module, "wb") as out:
                out.write(module_bytes)
        return program

    def test_a_local_run_loads_no_network_library(self):
        # The dynamic loader names every object it maps; a URL maps the module and libcurl.
        for args, loaded in [(["show", LOCAL], False), (["show", self.url], True)]:
            with self.subTest(args=args):
                _, err, _ = run(NIMBO, args, env={"LD_DEBUG": "files"})
                self.assertEqual("nimbo-remote.so" in err, loaded)
                self.assertEqual("libcurl" in err, loaded)

    def test_a_module_that_cannot_serve_refuses_the_url_in_words(self):
        with open(shutil.which("true") or "/bin/true", "rb") as f:
            program_bytes = f.read()
        local_show = run(NIMBO, ["show", LOCAL])[0]
        cases = [
            ("missing", None, "cannot open shared object file"),
            ("not a library", b"not an ELF object\n", "nimbo-remote.so"),
            ("a program, not a module", program_bytes, "nimbo-remote.so"),
        ]
        for name, module_bytes, reason in cases:
            with self.subTest(name):
                for made in ("bin", "lib"):
                    shutil.rmtree(os.path.join(self.scratch, made), ignore_errors=True)
                program = self.program_copy(module_bytes)
                out, err, status = run(program, ["show", LOCAL, self.url])
                self.assertEqual(status, 1)
                self.assertEqual(out, local_show)
                lines = err.splitlines()
                self.assertEqual(len(lines), 1, err)
                self.assertTrue(lines[0].startswith(
                    f"nimbo-hdr: {self.url}: this nimbo-hdr cannot read remote files: "), err)
                self.assertIn(reason, lines[0])
                # check counts it as a file with an error, as a file not read.
                out, err, status = run(program, ["check", self.url])
                self.assertEqual(status, 1)
                self.assertEqual(err.count("cannot read remote files"), 1, err)

    def test_only_the_path_beside_the_program_is_tried(self):
        # The real module where the working directory and LD_LIBRARY_PATH would lead: the
        # program copy still has none.
        program = self.program_copy()
        elsewhere = os.path.join(self.scratch, "elsewhere", "bin")
        os.makedirs(elsewhere)
        beside_cwd = os.path.normpath(os.path.join(elsewhere, FROM_PROGRAM))
        os.makedirs(os.path.dirname(beside_cwd))
        shutil.copy(MODULE, beside_cwd)
        shutil.copy(MODULE, elsewhere)
        _, err, status = run(program, ["show", self.url], cwd=elsewhere,
                             env={"LD_LIBRARY_PATH": f"{elsewhere}:{os.path.dirname(beside_cwd)}"})
        self.assertEqual(status, 1)
        self.assertIn("cannot open shared object file", err)

    def test_a_link_to_the_program_finds_the_module_of_the_program(self):
        with open(MODULE, "rb") as f:
            program = self.program_copy(f.read())
        link = os.path.join(self.scratch, "nimbo-hdr")
        os.symlink(program, link)
        _, err, status = run(link, ["show", self.url])
        self.assertEqual(status, 1)
        self.assertEqual(err, f"nimbo-hdr: {self.url}: the connection was refused\n")


def main():
    global NIMBO, MODULE, FROM_PROGRAM
    NIMBO = os.path.abspath(sys.argv.pop(1))
    MODULE = os.path.abspath(sys.argv.pop(1))
    FROM_PROGRAM = os.path.relpath(MODULE, os.path.dirname(NIMBO))
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
