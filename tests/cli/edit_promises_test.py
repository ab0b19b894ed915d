"""What editing keeps, tried as a hostile but fair user would: ACLs and extended attributes,
sparse images, refusals that a dry run gives as the run does, two names of one file, reader
threads that cannot start, interrupts, long names, processes that write the file meanwhile and
the NIfTI-1 magic.
Usage: edit_promises_test.py NIMBO_HDR"""

import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from checks import Checks  # noqa: E402
import sample_header  # noqa: E402
from unprivileged import NOBODY, runnable_copy  # noqa: E402
from files import content, leftovers, write  # noqa: E402

check = Checks()


def acl_and_attributes(run, d):
    """The ACL, its mask and a user attribute survive an edit; the group gains nothing."""
    path = write(os.path.join(d, "acl", "g.hdr"), sample_header.header("<"))
    os.chmod(path, 0o640)
    try:
        subprocess.run(["setfacl", "-m", "u:nobody:rw,g::r,o::-", path], check=True,
                       capture_output=True)
        os.setxattr(path, "user.note", b"scanner 3")
    except (OSError, subprocess.CalledProcessError, FileNotFoundError) as error:
        print(f"skipped ACLs and attributes: this file system or machine lacks them ({error})")
        return

    def acl():
        return subprocess.run(["getfacl", "-cp", path], capture_output=True).stdout
    before, mode = acl(), os.stat(path).st_mode
    r = run("--set", "hist.descrip=x", path)
    check("an edit keeps the ACL (mask and group entries as they were)",
          r.returncode == 0 and acl() == before and b"group::r--" in before, (before, acl()))
    check("an edit keeps the mode and the user attribute",
          os.stat(path).st_mode == mode and os.getxattr(path, "user.note") == b"scanner 3")
    backup = run("--set", "hist.descrip=y", "--backup", path)
    check("the backup carries them too", backup.returncode == 0 and
          os.getxattr(path + "~", "user.note") == b"scanner 3" and
          subprocess.run(["getfacl", "-cp", path + "~"], capture_output=True).stdout == before)
    # A folder's default ACL is what new files get: the edited file keeps its own instead.
    inherit = os.path.join(d, "acl", "inherit")
    os.makedirs(inherit)
    plain = write(os.path.join(inherit, "p.hdr"), sample_header.header(">"))
    os.chmod(plain, 0o644)
    subprocess.run(["setfacl", "-d", "-m", "u:nobody:rwx", inherit], check=True)
    run("--set", "hist.descrip=z", plain)
    plain_acl = subprocess.run(["getfacl", "-cp", plain], capture_output=True).stdout
    check("a folder's default ACL is not given to the edited file",
          b"nobody" not in plain_acl and os.stat(plain).st_mode & 0o777 == 0o644, plain_acl)


def sparse_image(run, d):
    """A 256 MiB single file of 8 KiB data takes no more room after an edit."""
    path = os.path.join(d, "sparse", "s.nii")
    write(path, sample_header.header("<", vox_offset=352.0, magic=b"n+1\0") + b"\0" * 4)
    with open(path, "r+b") as f:
        f.truncate(256 << 20)
        f.seek(200 << 20)
        f.write(b"v" * 8192)
    before = os.stat(path).st_blocks
    if before * 512 > 1 << 20:
        print("skipped the sparse file: this file system does not keep holes")
        return
    r = run("--set", "hist.descrip=sparse", path)
    after = os.stat(path)
    check("a sparse .nii stays sparse: no more blocks than before and a page",
          r.returncode == 0 and after.st_blocks * 512 <= before * 512 + 4096 and
          after.st_size == 256 << 20, (before, after.st_blocks, r.stderr))
    with open(path, "rb") as f:
        f.seek(200 << 20)
        check("and its data are where they were", f.read(8192) == b"v" * 8192)


def refusals_with_and_without_dry_run(run, d):
    """Each refusal, as nobody where permissions decide: -n says exactly what the run says."""
    tool = runnable_copy(run.tool, d) if NOBODY is not None else run.tool
    base = os.path.join(d, "refuse")

    def header(name, order="<"):
        return write(os.path.join(base, name), sample_header.header(order))

    def hard_link():
        path = header("linked/h.hdr")
        os.link(path, path + ".other")
        return path

    def read_only():
        path = header("ro/r.hdr")
        os.chmod(path, 0o444)
        return path

    def sticky_folder():
        path = header("sticky/s.hdr")
        os.chmod(path, 0o666)
        os.chmod(os.path.dirname(path), 0o1777)
        return path

    def read_only_folder():
        path = header("rodir/f.hdr")
        os.chmod(path, 0o666)
        os.chmod(os.path.dirname(path), 0o555)
        return path

    def anothers_file():
        path = header("acl/a.hdr")
        os.chmod(path, 0o640)
        os.chmod(os.path.dirname(path), 0o777)
        subprocess.run(["setfacl", "-m", "u:nobody:rw", path], check=True)
        return path

    def long_backup_name():
        path = header("long/" + "b" * 250 + ".hdr")
        os.chmod(path, 0o666)
        os.chmod(os.path.dirname(path), 0o777)
        return path

    def nifti_magic():
        path = write(os.path.join(base, "magic", "n.nii"), sample_header.header(
            "<", vox_offset=352.0, magic=b"n+1\0") + b"\0" * 4 + b"v" * 64)
        os.chmod(path, 0o666)
        os.chmod(os.path.dirname(path), 0o777)
        return path

    privileged = NOBODY is not None
    cases = [
        # label, make, --set, extra options, what stderr says, as nobody
        ("hard link", hard_link, "hist.descrip=y", [], "hard links", False),
        ("read-only file", read_only, "hist.descrip=y", [],
         "the file is not writable: Permission denied", True),
        ("sticky folder", sticky_folder, "hist.descrip=y", [],
         "renaming the temporary file over the file: Operation not permitted", True),
        ("read-only folder", read_only_folder, "hist.descrip=y", [],
         "creating the temporary file: Permission denied", True),
        ("another's file, writable through its ACL", anothers_file, "hist.descrip=y", [],
         "which this user cannot give the new file: replacing it would change its owner", True),
        ("backup name too long", long_backup_name, "hist.descrip=y", ["--backup=.orig.bak"],
         "the backup's name would be 263 bytes long, and the file system allows 255", False),
        ("NIfTI-1 magic", nifti_magic, "hist.smin=0", [],
         'bytes 344-347 hold the NIfTI-1 magic "n+1"', False),
    ]
    for label, make, assignment, extra, says, as_nobody in cases:
        if as_nobody and not privileged:
            print(f"skipped '{label}': not root, so no other user to be")
            continue
        path = make()
        os.chmod(base, 0o755)
        os.chmod(os.path.dirname(path), os.stat(os.path.dirname(path)).st_mode | 0o005)
        before = content(path)
        user = NOBODY if as_nobody else None
        runs = [subprocess.run([tool, *dry, "--set", assignment, *extra, path], user=user,
                               capture_output=True, timeout=60) for dry in ([], ["-n"])]
        real, dry = runs
        check(f"{label}: refused, exit 1, untouched, nothing left",
              real.returncode == 1 and says in real.stderr.decode() and content(path) == before
              and leftovers(os.path.dirname(path)) == [], (real.returncode, real.stderr))
        check(f"{label}: -n gives the same lines and exit status",
              (dry.returncode, dry.stdout, dry.stderr) ==
              (real.returncode, real.stdout, real.stderr), (dry.stderr, real.stderr))
        # Setting a field to the value it holds changes nothing, so nothing is refused.
        for dry_run in ([], ["-n"]):
            r = subprocess.run([tool, *dry_run, "--set", "dim.dim[1]=64", *extra, path], user=user,
                               capture_output=True, timeout=60)
            check(f"{label}: a change to nothing {' '.join(dry_run)}is no refusal: exit 0, "
                  "no line", (r.returncode, r.stdout, r.stderr) == (0, b"", b""),
                  (r.returncode, r.stderr))
        if label == "hard link":
            write(path[:-4] + ".img", b"\0" * (64 * 64 * 32 * 4))
            r = run("--fix", path)
            check("--fix of a clean hard-linked file: nothing to do, exit 0",
                  (r.returncode, r.stdout, r.stderr) ==
                  (0, b"", b"nimbo-hdr: fix: 0 fields changed in 0 files, 0 findings left\n"),
                  r.stderr)
    os.chmod(os.path.join(base, "rodir"), 0o755)


def one_file_named_twice(run, d):
    """x.hdr and ./x.hdr are one file: edited in argument order whatever the reader threads."""
    folder = os.path.join(d, "twice")
    outputs = set()
    for jobs in ("1", "2", "16"):
        shutil.rmtree(folder, ignore_errors=True)
        names = [f"o{i:02}.hdr" for i in range(1, 16)] + ["x.hdr"]
        for name in names:
            write(os.path.join(folder, name), sample_header.header("<"))
        r = subprocess.run([run.tool, "-j", jobs, "--set", "dim.dim[1]=9", *names, "./x.hdr"],
                           cwd=folder, capture_output=True, timeout=60)
        outputs.add((r.returncode, r.stdout, r.stderr))
    (status, out, _), = outputs if len(outputs) == 1 else ((None, b"", b""),)
    check("two names of one file: the same output at -j 1, 2 and 16, the first name edits it",
          len(outputs) == 1 and status == 0 and out.decode().splitlines()[-1] ==
          "x.hdr: dim.dim[1]: 64 -> 9" and b"./x.hdr" not in out, outputs)


def threads_that_cannot_start(run, d):
    """With too few processes allowed, the run fails before it edits anything."""
    if NOBODY is None:
        print("skipped the thread limit: not root, so no other user to be limited")
        return
    tool = runnable_copy(run.tool, d)
    folder = os.path.join(d, "nproc")
    paths = [write(os.path.join(folder, f"h{i:03}.hdr"), sample_header.header("<"))
             for i in range(300)]
    os.chmod(folder, 0o777)
    for path in paths:
        os.chmod(path, 0o666)
    before = [content(p) for p in paths]

    def limit():
        resource.setrlimit(resource.RLIMIT_NPROC, (8, 8))
    # LeakSanitizer needs a thread of its own at exit, which the limit refuses it too.
    no_leak_check = {**os.environ, "ASAN_OPTIONS": "detect_leaks=0"}
    r = subprocess.run([tool, "--set", "dim.dim[1]=9", *paths], user=NOBODY, preexec_fn=limit,
                       capture_output=True, timeout=120, env=no_leak_check)
    edited = sum(content(p) != b for p, b in zip(paths, before))
    printed = r.stdout.decode().count("\n")
    check("threads that cannot start: exit 2, and no file changed without its line",
          r.returncode == 2 and b"nimbo-hdr: cannot start " in r.stderr and
          edited == printed, (r.returncode, r.stderr, edited, printed))


def interrupts(run, d):
    """SIGINT, SIGTERM and SIGHUP amid an edit of 600 files leave no temporary file."""
    folder = os.path.join(d, "interrupt")
    paths = [write(os.path.join(folder, f"h{i:03}.hdr"), sample_header.header("<"))
             for i in range(600)]
    rng = random.Random(21)
    left, ended = [], []
    for round_ in range(9):
        sig = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)[round_ % 3]
        p = subprocess.Popen([run.tool, "--set", f"dim.dim[1]={round_ + 1}", *paths],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0.005, 0.15))
        p.send_signal(sig)
        ended.append(p.wait() in (-sig, 0))
        left += leftovers(folder)
    check("interrupts end the run as the signal would and leave no temporary file",
          all(ended) and not left, (ended, left))


def longest_name(run, d):
    """A 255-byte name can be edited, since the temporary name is short whatever the file's."""
    path = write(os.path.join(d, "names", "n" * 251 + ".hdr"), sample_header.header(">"))
    r = run("--set", "dim.dim[1]=5", path)
    check("a 255-byte name is edited", r.returncode == 0 and r.stdout.endswith(b"64 -> 5\n") and
          leftovers(os.path.dirname(path)) == [], r.stderr)


def deep_tree(run, d):
    """-r reaches headers 2,500 folders down, far past PATH_MAX, and edits them there."""
    top = os.path.join(d, "deep")
    os.makedirs(top)
    depths = (1, 2000, 2100, 2500)
    fd = os.open(top, os.O_RDONLY)
    for depth in range(1, depths[-1] + 1):
        os.mkdir("dd", dir_fd=fd)
        below = os.open("dd", os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = below
        if depth in depths:
            h = os.open("h.hdr", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
            os.write(h, sample_header.header("<"))
            os.close(h)
        if depth == depths[-1]:
            img = os.open("h.img", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
            os.write(img, bytes(64 * 64 * 32 * 4))
            os.close(img)
    os.close(fd)
    r = run("--table", "-r", top)
    rows = r.stdout.splitlines()[1:]
    check("-r 2,500 folders deep: every header reached, in sorted order (dd before h.hdr)",
          r.returncode == 0 and [row.count(b"/dd") for row in rows] == list(reversed(depths)) and
          all(b"\tOK\t" in row for row in rows),
          (r.returncode, r.stderr[-300:], [(row.count(b"/dd"), row[-40:]) for row in rows]))
    r = run("--check", "-r", top)
    check("--check -r finds the image file beside the deepest header too",
          r.stdout.count(b": img-missing: ") == len(depths) - 1, r.stdout[-300:])
    r = run("--set", "dim.dim[1]=7", "-r", top)
    check("--set -r edits them all, however deep",
          r.returncode == 0 and r.stdout.count(b"64 -> 7\n") == len(depths), r.stderr[-300:])
    r = run("--table", "--fields", "dim.dim[1]", "-r", top)
    check("and they read back edited",
          [row.split(b"\t")[-1] for row in r.stdout.splitlines()[1:]] == [b"7"] * len(depths))
    subprocess.run(["rm", "-rf", top], check=True)  # Python's rmtree recurses too deep for it


APPENDER = """
import os, sys, time
path, holds = sys.argv[1], sys.argv[2] == "holds"
held = os.open(path, os.O_WRONLY | os.O_APPEND) if holds else None
count = 0
print("ready", flush=True)
while not os.path.exists(path + ".stop"):
    fd = held if holds else os.open(path, os.O_WRONLY | os.O_APPEND)
    os.write(fd, b"%07d" % count + b"." * 4089)
    if not holds:
        os.close(fd)
    count += 1
    time.sleep(0.02)
print(count, flush=True)
"""


def open_writers(run, d):
    """A process appending to a .nii while it is edited ten times loses no byte: one that holds
    it open is refused by every edit, one that opens it for each record waits or is let go."""
    for holds in ("holds", "reopens"):
        path = write(os.path.join(d, "writers", holds + ".nii"), sample_header.header(
            "<", vox_offset=352.0, magic=b"n+1\0") + bytes(4) + b"v" * 4096)
        start = len(content(path))
        writer = subprocess.Popen([sys.executable, "-c", APPENDER, path, holds],
                                  stdout=subprocess.PIPE)
        writer.stdout.readline()
        runs = [run("--set", f"hist.descrip=edit {n}", path) for n in range(10)]
        write(path + ".stop", b"")
        written = int(writer.stdout.readline())
        writer.wait()
        records = b"".join(b"%07d" % i + b"." * 4089 for i in range(written))
        check(f"an appender that {holds}: every byte it wrote is in the file",
              content(path)[start:] == records, (len(content(path)) - start, len(records)))
        if holds == "holds":
            check("an appender that holds the file open: each edit refused, exit 1, named",
                  all(r.returncode == 1 and r.stderr == f"nimbo-hdr: {path}: not edited: another "
                      "process has it open for writing\n".encode() for r in runs),
                  [r.stderr for r in runs])
        check(f"an appender that {holds}: nothing left behind",
              leftovers(os.path.dirname(path)) == [])


def main(tool):
    def run(*args):
        return subprocess.run([tool, *args], capture_output=True, timeout=120)
    run.tool = os.path.abspath(tool)
    with tempfile.TemporaryDirectory() as d:
        for case in (acl_and_attributes, sparse_image, refusals_with_and_without_dry_run,
                     one_file_named_twice, threads_that_cannot_start, interrupts, longest_name,
                     open_writers, deep_tree):
            case(run, d)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
