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
from terminal import on_terminal  # noqa: E402
import sample_header  # noqa: E402
from unprivileged import NOBODY, runnable_copy  # noqa: E402

check = Checks()
VERSION = os.environ.get("NIMBO_PROJECT_VERSION", "")


def header(order, descrip=b""):
    return sample_header.header(order, pixdim=(0.0, 2.5), descrip=descrip)


def reads_ahead_change_nothing(run, write, d):
    """Reader threads only change when a file is read, never what is printed or in which order."""
    tree = os.path.join(d, "jobs")
    for i in range(40):
        write(f"jobs/{i % 3}/h{i:02d}.hdr", header("<>"[i % 2]) if i % 5 else b"short")
    write("jobs/1/locked.hdr", header("<"))
    os.chmod(os.path.join(tree, "1", "locked.hdr"), 0)
    os.symlink("gone.hdr", os.path.join(tree, "2", "dangling.hdr"))
    args = [os.path.join(tree, "0", "h00.hdr"), os.path.join(d, "jobs-missing.hdr"), tree,
            os.path.join(tree, "2")]
    tool = runnable_copy(run.tool, d)
    for mode in ([], ["--table"], ["--json"]):
        runs = [subprocess.run([tool, "-j", jobs, "-r", *mode, *args], capture_output=True,
                               timeout=60, user=NOBODY) for jobs in ("1", "16")]
        check(f"-j 1 and -j 16 agree {mode}: stdout, stderr and exit status",
              (runs[0].stdout, runs[0].stderr, runs[0].returncode) ==
              (runs[1].stdout, runs[1].stderr, runs[1].returncode) and
              b"Permission denied" in runs[0].stderr and runs[0].returncode == 1,
              (runs[0].stderr, runs[1].stderr))

    # More files than the window holds: order and content still the same.
    many = os.path.join(d, "many")
    os.makedirs(many)
    for i in range(5000):
        with open(os.path.join(many, f"m{i:05d}.hdr"), "wb") as f:
            f.write(header("<>"[i % 2], descrip=str(i).encode()))
    one = run("--table", "-j", "1", "-r", many).stdout
    ahead = run("--table", "-j", "8", "-r", many).stdout
    check("a run longer than the window", one == ahead and one.count(b"\n") == 5001)

    # A write failure stops the lister and the readers: no later file is looked at.
    files = [os.path.join(many, f"m{i:05d}.hdr") for i in range(3000)]
    with open("/dev/full", "wb") as full:
        r = subprocess.run([run.tool, "-j", "16", *files, os.path.join(d, "never.hdr")],
                           stdout=full, stderr=subprocess.PIPE, timeout=60)
    check("a failed write stops the readers at once", r.returncode == 2 and r.stderr ==
          b"nimbo-hdr: write error: No space left on device\n", r.stderr)


def each_file_stands_alone(run, write, d):
    big = write("alone/be.hdr", header(">"))
    short = write("alone/short.hdr", b"x" * 10)
    for mode in ("--table", "--json"):
        after = run(mode, big, short).stdout.decode()
        alone = run(mode, short).stdout.decode()
        if mode == "--table":
            same = after.splitlines()[2] == alone.splitlines()[1]
        else:
            same = json.loads(after)[1] == json.loads(alone)[0]
            check("--json: no byte order gives null numbers",
                  json.loads(after)[1]["fields"][0]["number"] is None)
        check(f"{mode}: a file's output does not depend on the file before it", same,
              (after[-300:], alone[-300:]))


def errors_say_what_happened(run, write, d):
    os.symlink("loop-b", os.path.join(d, "loop-a"))
    os.symlink("loop-a", os.path.join(d, "loop-b"))
    long_name = os.path.join(d, "n" * 300 + ".hdr")
    locked = write("locked/inside.hdr", header("<"))
    os.chmod(os.path.dirname(locked), 0o000)
    unreadable = write("unreadable.hdr", header("<"))
    os.chmod(unreadable, 0o000)
    tool = runnable_copy(run.tool, d)
    cases = [(os.path.join(d, "loop-a"), "Too many levels of symbolic links", None),
             (long_name, "File name too long", None),
             (locked, "Permission denied", NOBODY),
             (unreadable, "Permission denied", NOBODY)]
    for path, message, user in cases:
        r = subprocess.run([tool, path], capture_output=True, timeout=60, user=user)
        check(f"the system's own words: {message}",
              r.stderr.decode() == f"nimbo-hdr: {path}: {message}\n" and r.returncode == 1,
              r.stderr)
    os.chmod(os.path.dirname(locked), 0o755)


def walk_takes_only_regular_files(run, write, d):
    tree = os.path.join(d, "walk")
    write("walk/a.hdr", header("<"))
    os.makedirs(os.path.join(tree, "real"))
    os.symlink("real", os.path.join(tree, "dirlink.hdr"))
    os.symlink("nowhere.hdr", os.path.join(tree, "dangling.hdr"))
    os.mkfifo(os.path.join(tree, "pipe.hdr"))
    r = run("--table", "-r", tree)
    rows = [line.split("\t")[0] for line in r.stdout.decode().splitlines()[1:]]
    check("-r: links to directories and special files are skipped",
          rows == [f"{tree}/a.hdr"], rows)
    check("-r: a dangling link is named like a missing file",
          r.stderr.decode() == f"nimbo-hdr: {tree}/dangling.hdr: No such file or directory\n"
          and r.returncode == 1, r.stderr)
    r2 = run(os.path.join(tree, "dangling.hdr"))
    check("the same words with and without -r", r2.stderr == r.stderr, r2.stderr)


def write_errors_stop_the_run(run, write, d):
    good = write("full/good.hdr", header("<"))
    missing = os.path.join(d, "full", "missing.hdr")
    for args in (["--help"], ["--version"], [good], ["--table", good], ["--json", good],
                 [good] * 40 + [missing]):
        with open("/dev/full", "wb") as full:
            r = subprocess.run([run.tool, *args], stdout=full, stderr=subprocess.PIPE,
                               timeout=60)
        check(f"/dev/full: {args[0]} x{len(args)} fails with one line",
              r.returncode != 0 and r.stderr.decode() ==
              "nimbo-hdr: write error: No space left on device\n", (r.returncode, r.stderr))


def summary_paths_and_stdin(run, write, d):
    good = write("rel/le.hdr", header("<"))
    r = subprocess.run([run.tool, "le.hdr"], capture_output=True, cwd=os.path.dirname(good))
    lines = r.stdout.decode().split("\n")
    check("a bare name: the summary shows the real directory",
          lines[4:6] == [os.path.dirname(good) + "/", "le.hdr"], lines[4:6])
    r = subprocess.run([run.tool, "--table", "./le.hdr"], capture_output=True,
                       cwd=os.path.dirname(good))
    check("--table keeps the path as given", r.stdout.decode().splitlines()[1].startswith(
        "./le.hdr\tOK"), r.stdout[:400])
    with open(good, "rb") as f:
        r = subprocess.run([run.tool, "-"], stdin=f, capture_output=True)
    lines = r.stdout.decode().split("\n")
    check("- reads standard input", r.returncode == 0 and lines[5:8] ==
          ["-", "Load Status: OK", "Memory  Layout: LilEndian"], lines[:8])
    r = subprocess.run([run.tool, "--table", "-"], input=b"x" * 349, capture_output=True)
    check("- follows the rules of a 348-byte header",
          r.stdout.decode().splitlines()[1].startswith("-\tError\tNone") and r.returncode == 1,
          r.stdout[:300])


def terminals_and_names(run, write, d):
    title = write("term/title.hdr", header("<", descrip=b"\x1b]2;owned\x07 tab\there"))
    shown = on_terminal(run.tool, title)
    check("a terminal sees control bytes, not their effect",
          b"\x1b]" not in shown and b"^[]2;owned^G tab^Ihere" in shown, shown[-2000:])
    piped = run(title).stdout
    check("piped, the bytes stay exact", b"\x1b]2;owned\x07 tab\there" in piped)
    # Analyze's vox_units is four bytes of the file, shown beside the voxel size.
    units = bytearray(header("<"))
    units[56:60] = b"\x1b[2J"
    cleared = write("term/units.hdr", bytes(units))
    for command in ("ls", "info"):
        shown = on_terminal(run.tool, command, cleared)
        check(f"{command}: a terminal sees the control bytes of vox_units, not their effect",
              b"\x1b[" not in shown and b"^[[2J" in shown, shown)

    latin = os.path.join(d, "term").encode() + b"/caf\xe9.hdr"
    with open(latin, "wb") as f:
        f.write(header("<"))
    table = subprocess.run([run.tool, "--table", latin], capture_output=True).stdout
    check("--table: a byte that is not UTF-8 as \\xHH",
          table.splitlines()[1].startswith(latin[:-8] + b"caf\\xE9.hdr\tOK"), table[:500])
    data = json.loads(subprocess.run([run.tool, "--json", latin], capture_output=True).stdout)
    check("--json: the path's bytes come back with os.fsencode",
          os.fsencode(data[0]["path"]) == latin, data[0]["path"])
    newline = os.path.join(d, "term", "two\nlines.hdr")
    err = run(newline).stderr.decode()
    check("a newline in a path never splits the error line",
          err.count("\n") == 1 and "two\\nlines.hdr" in err, err)


def main(tool):
    def run(*args):
        return subprocess.run([tool, *args], capture_output=True, timeout=60)
    run.tool = os.path.abspath(tool)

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
        # A file that is no header is shown with status Error and, as every status of 1, said
        # on stderr.
        check("a missing file: exit 1 and one line naming it, and one for a file too short",
              r.returncode == 1 and
              err == f"nimbo-hdr: {d}/missing.hdr: No such file or directory\n"
              f"nimbo-hdr: {short}: not a header (10 bytes, not 348)\n", err)
        check("the other files go on", r.stdout.decode().count("Load Status:") == 2)
        check("a usage error: exit 2", run("--bogus", little).returncode == 2)
        check("--help: exit 0", run("--help").returncode == 0 and b"Usage:" in run("--help").stdout)
        check("--version", run("--version").stdout ==
              f"nimbo-hdr (Nimbo Analyze Header) {VERSION}\n".encode(), run("--version").stdout)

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
        for case in (reads_ahead_change_nothing, each_file_stands_alone, errors_say_what_happened,
                     walk_takes_only_regular_files, write_errors_stop_the_run,
                     summary_paths_and_stdin, terminals_and_names):
            case(run, write, d)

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
    check("--diff: a file that is not a header is left out, the others compared, exit 2",
          r.returncode == 2 and lines(r) == [["field", "offset", big, wider],
                                             ["dim.pixdim[1]", "80", "2.5", "2.5000002"]],
          (r.returncode, lines(r)))
    check("--diff names the file that is not a header", r.stderr.decode() ==
          f"nimbo-hdr: {short}: not a header (10 bytes, not 348); left out of the comparison\n",
          r.stderr)
    r = run("--diff", short, short + ".missing")
    check("--diff of two files that are no headers: exit 2, not 'equal'", r.returncode == 2,
          (r.returncode, r.stdout, r.stderr))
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
          [row[5:] for row in lines(r)] == [["dim.datatype", "dim.pixdim[1]"],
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
