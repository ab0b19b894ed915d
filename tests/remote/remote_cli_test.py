#!/usr/bin/env python3
"""nimbo-hdr's URL operands against the real servers of remote_servers_test.py, on loopback:
each remote run is compared byte for byte with the local run of the same files, the paths
aside (nginx over HTTPS and HTTP/2, moto's S3 with pages forced small, a versioned key and a
private object); the fault server's faults through the command line, one diagnostic each; an
annexed clone whose content was dropped, named and then read by range with --annex-urls; and a
bucket's listing sharded over four processes.

Usage: remote_cli_test.py NIMBO_HDR"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import remote_servers_test as servers  # noqa: E402

NIMBO = None
NIBABEL = "/usr/lib/python3/dist-packages/nibabel/tests/data"
# Pair headers (one with its image, made by nibabel), single files, gzip, NIfTI-2, 4-D: the
# kinds whose reads differ.
FIXTURES = ["analyze.hdr", "anatomical.nii", "example4d.nii.gz", "example_nifti2.nii.gz",
            "nifti1.hdr", "pair.hdr", "standard.nii.gz", "named.nii.gz"]
HEADERS = FIXTURES
MADE = None  # where the made fixtures are
MAKE_PAIR = r"""
import sys, numpy, nibabel
data = numpy.arange(4 * 5 * 6, dtype=numpy.int16).reshape(4, 5, 6)
nibabel.save(nibabel.Nifti1Pair(data, numpy.diag([2, 2, 2, 1])), sys.argv[1])
"""


def fixture(name):
    return os.path.join(MADE if name.startswith(("pair.", "named.")) else NIBABEL, name)


def make_named(path):
    """A .nii.gz whose gzip header names a file of 2,000 bytes: its header lies past the first
    KiB, so that inflating it needs a second range."""
    import gzip
    with open(os.path.join(NIBABEL, "anatomical.nii"), "rb") as f:
        data = f.read()
    with open(path, "wb") as out, gzip.GzipFile("n" * 2000, "wb", 6, out, 0) as packed:
        packed.write(data)
SCRATCH = None


def run(args, env=None):
    """nimbo-hdr's stdout and stderr as bytes, and its exit status, without the AWS settings of
    whoever runs the test."""
    full_env = {k: v for k, v in os.environ.items()
                if not k.startswith("AWS_") and k not in ("CURL_CA_BUNDLE", "SSL_CERT_FILE")}
    full_env.update(env or {})
    done = subprocess.run([NIMBO, *args], capture_output=True, env=full_env, timeout=300)
    return done.stdout, done.stderr, done.returncode


def with_paths_replaced(output, pairs):
    for local, remote in pairs:
        output = output.replace(local.encode(), remote.encode())
    return output


def fixture_folder(parent, names=FIXTURES):
    folder = os.path.join(parent, "files")
    os.makedirs(folder, exist_ok=True)
    for name in names:
        shutil.copy(fixture(name), folder)
        if name == "pair.hdr":
            shutil.copy(fixture("pair.img"), folder)
    return folder


class SameAsLocal:
    """Asserts that a command's run over URLs is its run over the local copies, paths aside."""

    def assert_same(self, command, local, remote, env, jobs=("-j1", "-j8")):
        """`local` and `remote` are operands below local_top and remote_top, the folder that
        holds the local copies and the URL of its copy on the server."""
        pairs = [(self.local_top, self.remote_top)]
        for job in jobs:
            with self.subTest(command=command, jobs=job):
                # The same -j: a page shows its command line.
                expected_out, expected_err, expected_status = run([*command, job, *local])
                out, err, status = run([*command, job, *remote], env)
                self.assertEqual(out, with_paths_replaced(expected_out, pairs))
                self.assertEqual(err, with_paths_replaced(expected_err, pairs))
                self.assertEqual(status, expected_status)


COMMANDS = [["show"], ["show", "--json"], ["info"], ["ls"], ["diff"], ["check", "--json"],
            ["check"], ["extensions"], ["stats", "--json"], ["page"], ["--check", "--json"],
            ["--stats", "--table"]]


class OverHttps(unittest.TestCase, SameAsLocal):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(dir=SCRATCH)
        cls.files = fixture_folder(cls.folder)
        make_bids(os.path.join(cls.files, "bids"))
        # nginx serves the folder "files" of its own.
        cls.key, cls.cert = servers.make_certificate(cls.folder)
        cls.port = servers.free_port()
        cls.nginx = servers.start_nginx(cls.folder, cls.port, cls.key, cls.cert)
        if cls.nginx is None:
            raise unittest.SkipTest("nginx could not be started (scripts/install-deps.sh test)")
        cls.env = {"CURL_CA_BUNDLE": cls.cert}
        cls.local_top, cls.remote_top = cls.files, f"https://127.0.0.1:{cls.port}"

    @classmethod
    def tearDownClass(cls):
        cls.nginx.terminate()
        cls.nginx.wait()

    def url(self, name):
        return f"https://127.0.0.1:{self.port}/{name}"

    def log(self):
        with open(os.path.join(self.folder, "access.log")) as f:
            lines = [line.split() for line in f]
        open(os.path.join(self.folder, "access.log"), "w").close()
        os.kill(self.nginx.pid, 10)  # SIGUSR1: reopen the log
        return lines

    def test_every_reading_command_as_locally(self):
        local = [os.path.join(self.files, name) for name in HEADERS]
        remote = [self.url(name) for name in HEADERS]
        # A page groups images outside BIDS by the depth of their paths, which here differs
        # between a URL and its local copy; over S3 it is compared.
        for command in (command for command in COMMANDS if command != ["page"]):
            self.assert_same(command, local, remote, self.env)

    def test_a_header_costs_one_range_over_one_connection(self):
        self.log()
        out, err, status = run(["info", "-j8", *[self.url(name) for name in HEADERS]], self.env)
        self.assertEqual(status, 0, err)
        log = self.log()
        # Each header's first KiB, the image file looked for beside a pair header, and past
        # a gzip name of 2,000 bytes the range that inflating still needs.
        asked = sorted(HEADERS + [name[:-4] + ".img" for name in HEADERS if name.endswith(".hdr")]
                       + ["named.nii.gz"])
        self.assertEqual(sorted(entry[5][1:] for entry in log), asked)
        ranges = {entry[4] for entry in log if entry[5] != "/named.nii.gz"}
        self.assertEqual(ranges, {"bytes=0-1023"})
        self.assertEqual([entry[4] for entry in log if entry[5] == "/named.nii.gz"],
                         ["bytes=0-1023", f"bytes=1024-{1024 + 4096 - 1}"])
        self.assertEqual({entry[1] for entry in log}, {"HTTP/2.0"})
        self.assertEqual(len({entry[0] for entry in log}), 1)

    def test_names_from_files0_from(self):
        names = b"".join(self.url(name).encode() + b"\0" for name in HEADERS[:3])
        listed = os.path.join(self.folder, "names")
        with open(listed, "wb") as f:
            f.write(names)
        local = [os.path.join(self.files, name) for name in HEADERS[:3]]
        expected, _, _ = run(["show", "--json", *local])
        out, err, status = run(["show", "--json", "--files0-from", listed], self.env)
        self.assertEqual((out, err, status),
                         (with_paths_replaced(expected, zip(local, names.decode().split("\0"))),
                          b"", 0))

    def test_a_folder_is_not_listed_and_an_edit_is_refused(self):
        cases = [
            (["check", "-r", self.url("")], 1,
             "an http(s):// folder cannot be listed: name its files with --files0-from"),
            (["set", "hist.descrip=x", self.url("anatomical.nii")], 1,
             "remote files are read only"),
            (["fix", self.url("anatomical.nii")], 1, "remote files are read only"),
            (["show", self.url("none.nii")], 1, "404 Not Found"),
            (["show", f"https://me:{SECRET}@127.0.0.1:{self.port}/anatomical.nii"], 1,
             "a URL with a user name or password in it is not taken: credentials come from "
             "the environment"),
        ]
        for args, expected_status, reason in cases:
            with self.subTest(args=args):
                out, err, status = run(args, self.env)
                lines = err.decode().splitlines()
                shown = args[-1].replace(f"me:{SECRET}", "***")
                self.assertEqual(lines[0], f"nimbo-hdr: {shown}: {reason}")
                self.assertEqual(status, expected_status)

    def test_a_dataset_that_cannot_be_listed_is_judged_as_none(self):
        # No sidecar of a dataset whose folders have no listing can be found: rather than judge
        # it by half its rules, its files get the header's rules alone, as outside a dataset.
        name = BIDS_DWI.removeprefix("bids/")
        alone = os.path.join(tempfile.mkdtemp(dir=SCRATCH), os.path.basename(name))
        shutil.copy(os.path.join(self.files, "bids", name), alone)
        expected_out, expected_err, expected_status = run(["check", "--json", alone])
        url = self.url(f"bids/{name}")
        out, err, status = run(["check", "--json", url], self.env)
        self.assertEqual((out, err, status), (expected_out.replace(alone.encode(), url.encode()),
                                              expected_err, expected_status))

    def test_tls_is_verified(self):
        out, err, status = run(["show", self.url("anatomical.nii")])
        self.assertEqual(status, 1)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn(b"certificate", err)


# ---------------------------------------------------------------- S3

SEED = r"""
import boto3, json, sys
endpoint, bucket, folder = sys.argv[1], sys.argv[2], sys.argv[3]
s3 = boto3.client("s3", endpoint_url=endpoint, region_name="us-east-1",
                  aws_access_key_id="AKIDSEED", aws_secret_access_key="seed-secret")
s3.create_bucket(Bucket=bucket)
s3.put_bucket_versioning(Bucket=bucket, VersioningConfiguration={"Status": "Enabled"})
versions = {}
for top, _, names in sorted(os.walk(folder)):
    for name in sorted(names):
        path = os.path.join(top, name)
        key = os.path.relpath(path, folder)
        with open(path, "rb") as f:
            reply = s3.put_object(Bucket=bucket, Key=key, Body=f.read(),
                                  ACL="private" if "private" in key else "public-read")
        versions[key] = reply["VersionId"]
print(json.dumps(versions))
""".replace("import boto3, json, sys", "import boto3, json, os, sys")

OVERWRITE = r"""
import boto3, sys
s3 = boto3.client("s3", endpoint_url=sys.argv[1], region_name="us-east-1",
                  aws_access_key_id="AKIDSEED", aws_secret_access_key="seed-secret")
s3.put_object(Bucket=sys.argv[2], Key=sys.argv[3], Body=b"not a header any more",
              ACL="public-read")
"""

SECRET = "moto-secret-never-shown"

# A small BIDS dataset: sidecars at the root and beside the images (a wrong TR, a .bval and a
# transposed .bvec of the wrong counts, one that does not parse), three runs of a kind, one unlike the others,
# and what the rules leave out: derivatives/, a hidden folder, a dataset of its own below.
DESCRIPTION = '{"Name": "nimbo", "BIDSVersion": "1.8.0"}\n'
BIDS_DWI = "bids/sub-01/dwi/sub-01_dwi.nii"
BIDS_FILES = [
    ("dataset_description.json", DESCRIPTION),
    ("task-rest_bold.json", '{"RepetitionTime": 2.0, "SliceTiming": [0, 0.5, 3]}\n'),
    ("dwi.json", '{"PhaseEncodingDirection": "j"}\n'),
    ("sub-01/func/sub-01_task-rest_bold.nii.gz", "example4d.nii.gz"),
    ("sub-01/func/sub-01_task-rest_bold.json", '{"RepetitionTime": 3.0}\n'),
    ("sub-01/dwi/sub-01_dwi.nii", "anatomical.nii"),
    ("sub-01/dwi/sub-01_dwi.bval", "0 1000\n"),
    ("sub-01/dwi/sub-01_dwi.bvec", "0 0 1\n1 0 0\n"),
    ("sub-02/func/sub-02_task-rest_bold.nii.gz", "standard.nii.gz"),
    ("sub-02/anat/sub-02_T1w.nii", "anatomical.nii"),
    ("sub-03/func/sub-03_task-rest_bold.nii.gz", "example4d.nii.gz"),
    ("sub-02/anat/sub-02_T1w.json", "{not json\n"),
    ("sub-02/nested/dataset_description.json", DESCRIPTION),
    ("sub-02/nested/sub-09/anat/sub-09_T1w.nii", "anatomical.nii"),
    ("derivatives/sub-01/anat/sub-01_T1w.nii", "anatomical.nii"),
    (".hidden/sub-03_T1w.nii", "anatomical.nii"),
]


def make_bids(folder):
    for key, content in BIDS_FILES:
        path = os.path.join(folder, key)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if content.endswith((".nii", ".nii.gz")):
            shutil.copy(os.path.join(NIBABEL, content), path)
        else:
            with open(path, "w") as f:
                f.write(content)


class OverS3(unittest.TestCase, SameAsLocal):
    @classmethod
    def setUpClass(cls):
        cls.python = servers.moto_python()
        if cls.python is None:
            raise unittest.SkipTest("no Python here imports moto and boto3 (set NIMBO_MOTO_PYTHON)")
        cls.folder = tempfile.mkdtemp(dir=SCRATCH)
        cls.port = servers.free_port()
        cls.log_path = os.path.join(cls.folder, "moto.log")
        cls.log_file = open(cls.log_path, "w")
        cls.moto = subprocess.Popen([cls.python, "-m", "moto.server", "-H", "127.0.0.1", "-p",
                                     str(cls.port)], stdout=cls.log_file, stderr=subprocess.STDOUT)
        if not servers.wait_for_port(cls.port, 60):
            cls.moto.kill()
            raise unittest.SkipTest("moto's server did not start")
        cls.endpoint = f"http://127.0.0.1:{cls.port}"
        # The bucket: four folders of headers (the shards), one nested deeper, other files
        # between them in the listing's order, and a private object.
        cls.tree = os.path.join(cls.folder, "tree")
        for shard in range(4):
            for depth, name in enumerate(HEADERS[shard:shard + 3]):
                where = os.path.join(cls.tree, "shards", f"ds{shard}",
                                     *(["sub-01", "anat"][:depth]))
                os.makedirs(where, exist_ok=True)
                shutil.copy(fixture(name), where)
                if name == "pair.hdr":
                    shutil.copy(fixture("pair.img"), where)
                with open(os.path.join(where, "notes.txt"), "w") as f:
                    f.write("not a header\n")
        make_bids(os.path.join(cls.tree, "bids"))
        shutil.copy(os.path.join(NIBABEL, "anatomical.nii"), os.path.join(cls.tree, "private.nii"))
        shutil.copy(os.path.join(NIBABEL, "standard.nii.gz"), os.path.join(cls.tree, "old.nii.gz"))
        seeded = subprocess.run([cls.python, "-c", SEED, cls.endpoint, "nimbo.test", cls.tree],
                                capture_output=True, text=True, check=True)
        cls.versions = json.loads(seeded.stdout)
        # Pages of two keys: every listing takes several.
        cls.env = {"AWS_ENDPOINT_URL": cls.endpoint, "NIMBO_S3_MAX_KEYS": "2"}
        cls.local_top, cls.remote_top = cls.tree, "s3://nimbo.test"

    @classmethod
    def tearDownClass(cls):
        cls.moto.terminate()
        cls.moto.wait()
        cls.log_file.close()

    def local(self, key):
        return os.path.join(self.tree, key)

    def test_every_reading_command_as_locally(self):
        keys = ["shards/ds0/analyze.hdr", "shards/ds1/sub-01/example4d.nii.gz",
                "shards/ds2/sub-01/anat/nifti1.hdr", "shards/ds3/example_nifti2.nii.gz",
                "shards/ds3/sub-01/anat/pair.hdr"]
        local = [self.local(key) for key in keys]
        remote = [f"s3://nimbo.test/{key}" for key in keys]
        for command in COMMANDS:
            self.assert_same(command, local, remote, self.env)

    def test_recursive_listing_as_locally(self):
        for command in (["check", "-r", "--json"], ["info", "-r"], ["show", "-r", "--table"]):
            self.assert_same(command, [self.local("shards/")], ["s3://nimbo.test/shards/"],
                             self.env, jobs=("-j1", "-j4", "-j32"))
        # A folder named without its slash is walked as locally.
        self.assert_same(["info", "-r"], [self.local("shards/ds1")],
                         ["s3://nimbo.test/shards/ds1"], self.env)

    def test_shards_of_a_listing_are_the_whole(self):
        whole, err, status = run(["check", "-r", "--json-lines", "s3://nimbo.test/shards/"],
                                 self.env)
        self.assertEqual((err.count(b"\n"), status), (1, 0), err)  # the count alone
        shards = [subprocess.Popen([NIMBO, "check", "-r", "--json-lines", f"s3://nimbo.test/shards/ds{n}/"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   env=dict(os.environ, **self.env))
                  for n in range(4)]
        joined = b"".join(shard.communicate()[0] for shard in shards)
        self.assertEqual(joined, whole)
        self.assertEqual(whole.count(b"\n"), 12)

    def test_a_version_id_pins_the_old_content(self):
        key = "old.nii.gz"
        version = self.versions[key]
        expected, _, _ = run(["show", "--json", self.local(key)])
        subprocess.run([self.python, "-c", OVERWRITE, self.endpoint, "nimbo.test", key],
                       check=True)
        pinned = f"s3://nimbo.test/{key}?versionId={version}"
        out, err, status = run(["show", "--json", pinned], self.env)
        self.assertEqual((out, err, status),
                         (with_paths_replaced(expected, [(self.local(key), pinned)]), b"", 0))
        out, err, status = run(["show", f"s3://nimbo.test/{key}"], self.env)
        self.assertNotEqual(status, 0)

    def test_a_private_object_wants_credentials_and_secrets_never_show(self):
        url = "s3://nimbo.test/private.nii"
        out, err, status = run(["show", url], self.env)
        self.assertEqual(status, 1)
        self.assertEqual(err.decode(), f"nimbo-hdr: {url}: 403 Forbidden: the bucket wants "
                         "credentials (set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or "
                         "--no-sign-request for a public bucket)\n")
        signed = dict(self.env, AWS_ACCESS_KEY_ID="AKIDNIMBO", AWS_SECRET_ACCESS_KEY=SECRET)
        expected, _, _ = run(["show", "--json", self.local("private.nii")])
        out, err, status = run(["show", "--json", url], signed)
        self.assertEqual((out, err, status),
                         (with_paths_replaced(expected, [(self.local("private.nii"), url)]),
                          b"", 0))
        out, err, status = run(["show", "--no-sign-request", url, "s3://nimbo.test/none.nii"],
                               signed)
        self.assertEqual(status, 1)
        self.assertEqual(len(err.splitlines()), 2, err)
        self.assertIn(b"403 Forbidden", err)
        self.assertIn(b"s3://nimbo.test/none.nii: 404 Not Found", err)
        self.assertNotIn(SECRET.encode(), out + err)

    def test_what_cannot_be_walked_is_named(self):
        cases = [
            (["info", "-r", "s3://nimbo.test/nothing/"],
             "s3://nimbo.test/nothing/: no such folder: no key begins with nothing/"),
            (["info", "-r", "s3://no-such-bucket/ds/"], "s3://no-such-bucket/ds/: 404 Not Found: no such bucket"),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                out, err, status = run(args, self.env)
                self.assertEqual((out, err.decode(), status), (b"", f"nimbo-hdr: {line}\n", 1))

    def requests_since(self, mark):
        with open(self.log_path) as f:
            f.seek(mark)
            return [line for line in f.read().splitlines() if '"GET ' in line]

    def test_a_bids_dataset_as_locally(self):
        # From the root, from a subject's folder below it, and a file named alone: the root is
        # found along the URL's path, and the sidecars of every level apply.
        for command in (["check", "-r"], ["check", "-r", "--json"]):
            self.assert_same(command, [self.local("bids/")], ["s3://nimbo.test/bids/"], self.env)
        self.assert_same(["check", "-r"], [self.local("bids/sub-01")],
                         ["s3://nimbo.test/bids/sub-01"], self.env)
        self.assert_same(["check"], [self.local(BIDS_DWI)], [f"s3://nimbo.test/{BIDS_DWI}"],
                         self.env)
        out, _, _ = run(["check", "-r", "s3://nimbo.test/bids/"], self.env)
        for rule in (b"bids-tr", b"bids-volumes", b"bids-sidecar", b"bids-consistency"):
            self.assertIn(rule, out)

    def test_a_bids_dataset_reads_each_sidecar_once(self):
        mark = os.path.getsize(self.log_path)
        _, err, status = run(["check", "-r", "-j8", "s3://nimbo.test/bids/"], self.env)
        self.assertEqual(status, 1, err)
        asked = [line.split('"')[1].split()[1] for line in self.requests_since(mark)]
        for key, _ in BIDS_FILES:
            if key.endswith((".json", ".bval", ".bvec")) and key.startswith("sub-01"):
                with self.subTest(key=key):
                    self.assertEqual(asked.count(f"/nimbo.test/bids/{key}"), 1, asked)
        self.assertEqual(asked.count("/nimbo.test/bids/task-rest_bold.json"), 1, asked)
        # Each header of the dataset once (a .nii.gz's trailer aside), whether the survey or the
        # walk read it.
        self.assertEqual(asked.count("/nimbo.test/bids/sub-02/anat/sub-02_T1w.nii"), 1, asked)
        if os.environ.get("NIMBO_SHOW_REQUESTS"):
            print("\n".join(asked), file=sys.stderr)


# ---------------------------------------------------------------- faults

class Faults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(dir=SCRATCH)
        cls.tls = servers.make_certificate(cls.folder)
        cls.plain = servers.FaultServer()
        cls.secure = servers.FaultServer(cls.tls)
        servers.FaultHandler.plain_port = cls.plain.port
        # What the fault server's files hold, as a local file, for the runs that succeed.
        cls.local = os.path.join(cls.folder, "file")
        with open(cls.local, "wb") as f:
            f.write(servers.FILE)

    @classmethod
    def tearDownClass(cls):
        cls.plain.stop()
        cls.secure.stop()

    def test_the_table_of_faults(self):
        expected_out, expected_err, expected_status = run(["info", self.local])
        cases = [
            # path, scheme, None when it reads as the local file, else the reason
            ("/flaky/a", "http", None),
            ("/busy/a", "http", None),
            ("/reset/a", "http", None),
            ("/ignore-small/a", "http", None),
            ("/redirect/a", "http", None),
            ("/missing/a", "http", "404 Not Found"),
            ("/truncated/a", "http",
             "the server sent 1,000 bytes of a 1,024-byte range (5 tries)"),
            ("/forbidden/a", "http", "403 Forbidden"),
            ("/short-range/a", "http", "the server sent 1,000 bytes of a 1,024-byte range"),
            ("/loop/a", "http", "more than 5 redirects"),
            ("/to-http/a", "https",
             "a redirect from https to http (or another scheme) was refused"),
        ]
        env = {"CURL_CA_BUNDLE": self.tls[1]}
        for path, scheme, reason in cases:
            with self.subTest(path=path):
                url = (self.secure if scheme == "https" else self.plain).url(path, scheme)
                out, err, status = run(["info", url], env)
                if reason is None:
                    self.assertEqual(out, with_paths_replaced(expected_out, [(self.local, url)]))
                    self.assertEqual(err, with_paths_replaced(expected_err, [(self.local, url)]))
                    self.assertEqual(status, expected_status)
                else:
                    self.assertEqual(out, b"")
                    self.assertEqual(err.decode().splitlines(), [f"nimbo-hdr: {url}: {reason}"])
                    self.assertEqual(status, 1)


# ---------------------------------------------------------------- git-annex

class AnnexedClone(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("git-annex") is None:
            raise unittest.SkipTest("git-annex is not installed (scripts/install-deps.sh test)")
        cls.folder = tempfile.mkdtemp(dir=SCRATCH)
        served = fixture_folder(cls.folder, ["anatomical.nii", "example4d.nii.gz"])
        cls.key_file, cls.cert = servers.make_certificate(cls.folder)
        cls.port = servers.free_port()
        cls.nginx = servers.start_nginx(cls.folder, cls.port, cls.key_file, cls.cert)
        if cls.nginx is None:
            raise unittest.SkipTest("nginx could not be started (scripts/install-deps.sh test)")
        cls.env = dict(os.environ, GIT_AUTHOR_NAME="nimbo", GIT_AUTHOR_EMAIL="nimbo@nimbo.example",
                       GIT_COMMITTER_NAME="nimbo", GIT_COMMITTER_EMAIL="nimbo@nimbo.example",
                       HOME=cls.folder)
        cls.repo = os.path.join(cls.folder, "ds")
        cls.git("init", "-q", cls.repo, at=cls.folder)
        cls.git("annex", "init", "-q", "test")
        os.makedirs(os.path.join(cls.repo, "sub-01", "anat"))
        cls.names = ["sub-01/anat/sub-01_T1w.nii", "sub-01/anat/sub-01_bold.nii.gz"]
        for name, source in zip(cls.names, ["anatomical.nii", "example4d.nii.gz"]):
            shutil.copy(os.path.join(served, source), os.path.join(cls.repo, name))
        cls.git("annex", "add", "-q", *cls.names)
        cls.git("commit", "-q", "-m", "add")
        cls.keys = [cls.git("annex", "lookupkey", name).strip() for name in cls.names]
        for key, source in zip(cls.keys, ["anatomical.nii", "example4d.nii.gz"]):
            cls.git("annex", "registerurl", key, f"https://127.0.0.1:{cls.port}/{source}")
        cls.clone = os.path.join(cls.folder, "clone")
        cls.git("clone", "-q", cls.repo, cls.clone, at=cls.folder)
        cls.copies = [os.path.join(served, s) for s in ["anatomical.nii", "example4d.nii.gz"]]

    @classmethod
    def git(cls, *args, at=None):
        return subprocess.run(["git", *args], cwd=at or cls.repo, env=cls.env, check=True,
                              capture_output=True, text=True).stdout

    @classmethod
    def tearDownClass(cls):
        cls.nginx.terminate()
        cls.nginx.wait()

    def test_absent_content_is_named_and_not_counted_missing(self):
        paths = [os.path.join(self.clone, name) for name in self.names]
        for command in (["show"], ["check"], ["info"]):
            with self.subTest(command=command):
                out, err, status = run([*command, *paths])
                lines = err.decode().splitlines()
                for path, key, line in zip(paths, self.keys, lines):
                    self.assertEqual(line, f"nimbo-hdr: {path}: annexed, content not present "
                                     f"({key}): datalad get or git annex get fetches it")
                self.assertEqual(status, 1)

    def test_annex_urls_read_the_header_by_range(self):
        paths = [os.path.join(self.clone, name) for name in self.names]
        pairs = list(zip(self.copies, paths))
        for command in (["show", "--json"], ["check", "--json"], ["info"]):
            with self.subTest(command=command):
                expected_out, expected_err, expected_status = run([*command, *self.copies])
                out, err, status = run([*command, "--annex-urls", *paths],
                                       {"CURL_CA_BUNDLE": self.cert})
                self.assertEqual(out, with_paths_replaced(expected_out, pairs))
                self.assertEqual(err, with_paths_replaced(expected_err, pairs))
                self.assertEqual(status, expected_status)

    def test_annex_urls_under_recursion(self):
        copy = os.path.join(self.folder, "copy")
        for name, source in zip(self.names, self.copies):
            os.makedirs(os.path.dirname(os.path.join(copy, name)), exist_ok=True)
            shutil.copy(source, os.path.join(copy, name))
        pairs = [(copy, self.clone)]
        for command in (["check", "-r", "--json"], ["info", "-r", "-j4"]):
            with self.subTest(command=command):
                expected = run([*command, os.path.join(copy, "sub-01")])
                got = run([*command, "--annex-urls", os.path.join(self.clone, "sub-01")],
                          {"CURL_CA_BUNDLE": self.cert})
                self.assertEqual(got, tuple(with_paths_replaced(part, pairs)
                                            if isinstance(part, bytes) else part
                                            for part in expected))


def main():
    global NIMBO, SCRATCH, MADE
    NIMBO = os.path.abspath(sys.argv.pop(1))
    SCRATCH = tempfile.mkdtemp(prefix="nimbo-remote-cli-")
    os.chmod(SCRATCH, 0o755)
    servers.SCRATCH = SCRATCH
    MADE = tempfile.mkdtemp(dir=SCRATCH)
    subprocess.run(["/usr/bin/python3", "-c", MAKE_PAIR, os.path.join(MADE, "pair.hdr")],
                   check=True)
    make_named(os.path.join(MADE, "named.nii.gz"))
    try:
        unittest.main(verbosity=2)
    finally:
        shutil.rmtree(SCRATCH, ignore_errors=True)


if __name__ == "__main__":
    main()
