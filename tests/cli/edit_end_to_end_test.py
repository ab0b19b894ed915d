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
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from checks import Checks  # noqa: E402
import sample_header  # noqa: E402
from unprivileged import NOBODY, runnable_copy  # noqa: E402
from files import content, leftovers, write  # noqa: E402

check = Checks()
BENCH = os.path.join(os.path.dirname(__file__), "..", "..", "bench")
NOTHING_FIXED = b"nimbo-hdr: fix: 0 fields changed in 0 files, 0 findings left\n"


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


def gzip_member(data, name=b"", mtime=0, system=3):
    """One gzip member as gzip(1) writes it: FNAME when named, deflate at level 6."""
    flags = 0x08 if name else 0
    head = b"\x1f\x8b\x08" + bytes([flags]) + struct.pack("<I", mtime) + b"\x00" + bytes([system])
    if name:
        head += name + b"\x00"
    deflate = zlib.compressobj(6, zlib.DEFLATED, -zlib.MAX_WBITS)
    return (head + deflate.compress(data) + deflate.flush() +
            struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF))


def single_file(order="<", voxels=4096):
    """A single-file NIfTI-1 image whose voxels compress as images do: not to nothing. Its qform
    (code 1 at byte 252, where Analyze keeps orient) is the identity: nothing for --fix."""
    header = sample_header.header(order, dim=(3, 16, 16, 16), datatype=4, bitpix=16,
                                  pixdim=(1.0, 3.0, 3.0, 3.5), vox_offset=352.0, orient=1,
                                  magic=b"n+1\0")
    return header + bytes(4) + bytes((i * 7 + i // 13) % 251 for i in range(voxels * 2))


def with_descrip(data, text):
    return data[:148] + text.ljust(80, b"\0") + data[228:]


def compressed_files(run, d):
    """.nii.gz and .hdr.gz are edited: the content streamed through, one member written, the
    gzip name, time and system byte kept, bytes after the members kept, the image file alone."""
    folder = os.path.join(d, "gz")
    data = single_file()
    pair_header = sample_header.header(">", magic=b"ni1\0")
    cases = [
        # label, stored bytes, content, what the new file must be made of: member fields, after
        ("a named .nii.gz", gzip_member(data, b"scan.nii", 1700000000, 3), data,
         (b"scan.nii", 1700000000, 3), b""),
        ("made elsewhere (OS byte 11) with no name", gzip_member(data, b"", 0, 11), data,
         (b"", 0, 11), b""),
        ("two members, as gzip -c a b > c makes", gzip_member(data[:1000], b"first", 5, 3) +
         gzip_member(data[1000:], b"second", 6, 3), data, (b"first", 5, 3), b""),
        ("zeros after the member", gzip_member(data, b"pad", 9, 3) + bytes(512), data,
         (b"pad", 9, 3), bytes(512)),
        ("a pair header", gzip_member(pair_header, b"p.hdr", 77, 3), pair_header,
         (b"p.hdr", 77, 3), b""),
    ]
    for label, stored, inner, (name, mtime, system), after in cases:
        suffix = ".hdr.gz" if inner is pair_header else ".nii.gz"
        path = write(os.path.join(folder, "case" + suffix), stored)
        image = write(path[:-7] + ".img.gz", gzip_member(bytes(64 * 64 * 32 * 4)))
        image_state = os.stat(image)
        r = run("--set", "hist.descrip=edited", path)
        new = content(path)
        want = with_descrip(inner, b"edited")
        check(f"{label}: edited, one line, exit 0",
              r.returncode == 0 and r.stdout == f"{path}: hist.descrip:  -> edited\n".encode(),
              (r.returncode, r.stdout, r.stderr))
        check(f"{label}: one member of level 6 with the old name, time and system, then the "
              "bytes that followed", new == gzip_member(want, name, mtime, system) + after,
              (new[:40], gzip_member(want, name, mtime, system)[:40]))
        kept = os.stat(image)
        check(f"{label}: the image file beside it is never opened for writing",
              (kept.st_ino, kept.st_mtime_ns, kept.st_ctime_ns) ==
              (image_state.st_ino, image_state.st_mtime_ns, image_state.st_ctime_ns))
        check(f"{label}: nothing left behind", leftovers(folder) == [])
        shutil.rmtree(folder)

    # A change to nothing, a dry run and a backup, as for a plain file.
    path = write(os.path.join(folder, "same.nii.gz"), gzip_member(data, b"same", 1, 3))
    before, inode = content(path), os.stat(path).st_ino
    for args in (["--set", "dim.dim[1]=16"], ["--set", "hist.descrip="], ["--fix", "-r"]):
        r = run(*args, path if args[0] == "--set" else folder)
        quiet = b"" if args[0] == "--set" else NOTHING_FIXED
        check(f"{' '.join(args)} changing nothing in a .nii.gz: no line, no refusal, exit 0",
              (r.returncode, r.stdout, r.stderr) == (0, b"", quiet) and content(path) == before
              and os.stat(path).st_ino == inode, (r.returncode, r.stdout, r.stderr))
    r = run("-n", "--set", "dim.dim[1]=17", path)
    check("-n on a .nii.gz: the line, nothing written", r.returncode == 0 and
          r.stdout.endswith(b"dim.dim[1]: 16 -> 17\n") and content(path) == before, r.stderr)
    r = run("--backup", "--set", "dim.dim[1]=17", path)
    check("--backup keeps the old compressed file as FILE~",
          r.returncode == 0 and content(path + "~") == before and content(path) != before)
    shutil.rmtree(folder)

    # Data that is corrupt or ends early past the header is refused whole, by the dry run too.
    good = gzip_member(data, b"bad", 1, 3)
    middle = len(good) // 2
    broken = [("corrupt", good[:middle] + bytes([good[middle] ^ 0xFF]) + good[middle + 1:],
               "compressed data is corrupt"),
              ("cut short", good[:-40], "compressed data ends early")]
    for label, stored, says in broken:
        path = write(os.path.join(folder, label.replace(" ", "-") + ".nii.gz"), stored)
        runs = [run(*dry, "--set", "dim.dim[1]=17", path) for dry in ([], ["-n"])]
        check(f"{label}: refused with its message, exit 1, untouched, nothing left",
              runs[0].returncode == 1 and
              f"nimbo-hdr: {path}: not edited: reading the file: {says}\n".encode() ==
              runs[0].stderr
              and content(path) == stored and leftovers(folder) == [], runs[0].stderr)
        check(f"{label}: -n refuses the same", (runs[1].returncode, runs[1].stderr) ==
              (runs[0].returncode, runs[0].stderr), runs[1].stderr)
        r = run("--set", "dim.dim[1]=16", path)
        check(f"{label}: a change to nothing is still no refusal",
              (r.returncode, r.stdout, r.stderr) == (0, b"", b""), r.stderr)

    # A refusal names the content's size, which only its end tells.
    longer = sample_header.header("<") + bytes(5000)
    path = write(os.path.join(folder, "long.hdr.gz"), gzip_member(longer))
    r = run("--set", "dim.dim[1]=17", path)
    check("a compressed header longer than 348 bytes without a NIfTI magic: refused with its "
          "whole size", r.returncode == 1 and b"the file has 5348 bytes" in r.stderr, r.stderr)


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
                     compressed_files, unwritable, round_trips):
            case(run, d)
        racing_editors(run, d, int(os.environ.get("NIMBO_EDIT_ROUNDS", "100")))
        shutil.rmtree(os.path.join(d, "ro"), ignore_errors=True)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
