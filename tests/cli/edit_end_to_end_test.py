"""nimbo-hdr --set and --fix as a user runs them: the lines printed, the exit statuses, the
bytes left in the file, refusals that leave files untouched, and editors racing for one file.
Usage: edit_end_to_end_test.py NIMBO_HDR"""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from checks import Checks  # noqa: E402
import sample_header  # noqa: E402
from unprivileged import NOBODY, runnable_copy  # noqa: E402
from files import content, leftovers, write  # noqa: E402

check = Checks()
BENCH = os.path.join(os.path.dirname(__file__), "..", "..", "bench")


def fix_then_backup(run, d):
    """The README's example: --fix -n shows, --fix --backup writes and keeps the old file."""
    path = write(os.path.join(d, "fix", "a.hdr"), sample_header.header(
        ">", pixdim=(0.0, -2.0, 3.0, 0.0), bitpix=8))
    write(path[:-4] + ".img", b"\0" * (64 * 64 * 32 * 4))
    before = content(path)
    r = run("--fix", "-n", path)
    expected = (f"{path}: dim.bitpix: 8 -> 32\n{path}: dim.pixdim[1]: -2 -> 2\n"
                f"{path}: not fixed: pixdim: pixdim[3] is 0; the voxel size along dimension 3 "
                "must be positive and finite\n")
    check("--fix -n: the repairs and what is left, nothing written",
          r.returncode == 0 and r.stdout.decode() == expected and content(path) == before,
          (r.returncode, r.stdout, r.stderr))
    r = run("--fix", "--backup", path)
    check("--fix --backup: the same lines, the file repaired, the old one kept as FILE~",
          r.returncode == 0 and r.stdout.decode() == expected and content(path + "~") == before
          and content(path) != before, (r.stdout, r.stderr))
    after = run("--check", path).stdout.decode()
    check("--check after --fix: only what has no sure repair",
          after.count("\n") == 1 and "pixdim[3] is 0" in after, after)
    changed = [i for i in range(348) if before[i] != content(path)[i]]
    check("--fix changes only the repaired fields' bytes",
          set(changed) <= set(range(72, 74)) | set(range(80, 84)), changed)
    r = run("--fix", "--backup=.orig", path)
    check("--fix again: nothing to do, no backup made", r.returncode == 0 and
          not os.path.exists(path + ".orig"), (r.stdout, os.listdir(os.path.dirname(path))))


def fixes_in_every_format(run, d):
    """Each rule with a repair fires, is repaired, and no longer fires, in a .nii, a 352-byte
    NIfTI-1 pair header and an Analyze header, in both byte orders: --fix judges the file as
    --check does."""
    voxels = bytes(4 * 4 * 4 * 2)

    def make(kind, order, bitpix=32, pixdim=(1.0, 2.0, 2.0, 2.0), qform_code=0):
        magic = {"nii": b"n+1\0", "pair": b"ni1\0", "analyze": b""}[kind]
        h = bytearray(sample_header.header(order, dim=(3, 4, 4, 2), bitpix=bitpix, pixdim=pixdim,
                                           vox_offset=352.0 if kind == "nii" else 0.0,
                                           magic=magic))
        if kind != "analyze":
            struct.pack_into(order + "h", h, 252, qform_code)
        folder = os.path.join(d, "fixes", f"{kind}{order == '>'}")
        shutil.rmtree(folder, ignore_errors=True)
        if kind == "nii":
            return write(os.path.join(folder, "a.nii"), bytes(h) + bytes(4) + voxels)
        write(os.path.join(folder, "a.img"), voxels)
        return write(os.path.join(folder, "a.hdr"), bytes(h) + (bytes(4) if kind == "pair" else b""))

    defects = [
        ("bitpix", {"bitpix": 16}, ("nii", "pair", "analyze")),
        ("pixdim", {"pixdim": (1.0, -2.0, 2.0, 2.0)}, ("nii", "pair", "analyze")),
        ("nifti-codes", {"qform_code": 9}, ("nii", "pair")),
        ("nifti-qfac", {"qform_code": 1, "pixdim": (0.0, 2.0, 2.0, 2.0)}, ("nii", "pair")),
    ]
    for rule, planted, kinds in defects:
        for kind in kinds:
            for order in "<>":
                path = make(kind, order, **planted)
                label = f"{rule} in {kind} {'big' if order == '>' else 'little'}-endian"
                before = run("--check", path).stdout.decode()
                fixed = run("--fix", path)
                after = run("--check", path).stdout.decode()
                check(f"--fix repairs {label}",
                      f": {rule}: " in before and fixed.returncode == 0 and
                      f": {rule}: " not in after and f"not fixed: {rule}:" not in fixed.stdout.decode(),
                      (before, fixed.stdout, fixed.stderr, after))


def set_lines_and_errors(run, d):
    path = write(os.path.join(d, "set", "b.hdr"), sample_header.header("<"))
    r = run("--set", "dim.pixdim[1]=0.1", "--set", "hist.descrip=café\ttab", "--set",
            "dim.datatype=4 = Int-16", path)
    check("--set: one escaped line per changed field, in the order named",
          r.returncode == 0 and r.stdout.decode().splitlines() == [
              f"{path}: dim.pixdim[1]: 3 -> 0.1",
              f"{path}: hist.descrip:  -> café\\ttab",
              f"{path}: dim.datatype: 16 = Float-32 -> 4 = Int-16"], (r.stdout, r.stderr))
    data = json.loads(run("--json", path).stdout)[0]["fields"]
    check("--set: the values read back", data[22]["number"] == 0.1 and
          data[39]["value"] == "café\ttab" and data[18]["number"] == 4, data[22])
    for args, message in [
            (["--set", "dim.dim[1]=70000"], "dim.dim[1]: 70000 is outside the int16 range"),
            (["--set", "key.sizeof_hdr=348"], "key.sizeof_hdr cannot be set"),
            (["--set", "dim.pixdm[1]=1"], "did you mean 'dim.pixdim[1]'?"),
            (["--set", "hist.descrip=" + "x" * 81], "hist.descrip"),
            (["--set", "hist.descrip=\u4e2d"], "hist.descrip"),
            (["-n"], "--dry-run applies to --set and --fix only"),
            (["--set", "hist.orient=1", "--check"], "exclude each other")]:
        before = content(path)
        r = run(*args, path)
        check(f"usage error {args}: exit 2, named, nothing written", r.returncode == 2 and
              message in r.stderr.decode() and content(path) == before, r.stderr)


def refusals(run, d):
    good = write(os.path.join(d, "ref", "good.hdr"), sample_header.header("<"))
    short = write(os.path.join(d, "ref", "short.hdr"), b"short")
    linked = write(os.path.join(d, "ref", "linked.hdr"), sample_header.header("<"))
    os.link(linked, linked + ".second")
    target = write(os.path.join(d, "ref", "target.hdr"), sample_header.header(">"))
    link = os.path.join(d, "ref", "link.hdr")
    os.symlink("target.hdr", link)
    kept = {p: content(p) for p in (short, linked)}
    with open(good, "rb") as stdin:
        r = subprocess.run([run.tool, "--set", "hist.orient=2", short, "-", linked, link, good],
                           stdin=stdin, capture_output=True, timeout=60)
    err = r.stderr.decode()
    check("refused files are named, the others edited, exit 1", r.returncode == 1 and
          f"{short}: not edited" in err and "-: not edited: standard input" in err and
          f"{linked}: not edited" in err and "hard link" in err and
          r.stdout.decode().count("hist.orient") == 2, (r.stdout, err))
    check("refused files are untouched", all(content(p) == b for p, b in kept.items()))
    check("a link is edited at its target and stays a link", os.path.islink(link) and
          json.loads(run("--json", target).stdout)[0]["fields"][41]["number"] == 2)
    check("no temporary file is left", leftovers(os.path.dirname(good)) == [])


def unwritable(run, d):
    """As nobody: a read-only folder and a read-only file are refused, nothing left behind."""
    if NOBODY is None:
        return
    tool = runnable_copy(run.tool, d)
    folder = os.path.join(d, "ro")
    locked_dir = write(os.path.join(folder, "dir", "a.hdr"), sample_header.header("<"))
    locked_file = write(os.path.join(folder, "file", "b.hdr"), sample_header.header("<"))
    for path in (locked_dir, locked_file):
        os.chown(path, NOBODY, -1)
    os.chown(os.path.dirname(locked_file), NOBODY, -1)
    os.chmod(os.path.dirname(locked_dir), 0o555)
    os.chmod(locked_file, 0o444)
    os.chmod(folder, 0o755)
    for path, why in ((locked_dir, "Permission denied"), (locked_file, "not writable")):
        before = content(path)
        r = subprocess.run([tool, "--set", "hist.orient=3", path], capture_output=True,
                           timeout=60, user=NOBODY)
        check(f"{why}: exit 1, named, untouched, nothing left", r.returncode == 1 and
              why in r.stderr.decode() and content(path) == before and
              leftovers(os.path.dirname(path)) == [], r.stderr)


def round_trips(run, d):
    """--set FIELD=V with V as --json shows it leaves every byte as it was."""
    folder = os.path.join(d, "varied")
    os.makedirs(folder)
    subprocess.run([sys.executable, os.path.join(BENCH, "varied_headers.py"), folder, "40"],
                   check=True)
    unchanged = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        before = content(path)
        fields = json.loads(run("--json", path).stdout)[0]["fields"]
        sets = []
        for f in fields[1:]:
            if "number" not in f:
                size = int(f["type"][5:-1]) if "[" in f["type"] else 1
                raw = before[f["offset"]:f["offset"] + size]
                if raw.rstrip(b"\0").count(b"\0") == 0:
                    sets += ["--set", f"{f['name']}={f['value']}"]
            elif f["number"] is not None:
                number = f["number"]
                sets += ["--set", f"{f['name']}={json.dumps(number)}"]
        r = run(*sets, path)
        unchanged.append(r.returncode == 0 and r.stdout == b"" and content(path) == before)
    check("every field set to its own --json value: the file unchanged",
          all(unchanged) and len(unchanged) == 40, unchanged)


def racing_editors(run, d, rounds):
    """Eight processes set eight fields of one file at once: no edit is lost."""
    path = write(os.path.join(d, "race", "r.hdr"), sample_header.header("<"))
    fields = [f"dim.dim[{i}]" for i in range(1, 8)] + ["hist.views"]
    lost = []
    for n in range(1, rounds + 1):
        editors = [subprocess.Popen([run.tool, "--set", f"{field}={n}", path],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                   for field in fields]
        failed = [e.wait() for e in editors]
        values = json.loads(run("--json", path).stdout)[0]["fields"]
        got = {f["name"]: f.get("number") for f in values}
        if any(failed) or any(got[field] != n for field in fields):
            lost.append((n, failed, [got[field] for field in fields]))
            break
    check(f"eight editors, {rounds} rounds: every edit in the file", not lost, lost)
    check("racing editors leave no temporary file", leftovers(os.path.dirname(path)) == [])


def main(tool):
    def run(*args):
        return subprocess.run([tool, *args], capture_output=True, timeout=120)
    run.tool = os.path.abspath(tool)
    with tempfile.TemporaryDirectory() as d:
        for case in (fix_then_backup, fixes_in_every_format, set_lines_and_errors, refusals,
                     unwritable, round_trips):
            case(run, d)
        racing_editors(run, d, int(os.environ.get("NIMBO_EDIT_ROUNDS", "100")))
        shutil.rmtree(os.path.join(d, "ro"), ignore_errors=True)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
