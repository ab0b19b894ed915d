"""The bash completion of --fields against the program it completes for: it offers exactly the
names that --fields takes, also when the table grows a column ahead of the fields. Usage:
completion_test.py NIMBO_HDR"""

import os
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from checks import Checks  # noqa: E402

check = Checks()
COMPLETION = os.path.join(os.path.dirname(__file__), "..", "..", "cli", "nimbo-hdr.bash")


def offered(tool, current):
    """What the completion offers for `current` after --fields, one word a line."""
    script = ('complete() { :; }; compopt() { :; }; source "$1"; '
              '_nimbo_hdr_fields "$2" "$3"; printf "%s\\n" "${COMPREPLY[@]}"')
    r = subprocess.run(["bash", "--norc", "--noprofile", "-c", script, "_", COMPLETION, tool,
                        current], capture_output=True, timeout=60)
    return r.stdout.decode().split()


def taken_by_fields(tool):
    """The names of the first line of --table that --fields accepts, asked one by one."""
    first = subprocess.run([tool, "--table", "--files0-from", "/dev/null"], capture_output=True,
                           timeout=60).stdout.decode().rstrip("\n").split("\t")
    return [name for name in first
            if subprocess.run([tool, "--table", "--fields", name, "--files0-from", "/dev/null"],
                              capture_output=True, timeout=60).returncode == 0]


def grown(tool, d):
    """The program with one more column ahead of the fields in every table's first line."""
    path = os.path.join(d, "nimbo-hdr")
    with open(path, "w") as f:
        f.write(f'#!/bin/sh\n"{tool}" "$@" | sed "1s/\\tcompressed\\t/\\tcompressed\\tsize\\t/"\n')
    os.chmod(path, stat.S_IRWXU)
    return path


def main(tool):
    fields = taken_by_fields(tool)
    check("the table's first line names fields", "key.sizeof_hdr" in fields and
          "hist.smin" in fields and "path" not in fields, fields[:8])
    with tempfile.TemporaryDirectory() as d:
        bigger = grown(tool, d)
        cases = [
            ("every field name, and nothing else", tool, "", fields),
            ("a table with a column more", bigger, "", fields),
            ("a prefix", tool, "dim.pixdim[",
             [f"dim.pixdim[{i}]" for i in range(8)]),
            ("the second item of a list", bigger, "key.sizeof_hdr,hist.ori",
             ["key.sizeof_hdr,hist.orient", "key.sizeof_hdr,hist.originator[0]",
              "key.sizeof_hdr,hist.originator[1]", "key.sizeof_hdr,hist.originator[2]",
              "key.sizeof_hdr,hist.originator[3]", "key.sizeof_hdr,hist.originator[4]"]),
        ]
        for what, program, current, expected in cases:
            got = offered(program, current)
            check(f"--fields completes {what}", sorted(got) == sorted(expected),
                  sorted(set(got) ^ set(expected)))
    return check.summary()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
