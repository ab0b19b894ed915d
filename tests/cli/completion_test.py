"""The bash completion against the program it completes for: --fields offers exactly the names
that --fields takes, also when the table grows a column ahead of the fields; and whole command
lines completed as bash completes them: the commands, each command's own options, field names
in the view the command will use after --fields and in set's assignments, the values of
--severity and --color, the topics of help. Usage: completion_test.py NIMBO_HDR"""

import atexit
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


BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"


def completed(tool, *words):
    """What bash with bash-completion offers for the last of `words` after nimbo-hdr."""
    script = ('source "$1"; source "$2"; shift 2; compopt() { :; }\n'
              'COMP_WORDS=(nimbo-hdr "$@"); COMP_CWORD=$#\n'
              'COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}; COMPREPLY=()\n'
              '_nimbo_hdr nimbo-hdr "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"\n'
              'printf "%s\\n" "${COMPREPLY[@]}"')
    folder = os.path.dirname(tool)
    r = subprocess.run(["bash", "--norc", "--noprofile", "-c", script, "_", BASH_COMPLETION,
                        COMPLETION, *words], capture_output=True, timeout=60, cwd=EMPTY,
                       env={**os.environ, "PATH": folder + os.pathsep + os.environ["PATH"]})
    return sorted(set(r.stdout.decode().split()))


# (words after nimbo-hdr, what is offered; or with a leading "~", what must be among it, or with
# "!", what must not).
LINES = [
    (["ch"], ["check"]),
    (["s"], ["set", "show", "stats"]),
    (["check", "--s"], ["--severity"]),
    (["check", "--severity="], ["error", "note", "warning"]),
    (["check", "--severity", ""], ["error", "note", "warning"]),
    (["check", "--color="], ["always", "auto", "never"]),
    (["fix", "--severity=w"], ["warning"]),
    (["show", "--fi"], ["--fields", "--files0-from"]),
    (["check", "--fi"], ["--files0-from"]),
    (["info", "-"], ["~--json", "~--table", "~-r", "~--recursive", "!--fields", "!--set"]),
    (["--ch"], ["--check"]),
    (["--h"], ["--help", "--html"]),
    (["--set", "dim.bitp"], ["dim.bitpix="]),
    (["--check", "--sev"], ["--severity"]),
    (["show", "--fields", "dim.pixdim[7"], ["dim.pixdim[7]"]),
    (["show", "--nifti", "--fields", "pixdim[7"], ["pixdim[7]"]),
    (["diff", "--nifti", "--fields", "srow_x"], [f"srow_x[{i}]" for i in range(4)]),
    (["set", "dim.pixdim[4"], ["dim.pixdim[4]="]),
    (["set", "--nifti", "pixdim[4"], ["pixdim[4]="]),
    (["set", "--nifti", "descrip=x", "pixdim[4"], ["pixdim[4]="]),
    (["--set", "dim.pixdim[4"], ["dim.pixdim[4]="]),
    (["help", "r"], ["rules"]),
    (["help", "ch"], ["check"]),
    (["ex"], ["extensions"]),
    (["extensions", "--"], ["~--full", "~--json", "~--table", "~--crlf", "!--fields", "!--nifti"]),
    (["--ext"], ["--extensions"]),
    (["--extensions", "--fu"], ["--full"]),
]


EMPTY = tempfile.mkdtemp()  # a working directory without files to offer
atexit.register(os.rmdir, EMPTY)


def test_lines(tool):
    if not os.path.exists(BASH_COMPLETION):
        print("skip whole command lines: needs bash-completion")
        return
    for words, wanted in LINES:
        got = completed(tool, *words)
        line = " ".join(words)
        must = [w for w in wanted if not w.startswith(("~", "!"))]
        among = [w[1:] for w in wanted if w.startswith("~")]
        never = [w[1:] for w in wanted if w.startswith("!")]
        if must:
            check(f"nimbo-hdr {line}<TAB>: {' '.join(must)}", got == sorted(must), got)
        else:
            check(f"nimbo-hdr {line}<TAB>: {' '.join(among)}, not {' '.join(never)}",
                  set(among) <= set(got) and not set(never) & set(got), got)


def main(tool):
    test_lines(tool)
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
    sys.exit(main(os.path.abspath(sys.argv[1])))
