"""The walk over many files at every number of jobs, run by a user without root's rights: the
output is the same byte for byte whatever -j is, with standard input, folders that cannot be
searched and missing files among more files than the reader threads hold at once. The
ThreadSanitizer build runs this script too. Usage: walk_test.py NIMBO_HDR"""

import os
import resource
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from checks import Checks  # noqa: E402
from terminal import on_terminal  # noqa: E402
import sample_header  # noqa: E402
from unprivileged import NOBODY, runnable_copy  # noqa: E402
from files import write  # noqa: E402

check = Checks()
JOBS = ("1", "2", "4", "16")
# LeakSanitizer's check at exit needs a thread of its own and cannot run under strace.
NO_LEAK_CHECK = {**os.environ, "ASAN_OPTIONS": "detect_leaks=0"}
# Each run more than once: a race shows only now and then.
TRIES = int(os.environ.get("NIMBO_WALK_TRIES", "2"))


def make_tree(d):
    """300 folders that cannot be searched, then 3,000 headers, every third with its image."""
    tree = os.path.join(d, "tree")
    for i in range(300):
        locked = os.path.join(tree, "a", f"locked{i:03d}")
        os.makedirs(locked)
        os.chmod(locked, 0)
    files = []
    for i in range(3000):
        path = write(os.path.join(tree, "b", f"h{i:05d}.hdr"),
                     sample_header.header("<>"[i % 2], descrip=str(i).encode())
                     if i % 7 else b"short")
        if i % 3 == 0:
            write(path[:-4] + ".img", b"\0" * 10)
        files.append(path)
    return tree, files


def same_for_every_jobs(tool, label, args, stdin_path=None):
    def run(jobs):
        with open(stdin_path or os.devnull, "rb") as stdin:
            r = subprocess.run([tool, "-j", jobs, *args], stdin=stdin, capture_output=True,
                               timeout=600, user=NOBODY)
        return r.stdout, r.stderr, r.returncode
    first = run("1")
    differing = [jobs for jobs in JOBS[1:] for _ in range(TRIES) if run(jobs) != first]
    check(f"{label}: the same output at -j {', '.join(JOBS)}", not differing and
          b"ThreadSanitizer" not in first[1], (differing, first[1][-600:]))
    return first


def main(tool):
    with tempfile.TemporaryDirectory() as d:
        tool = runnable_copy(os.path.abspath(tool), d)
        tree, files = make_tree(d)
        stdin = write(os.path.join(d, "stdin.hdr"), sample_header.header(">"))
        missing = os.path.join(d, "missing.hdr")
        outputs = {}
        for mode in (["--table"], ["--json"], ["--check"], ["--check", "--json"], []):
            out = same_for_every_jobs(tool, f"-r {' '.join(mode)}", [*mode, "-r", tree])
            outputs[" ".join(mode)] = out
            if mode == ["--table"]:
                check("-r: every header and every folder that cannot be searched",
                      out[0].count(b"\n") == 3001 and out[1].count(b"Permission denied") == 300,
                      out[1][:300])

        # While reads are fast, one reader prepares texts beside the writer for each core the
        # program may use past the writer's: the same output on one core, on two and on all.
        cores = sorted(os.sched_getaffinity(0))
        for mode in (["--table"], ["--json"], ["--check"]):
            for use in (cores[:1], cores[:2]):
                r = subprocess.run([tool, "-j", "16", *mode, "-r", tree], capture_output=True,
                                   timeout=600, user=NOBODY,
                                   preexec_fn=lambda use=use: os.sched_setaffinity(0, use))
                check(f"-r {' '.join(mode)} on {len(use)} of {len(cores)} cores: the same output",
                      (r.stdout, r.stderr, r.returncode) == outputs[" ".join(mode)],
                      r.stderr[-300:])
        mixed = [*files[:1500], "-", missing, *files[1500:]]
        for mode in (["--table"], ["--json"], ["--check"], ["--diff"], ["--diff", "--json"]):
            out = same_for_every_jobs(tool, f"- among files {' '.join(mode)}", [*mode, *mixed],
                                      stdin)
            if mode == ["--table"]:
                check("- is read once, in its place", out[0].split(b"\n")[1501].startswith(
                    b"-\tOK\tBigEndian"), out[0].split(b"\n")[1501][:80])

        # Slow storage, made real by delaying each read in the kernel's answer: every reader
        # thread then reads, one file at a time.
        slow = ["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=pread64",
                "-e", "inject=pread64:delay_exit=300"]
        for mode in (["--table"], ["--check"]):
            runs = [subprocess.run([*slow, tool, "-j", jobs, *mode, *files[:1000], missing],
                                   capture_output=True, timeout=600, env=NO_LEAK_CHECK)
                    for jobs in ("1", "16", "16")]
            outputs = [(r.stdout, r.stderr, r.returncode) for r in runs]
            check(f"slow reads {' '.join(mode)}: the same output at -j 1 and -j 16",
                  outputs[1:] == outputs[:1] * 2 and b"ThreadSanitizer" not in runs[1].stderr,
                  [o[1][-300:] for o in outputs])

        # A diagnostic appears after the output written before it, also on a terminal.
        a, b = files[1], files[2]
        shown = on_terminal(tool, "--table", a, missing, b).replace(b"\r\n", b"\n")
        lines = shown.split(b"\n")
        check("on a terminal the error stands between the rows it came between",
              [line.split(b"\t")[0] for line in lines[:4]] ==
              [b"path", a.encode(), f"nimbo-hdr: {missing}: No such file or directory".encode(),
               b.encode()], lines[:4])

        # Standard input that cannot be read is named in every mode.
        for mode in ([], ["--table"], ["--json"], ["--check"]):
            directory = os.open(d, os.O_RDONLY)
            r = subprocess.run([tool, *mode, "-"], stdin=directory, capture_output=True,
                               timeout=60)
            os.close(directory)
            check(f"- that is a directory {' '.join(mode)}: named with the system's words",
                  r.stderr.startswith(b"nimbo-hdr: -: Is a directory\n") and r.returncode == 1,
                  (r.stderr, r.returncode))

        # A folder of headers without image files is listed once, not once per header.
        lone = [write(os.path.join(d, "lone", f"l{i:03d}.hdr"), sample_header.header("<"))
                for i in range(200)]
        for args in (["-r", os.path.dirname(lone[0])], lone):
            trace = os.path.join(d, "trace")
            subprocess.run(["strace", "-f", "-qq", "-e", "trace=openat", "-o", trace, tool,
                            "--check", *args], capture_output=True, timeout=120)
            with open(trace, encoding="utf-8", errors="replace") as f:
                listings = [line for line in f if "O_DIRECTORY" in line and "lone" in line]
            check(f"--check {args[0]}...: the folder listed once", len(listings) == 1,
                  listings[:3])

        # Threads that cannot be started end the run with one line, never an abort.
        def few_processes():
            resource.setrlimit(resource.RLIMIT_NPROC, (2, 2))
        if NOBODY is not None:
            r = subprocess.run([tool, "-j", "4", "--table", *files[:50]], capture_output=True,
                               timeout=60, user=NOBODY, preexec_fn=few_processes,
                               env=NO_LEAK_CHECK)
            check("a thread that cannot be started: exit 2 and one line", r.returncode == 2 and
                  r.stderr == b"nimbo-hdr: cannot start a reader thread: "
                              b"Resource temporarily unavailable\n", (r.returncode, r.stderr))
        for root, dirs, _ in os.walk(tree):
            for name in dirs:
                os.chmod(os.path.join(root, name), 0o755)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
