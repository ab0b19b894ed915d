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

        diff_checks(run, write, little, big, short)

    return check.summary()


def diff_checks(run, write, little, big, short):
    """--diff and --fields as a script sees them: exit statuses, lines and JSON."""
    def content(path):
        with open(path, "rb") as f:
            return f.read()

    copy = write("copy.hdr", content(little))
    swapped = write("swapped.hdr", header(">", b"tab\there \xe9\x80 nul\x00after"))
    wider = bytearray(content(big))
    struct.pack_into(">f", wider, 80, 2.5000002)
    wider = write("wider.hdr", bytes(wider))

    def lines(r):
        return [line.split("\t") for line in r.stdout.decode().splitlines()]

    r = run("--diff", little, copy)
    check("--diff of equal headers: exit 0, the first line only",
          r.returncode == 0 and lines(r) == [["field", "offset", little, copy]], r)
    r = run("--diff", little, swapped)
    check("--diff of a byte-swapped copy: only layout differs", r.returncode == 1 and
          lines(r)[1:] == [["layout", "", "LilEndian", "BigEndian"]], lines(r))
    r = run("--diff", big, wider, short)
    check("--diff of three: status, then the single shown by its shortest decimals",
          r.returncode == 1 and lines(r)[1:] == [["status", "", "OK", "OK", "Error"],
                                                 ["dim.pixdim[1]", "80", "2.5", "2.5000002", ""]],
          lines(r))
    check("--diff names the file that is not a header", r.stderr.decode() ==
          f"nimbo-hdr: {short}: not a header (10 bytes, not 348); only its load status is compared\n",
          r.stderr)
    r = run("--diff", "--fields", "hist.*", big, wider)
    check("--diff --fields leaves out the other fields", r.returncode == 0 and len(lines(r)) == 1,
          lines(r))
    for args, why in [(["--diff", little], "one file"),
                      (["--diff", little, "/nonexistent/x.hdr"], "a file that cannot be read"),
                      (["--diff", "--bogus", little, copy], "a usage error")]:
        check(f"--diff with {why}: exit 2", run(*args).returncode == 2)

    r = run("--diff", "--json", little, swapped, wider)
    try:
        rows = json.loads(r.stdout.decode())
    except ValueError as error:
        rows = []
        check("--diff --json parses", False, error)
    check("--diff --json: the differing fields in order", [row["name"] for row in rows] ==
          ["layout", "dim.pixdim[1]", "hist.descrip"], rows)
    if len(rows) == 3:
        check("--diff --json: offsets, paths and numbers",
              rows[0]["offset"] is None and rows[1]["offset"] == 80 and
              [v["path"] for v in rows[1]["values"]] == [little, swapped, wider] and
              [v["number"] for v in rows[1]["values"]] == [2.5, 2.5, 2.5000002] and
              "number" not in rows[2]["values"][0], rows)

    r = run("--table", "--fields", "dim.pixdim[1],dim.datatype", little, big)
    check("--table --fields: the chosen columns in catalogue order",
          [row[3:] for row in lines(r)] == [["dim.datatype", "dim.pixdim[1]"],
                                             ["16 = Float-32", "   2.50000"],
                                             ["16 = Float-32", "   2.50000"]], lines(r))
    r = run("--json", "--fields=dim.pixdim*", little)
    fields = json.loads(r.stdout.decode())[0]["fields"]
    check("--json --fields: a prefix", [f["index"] for f in fields] == list(range(21, 29)), fields)
    r = run("--table", "--fields", "dim.pixdm[1]", little)
    check("an unknown field: exit 2 and the closest name", r.returncode == 2 and
          r.stderr.decode().startswith(
              "nimbo-hdr: unknown field 'dim.pixdm[1]'; did you mean 'dim.pixdim[1]'?\n"),
          r.stderr)
    check("--fields without --table, --json or --diff: exit 2",
          run("--fields", "dim.dim[1]", little).returncode == 2)



if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
