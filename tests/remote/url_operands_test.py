#!/usr/bin/env python3
"""URL operands of nimbo-hdr against nginx on loopback (HTTPS, HTTP/2, a certificate made here):
show, check and info of https:// files give what the same commands give of the same files on
disk, byte for byte once the URL's folder is written as the local one; --data reads the voxels
over the network too; a header without its image says that an https:// folder cannot be listed
for the image's name in another case; set and fix refuse a URL and leave the file as it was.

Usage: url_operands_test.py NIMBO_HDR"""

import gzip
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from checks import Checks  # noqa: E402
from remote_servers_test import free_port, make_certificate, start_nginx  # noqa: E402

check = Checks()
NIBABEL_DATA = "/usr/lib/python3/dist-packages/nibabel/tests/data"
COPIED = ["anatomical.nii", "example4d.nii.gz", "example_nifti2.nii.gz", "standard.nii.gz"]


def pair_header(magic):
    h = bytearray(348)
    struct.pack_into("<i", h, 0, 348)
    struct.pack_into("<8h", h, 40, 3, 8, 8, 4, 1, 1, 1, 1)
    struct.pack_into("<2h", h, 70, 4, 16)
    struct.pack_into("<8f", h, 76, 1, 2, 2, 2, 0, 0, 0, 0)
    h[344:348] = magic
    return bytes(h)


def fixtures(folder):
    for name in COPIED:
        if os.path.exists(os.path.join(NIBABEL_DATA, name)):
            shutil.copy(os.path.join(NIBABEL_DATA, name), folder)
    voxels = bytes(range(256)) * 2
    files = {"pair.hdr": pair_header(b"ni1\0"), "pair.img": voxels,
             "zpair.hdr.gz": gzip.compress(pair_header(b"ni1\0"), mtime=0),
             "zpair.img.gz": gzip.compress(voxels, mtime=0)}
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return sorted(name for name in os.listdir(folder)
                  if name.endswith((".hdr", ".nii", ".nii.gz", ".hdr.gz")))


def run(tool, args, env, cwd):
    out = subprocess.run([tool, *args], capture_output=True, env=env, cwd=cwd, timeout=120)
    return out.stdout, out.stderr, out.returncode


def main():
    tool = os.path.abspath(sys.argv[1])
    scratch = tempfile.mkdtemp(prefix="nimbo-url-operands-")
    os.chmod(scratch, 0o755)
    nginx = None
    try:
        files = os.path.join(scratch, "files")
        os.makedirs(files)
        names = fixtures(files)
        key, cert = make_certificate(scratch)
        port = free_port()
        nginx = start_nginx(scratch, port, key, cert)
        if nginx is None:
            print("SKIP: nginx could not be started (scripts/install-deps.sh test)")
            return 0
        base = f"https://127.0.0.1:{port}/"
        env = {k: v for k, v in os.environ.items() if not k.startswith("AWS_")}
        env.update({"CURL_CA_BUNDLE": cert, "SOURCE_DATE_EPOCH": "0"})
        commands = (["show"], ["show", "--json"], ["show", "--table"], ["show", "--nifti"],
                    ["check"], ["check", "--json"], ["check", "--data"], ["info"],
                    ["info", "--table"], ["ls"], ["stats"], ["extensions"])
        local_dir = os.path.realpath(files) + "/"
        for command in commands:
            local = run(tool, [*command, *names], env, files)
            remote = run(tool, [*command, *(base + name for name in names)], env, files)
            # The paths differ by their folder alone: the URL's where the local run has its own.
            shown = tuple(part.replace(base.encode(), b"") if isinstance(part, bytes) else part
                          for part in remote)
            plain = tuple(part.replace(local_dir.encode(), b"") if isinstance(part, bytes)
                          else part for part in local)
            detail = [(a, b) for a, b in zip(plain[0].splitlines(), shown[0].splitlines())
                      if a != b][:3]
            check(f"{' '.join(command)} of URLs as of the files on disk", shown == plain,
                  (detail, plain[1:], shown[1:]))
        # A header without its image: over HTTPS no folder is listed for the name in another case.
        with open(os.path.join(files, "lonely.hdr"), "wb") as f:
            f.write(pair_header(b"\0" * 4))
        out = run(tool, ["check", base + "lonely.hdr"], env, files)
        check("a lone header over HTTPS: its image looked for by its name alone",
              b"img-missing: the image file could not be looked for: no lonely.img, and the folder"
              b" cannot be listed" in out[0], out)
        before = {name: open(os.path.join(files, name), "rb").read() for name in names}
        for command in (["set", "hist.descrip=x"], ["fix"]):
            out = run(tool, [*command, base + "anatomical.nii"], env, files)
            check(f"{command[0]} refuses a URL",
                  out[2] == 1 and b"not edited: remote files are read only" in out[1], out)
        after = {name: open(os.path.join(files, name), "rb").read() for name in names}
        check("the files served are as they were", before == after)
    finally:
        if nginx is not None:
            nginx.terminate()
            nginx.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
