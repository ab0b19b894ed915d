"""nimbo-hdr's commands against the options that stood for them: each pair gives the same
standard output, standard error and exit status on real files (nibabel's test data, Analyze and
NIfTI, one missing); the help of the program and of each command fits a terminal; mistyped
commands and misplaced options are usage errors that say what was meant.
Usage: commands_test.py NIMBO_HDR"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from checks import Checks  # noqa: E402

check = Checks()
DATA = "/usr/lib/python3/dist-packages/nibabel/tests/data"
FILES = [os.path.join(DATA, name) for name in
         ("example4d.nii.gz", "analyze.hdr", "example_nifti2.nii.gz", "anatomical.nii")]
README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")


# The page is dated by SOURCE_DATE_EPOCH when it is set, so that two runs can be compared.
ENV = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
# The page records the command line as it was typed, the one thing in which an alias's page
# differs.
RECORDED_COMMAND = re.compile(rb'<code class="command">[^<]*</code>')


def run(tool, *args, cwd=None):
    r = subprocess.run([tool, *args], capture_output=True, timeout=120, cwd=cwd, env=ENV)
    return r.returncode, r.stdout, r.stderr


def unrecorded(result):
    status, out, err = result
    return status, RECORDED_COMMAND.sub(b"", out), err


# (command line, the same line as options alone): the operands are appended to both.
ALIASES = [
    (["show"], []),
    (["show", "--table"], ["--table"]),
    (["show", "--json", "--fields", "dim.*"], ["--json", "--fields", "dim.*"]),
    (["show", "--json-lines", "--nifti"], ["--json-lines", "--nifti"]),
    (["stats"], ["--stats"]),
    (["stats", "--table"], ["--table", "--stats"]),
    (["show", "--stats", "--json"], ["--stats", "--json"]),
    (["check"], ["--check"]),
    (["check", "--json"], ["--check", "--json"]),
    (["check", "--data", "--json-lines"], ["--check", "--data", "--json-lines"]),
    (["diff"], ["--diff"]),
    (["diff", "--json", "--nifti"], ["--diff", "--json", "--nifti"]),
    (["page"], ["--html"]),
    (["page", "--radiological"], ["--html", "--radiological"]),
    (["extensions"], ["--extensions"]),
    (["extensions", "--full", "--json"], ["--extensions", "--json", "--full"]),
    (["extensions", "--table"], ["--table", "--extensions"]),
    (["fix", "-n"], ["--fix", "-n"]),
    (["fix", "-n", "--data"], ["--fix", "--data", "--dry-run"]),
    (["set", "-n", "dim.pixdim[4]=2"], ["--set", "dim.pixdim[4]=2", "-n"]),
    (["set", "-n", "--nifti", "pixdim[4]=2", "descrip=x"],
     ["--nifti", "-n", "--set", "pixdim[4]=2", "--set", "descrip=x"]),
    (["set", "-n", "--set", "dim.pixdim[4]=2"], ["--set", "dim.pixdim[4]=2", "-n"]),
]

# The same without operands.
HELP_ALIASES = [
    (["help"], ["--help"]),
    (["help", "check"], ["check", "--help"]),
    (["help", "set"], ["set", "-h"]),
    (["help", "help"], ["help", "--help"]),
]


def test_aliases(tool, operands):
    for command, options in ALIASES + [(a, b) for a, b in HELP_ALIASES]:
        if (command, options) in HELP_ALIASES:
            operands = []
        a, b = run(tool, *command, *operands), run(tool, *options, *operands)
        if command[0] == "page":
            check(f"{' '.join(command)} records its own command line",
                  b"nimbo-hdr page " in a[1] and b"nimbo-hdr --html " in b[1])
            a, b = unrecorded(a), unrecorded(b)
        check(f"{' '.join(command)} is {' '.join(options) or 'the default'}", a == b,
              f"{a[0]} {a[2][:300]!r} / {b[0]} {b[2][:300]!r}")


# (file, a command line that must print the same as `show FILE`): a NIfTI file is shown under
# its own names, an Analyze header as the viewer's text.
SHOWN_AS = [
    ("example4d.nii.gz", ["--nifti"]),
    ("example_nifti2.nii.gz", ["--nifti"]),
    ("nifti1.hdr", ["--nifti"]),
    ("analyze.hdr", ["--analyze"]),
]


def test_shown_as_its_format(tool):
    for name, options in SHOWN_AS:
        path = os.path.join(DATA, name)
        shown = run(tool, "show", path)
        check(f"show {name} is show {' '.join(options)}", shown[0] == 0 and
              shown == run(tool, "show", *options, path), shown[2])
    nifti = run(tool, "--analyze", os.path.join(DATA, "example4d.nii.gz"))[1]
    check("--analyze: a NIfTI file as the viewer's text",
          nifti.startswith(b"Mayo Clinic Analyze-format header info") and b"\thist.originator" in
          nifti)
    for name, banner in (("example4d.nii.gz", b"NIfTI-1 header info\n"),
                         ("example_nifti2.nii.gz", b"NIfTI-2 header info\n"),
                         ("analyze.hdr", b"Mayo Clinic Analyze-format header info")):
        check(f"show {name}: the first line names its format",
              run(tool, os.path.join(DATA, name))[1].startswith(banner))
    check("--nifti on an Analyze header says so",
          run(tool, "--nifti", os.path.join(DATA, "analyze.hdr"))[1]
          .startswith(b"Analyze 7.5 header info, under NIfTI-1 names\n"))


def test_help(tool):
    status, out, _ = run(tool, "--help")
    text = out.decode()
    lines = text.splitlines()
    check("--help: within 60 lines", status == 0 and len(lines) <= 60, len(lines))
    check("-h is --help", run(tool, "-h") == (status, out, b""))
    topics = re.findall(r"^  ([a-z]+) ", text.split("Commands:\n", 1)[1].split("\n\n")[0], re.M)
    check("--help lists the commands", {"show", "info", "ls", "diff", "check", "fix", "set",
                                        "stats", "page", "extensions", "help"} <= set(topics),
          topics)
    for topic in ["--help"] + [f"help {t}" for t in topics + ["rules"]]:
        status, out, err = run(tool, *topic.split())
        wide = [line for line in out.decode().splitlines() if len(line) > 80]
        check(f"{topic}: exit 0, within 80 columns", status == 0 and out and not wide and not err,
              wide[:2] or err)
    for topic in topics:
        if topic == "help":
            continue
        text = run(tool, "help", topic)[1].decode()
        check(f"help {topic}: usage, options and exit status",
              text.startswith(f"Usage: nimbo-hdr {topic} ") and "\nOptions:\n" in text and
              "\nExit status:\n" in text, text[:200])
    rules = run(tool, "help", "rules")[1].decode()
    check("help rules: the rules of check and the repairs of fix",
          "Rules of --check" in rules and "What --fix repairs" in rules and "bids-tr" in rules)
    usage = text_of_usage(run(tool, "--help")[1].decode())
    with open(README, encoding="utf-8") as f:
        readme = f.read()
    check("the README's synopsis is the help's usage", usage in readme, usage)


def text_of_usage(help_text):
    """The usage lines: "Usage:" and each "  or:" line after it."""
    lines = []
    for line in help_text.splitlines():
        if line.startswith("Usage:") or (lines and line.startswith("  or:")):
            lines.append(line)
        elif lines:
            break
    return "\n".join(lines) + "\n"


# (arguments, what stderr must say): usage errors, exit 2, nothing on standard output.
USAGE_ERRORS = [
    (["chek", "a.hdr"], "unknown command 'chek'; did you mean 'check'?"),
    (["sohw", "a.hdr"], "did you mean 'show'?"),
    (["check", "--table", "a.hdr"], "option '--table' does not apply to check"),
    (["check", "-n", "a.hdr"], "option '-n' does not apply to check"),
    (["show", "--analyze", "--nifti", "a.hdr"], "--analyze and --nifti exclude each other"),
    (["--check", "--analyze", "a.hdr"], "--analyze does not apply to --check"),
    (["page", "--nifti", "a.hdr"], "option '--nifti' does not apply to page"),
    (["set", "a.hdr"], "set needs a FIELD=VALUE"),
    (["help", "chek"], "no help on 'chek' (a command, or rules); did you mean 'check'?"),
    (["help", "check", "fix"], "help takes one topic"),
    (["check", "--color=sometimes", "a.hdr"],
     "invalid argument 'sometimes' for '--color' (auto, always or never)"),
    (["check", "--severity=fatal", "a.hdr"],
     "invalid argument 'fatal' for '--severity' (note, warning or error)"),
    (["--check", "--severity", "fatal", "a.hdr"], "for '--severity' (note, warning or error)"),
    (["--stats", "--severity=error", "a.hdr"], "--severity does not apply to show"),
    (["diff", "--summary", "--json", "a.hdr", "b.hdr"], "--summary applies to diff without"),
    (["diff", "a.hdr"], "needs two or more files"),
]


def test_usage_errors(tool):
    for arguments, said in USAGE_ERRORS:
        status, out, err = run(tool, *arguments)
        check(f"{' '.join(arguments)}: usage error naming it", status == 2 and not out and
              said in err.decode(), err)


def test_file_named_as_command(tool, d):
    """A file called check is reached as ./check and after show --."""
    shutil.copy(FILES[1], os.path.join(d, "check"))
    shown = run(tool, os.path.join(d, "check"))
    check("a FILE named as a command: ./FILE", run(tool, "./check", cwd=d)[0] == 0 and
          shown[0] == 0)
    check("a FILE named as a command: show -- FILE",
          run(tool, "show", "--", "check", cwd=d)[1] == run(tool, "./check", cwd=d)[1])
    check("set: a FILE with '=' in its name after --", run(tool, "set", "-n", "dim.pixdim[4]=2",
                                                         "--", "a=b.hdr", cwd=d)[2]
          .decode().startswith("nimbo-hdr: a=b.hdr:"))


def main(tool):
    tool = os.path.abspath(tool)
    with tempfile.TemporaryDirectory() as d:
        missing = os.path.join(d, "missing.hdr")
        test_aliases(tool, FILES + [missing])
        test_shown_as_its_format(tool)
        test_help(tool)
        test_usage_errors(tool)
        test_file_named_as_command(tool, d)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
