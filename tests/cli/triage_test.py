"""Triage at study scale: check, fix and page show the findings of --severity's level and above
and say how many they hid; --color colours the severity words (auto: only on a terminal without
NO_COLOR); the progress line of a run that reads voxels reaches a terminal only; show --json
gives each field's value by name; diff --summary groups each differing field's values.
Usage: triage_test.py NIMBO_HDR"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from checks import Checks  # noqa: E402
from terminal import on_terminal  # noqa: E402

check = Checks()
DATA = "/usr/lib/python3/dist-packages/nibabel/tests/data"
SEVERITIES = ("note", "warning", "error")
COLOURED = re.compile(rb"\x1b\[[0-9;]*m(note|warning|error)\x1b\[0m")


def run(tool, *args, env=None):
    return subprocess.run([tool, *args], capture_output=True, timeout=120, env=env)


def study(d):
    """Files with findings of every severity: a note and a warning (a pair header without its
    image file), a warning (an Analyze header alone) and an error (dim[0] out of range)."""
    files = []
    for name in ("nifti1.hdr", "analyze.hdr"):
        files.append(shutil.copy(os.path.join(DATA, name), d))
    broken = bytearray(open(os.path.join(DATA, "analyze.hdr"), "rb").read())
    broken[40:42] = (9).to_bytes(2, "big")
    files.append(os.path.join(d, "broken.hdr"))
    with open(files[-1], "wb") as f:
        f.write(broken)
    return files


def severities_of(lines):
    return [line.split(": ")[1] for line in lines.decode().splitlines()]


def test_severity(tool, files):
    everything = run(tool, "check", *files)
    all_found = severities_of(everything.stdout)
    check("the study has findings of each severity", set(all_found) == set(SEVERITIES),
          all_found)
    for least in SEVERITIES:
        r = run(tool, "check", f"--severity={least}", *files)
        shown = severities_of(r.stdout)
        wanted = [s for s in all_found if SEVERITIES.index(s) >= SEVERITIES.index(least)]
        hidden = len(all_found) - len(wanted)
        summary = r.stderr.decode().splitlines()[-1]
        check(f"check --severity={least}: the findings at or above it, the same exit status",
              shown == wanted and r.returncode == everything.returncode, (shown, wanted))
        check(f"check --severity={least}: the count says how many were not shown",
              (f"; {hidden} not shown (below {least})" in summary) == (hidden > 0), summary)
        j = json.loads(run(tool, "check", "--json", f"--severity={least}", *files).stdout)
        check(f"check --json --severity={least}: the same findings",
              [f["severity"] for o in j for f in o["findings"]] == wanted)
    r = run(tool, "fix", "-n", "--severity=error", *files)
    last = r.stderr.splitlines()[-1] if r.stderr else b""
    check("fix --severity=error: no warning or note listed as not fixed, and one last line says "
          "what the run would change, what it leaves and how much of that it did not list",
          b": not fixed: img-missing" not in r.stdout and b"nifti-pair" not in r.stdout and
          re.fullmatch(rb"nimbo-hdr: fix \(dry run\): \d+ fields? would change in \d+ files?, "
                       rb"\d+ findings? left; [1-9]\d* not shown \(below error\)", last) is not None,
          r.stdout + r.stderr)
    page = run(tool, "page", "--severity=error", *files)
    check("page --severity=error: the notes' and warnings' rules are not on the page",
          b"img-missing" not in page.stdout and b"dim0" in page.stdout and
          b"findings not shown (below error)" in page.stderr, page.stderr)


def test_color(tool, files):
    env = dict(os.environ)
    env.pop("NO_COLOR", None)
    piped = run(tool, "check", *files, env=env).stdout
    check("--color=auto on a pipe: no colour", not COLOURED.search(piped) and b"\x1b" not in piped)
    always = run(tool, "check", "--color=always", *files, env=env).stdout
    check("--color=always: each severity word coloured, the rest as on a pipe",
          len(COLOURED.findall(always)) == len(piped.splitlines()) and
          COLOURED.sub(rb"\1", always) == piped)
    check("--color is --color=always", run(tool, "check", "--color", *files).stdout == always)
    check("--color=never: no colour", run(tool, "check", "--color=never", *files).stdout == piped)
    on_tty = on_terminal(tool, "check", *files)
    check("auto on a terminal: colour", COLOURED.search(on_tty) is not None, on_tty[:200])
    os.environ["NO_COLOR"] = "1"
    try:
        muted = on_terminal(tool, "check", *files)
        forced = on_terminal(tool, "check", "--color=always", *files)
    finally:
        del os.environ["NO_COLOR"]
    check("NO_COLOR on a terminal: no colour", COLOURED.search(muted) is None, muted[:200])
    check("NO_COLOR yields to --color=always", COLOURED.search(forced) is not None)


def test_progress(tool, d):
    files = [shutil.copy(os.path.join(DATA, name), d) for name in
             ("example4d.nii.gz", "anatomical.nii", "functional.nii")]
    line = re.compile(rb"\r\x1b\[Knimbo-hdr: (\d+)/3 files, [0-9.]+ k?B of [0-9.]+ kB")
    for command in (["stats"], ["check", "--data"], ["page"]):
        shown = on_terminal(tool, *command, *files)
        drawn = line.findall(shown)
        check(f"{' '.join(command)} on a terminal: a progress line, erased",
              drawn and drawn[0] == b"1" and not shown.rstrip(b"\r\n").endswith(b"kB"),
              shown[-200:])
        quiet = on_terminal(tool, *command, "--no-progress", *files)
        check(f"{' '.join(command)} --no-progress: none", b"\x1b[K" not in quiet)
        piped = run(tool, *command, *files)
        check(f"{' '.join(command)} piped: none on stderr or stdout",
              b"\x1b[K" not in piped.stderr and b"\x1b[K" not in piped.stdout)
    shown = on_terminal(tool, "stats", os.path.join(d, "missing.nii"), *files)
    first = re.search(rb"\r\x1b\[Knimbo-hdr: (\d+)/4 files, ([0-9.]+ k?B) of", shown)
    check("a file that could not be read is done with: the first line counts it, and no byte",
          first is not None and first.groups() == (b"1", b"0 B"), shown[-300:])
    check("show on a terminal reads no voxels: no progress line",
          b"\x1b[K" not in on_terminal(tool, "show", *files))


def test_values(tool):
    paths = [os.path.join(DATA, name) for name in ("example4d.nii.gz", "analyze.hdr")]
    for options, name in (([], "dim.pixdim[4]"), (["--nifti"], "pixdim[4]")):
        objects = json.loads(run(tool, "show", "--json", *options, *paths).stdout)
        for o in objects:
            by_name = {f["name"]: f for f in o["fields"]}
            check(f"--json {' '.join(options)}: values by name, numbers as numbers",
                  o["values"][name] == by_name[name]["number"] and
                  all(o["values"][n] == (f["number"] if "number" in f else f["value"])
                      for n, f in by_name.items()), o["values"])
    chosen = json.loads(run(tool, "--json", "--fields", "hist.descrip", paths[0]).stdout)[0]
    check("--json --fields: values of the chosen fields", chosen["values"] ==
          {"hist.descrip": "FSL3.3"}, chosen["values"])


def test_diff_summary(tool, d):
    runs = []
    for i in range(5):
        runs.append(shutil.copy(os.path.join(DATA, "anatomical.nii"),
                                os.path.join(d, f"run-{i}.nii")))
    run(tool, "set", "--nifti", "pixdim[4]=2", *runs)
    run(tool, "set", "--nifti", "pixdim[4]=2.5", runs[3])
    r = run(tool, "diff", "--summary", "--nifti", *runs)
    check("diff --summary: the values with their counts and the odd file",
          r.stdout.decode() == f"pixdim[4]: 2 (4 files), 2.5 (1 file: {runs[3]})\n" and
          r.returncode == 1, r.stdout + r.stderr)
    same = run(tool, "diff", "--summary", runs[0], runs[1])
    check("diff --summary of agreeing files: nothing, exit 0",
          same.stdout == b"" and same.returncode == 0, same)


def main(tool):
    with tempfile.TemporaryDirectory() as d:
        files = study(d)
        test_severity(tool, files)
        test_color(tool, files)
        os.mkdir(os.path.join(d, "voxels"))
        test_progress(tool, os.path.join(d, "voxels"))
        test_values(tool)
        os.mkdir(os.path.join(d, "runs"))
        test_diff_summary(tool, os.path.join(d, "runs"))
    return check.summary()


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1])))
