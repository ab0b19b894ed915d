"""nimbo-hdr as a script would use it: exit statuses, error lines, -r, --crlf, and JSON read
back by Python's own parser. Usage: cli_end_to_end_test.py NIMBO_HDR"""

import json
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from checks import Checks  # noqa: E402

check = Checks()


def header(order, descrip=b""):
    h = bytearray(348)
    struct.pack_into(order + "i", h, 0, 348)
    struct.pack_into(order + "h", h, 70, 16)
    struct.pack_into(order + "f", h, 80, 2.5)
    h[148:148 + len(descrip)] = descrip
    return bytes(h)


def main(tool):
    def run(*args):
        return subprocess.run([tool, *args], capture_output=True, timeout=60)

    with tempfile.TemporaryDirectory() as d:
        def write(name, data):
            path = os.path.join(d, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            return path

        little = write("little.hdr", header("<", b"tab\there \xe9\x80 nul\x00after"))
        big = write("big.hdr", header(">"))
        short = write("short.hdr", b"x" * 10)

        r = run(little, big)
        check("all headers: exit 0", r.returncode == 0, r.returncode)
        text = r.stdout.decode()
        check("default output: two reports, LF ends", text.count("Load Status: OK\n") == 2
              and "\r" not in text, text[:200])
        check("char bytes as UTF-8 from Windows-1252",
              "tab\there \u00e9\u20ac nul\t---" in text, text.split("\n")[48:49])

        r = run("--crlf", little)
        check("--crlf ends every line with CR LF",
              r.stdout.count(b"\r\n") == r.stdout.count(b"\n") == 70, r.stdout.count(b"\r\n"))

        r = run(little, os.path.join(d, "missing.hdr"), short)
        err = r.stderr.decode()
        check("a missing file: exit 1 and one line naming it", r.returncode == 1 and
              err == f"nimbo-hdr: {d}/missing.hdr: No such file or directory\n", err)
        check("the other files go on", r.stdout.decode().count("Load Status:") == 2)
        check("a usage error: exit 2", run("--bogus", little).returncode == 2)
        check("--help: exit 0", run("--help").returncode == 0 and b"Usage:" in run("--help").stdout)
        check("--version", run("--version").stdout == b"nimbo-hdr (Nimbo Analyze Header) 0.1.1.20\n",
              run("--version").stdout)

        r = run(d)
        check("a directory without -r is reported", r.returncode == 1 and b"Is a directory" in r.stderr,
              r.stderr)

        tree = os.path.join(d, "tree")
        for name in ["b/two.HDR", "a/one.hdr", "a/notes.txt", "c.hdr", "a/z/deep.Hdr"]:
            write(os.path.join("tree", name), header("<"))
        r = run("--table", "-r", tree)
        paths = [line.split("\t")[0] for line in r.stdout.decode().splitlines()[1:]]
        check("-r walks for .hdr in sorted order", paths == [
            f"{tree}/a/one.hdr", f"{tree}/a/z/deep.Hdr", f"{tree}/b/two.HDR", f"{tree}/c.hdr"],
            paths)

        r = run("--json", little, big, short)
        try:
            data = json.loads(r.stdout.decode())
        except ValueError as error:
            data = None
            check("JSON parses", False, error)
        if data is not None:
            check("JSON: one object per file", [o["status"] for o in data] == ["OK", "OK", "Error"])
            fields = data[0]["fields"]
            check("JSON: 61 fields with their numbers", len(fields) == 61 and
                  fields[0]["number"] == 348 and fields[18]["value"] == "16 = Float-32" and
                  fields[18]["number"] == 16 and fields[22]["number"] == 2.5 and
                  "number" not in fields[39], fields[22])
            check("JSON: char field text", fields[39]["value"] == "tab\there \u00e9\u20ac nul",
                  fields[39]["value"])
            check("JSON: the failed file's size", data[2]["file_size"] == 10, data[2])
            check("JSON: exit 1 when one failed", r.returncode == 1)
        r = run("--json", os.path.join(d, "missing.hdr"))
        check("JSON with no loadable file is an empty array", json.loads(r.stdout) == [], r.stdout)

    return check.summary()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
