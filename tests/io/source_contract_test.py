#!/usr/bin/env python3
"""The remote half of the byte sources' contract: moto's S3 server on loopback, seeded through
boto3 with the very files that the local half reads (written by the test program itself), and
the test program run against it. Skipped, with a message, where no Python imports moto and boto3.

Usage: source_contract_test.py SOURCE_CONTRACT_TESTS"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "remote"))
from remote_servers_test import free_port, moto_python, wait_for_port  # noqa: E402

SEED = r"""
import boto3, os, sys
endpoint, bucket, prefix, folder = sys.argv[1:5]
s3 = boto3.client("s3", endpoint_url=endpoint, region_name="us-east-1",
                  aws_access_key_id="AKIDCONTRACT", aws_secret_access_key="contract")
s3.create_bucket(Bucket=bucket)
for top, folders, names in os.walk(folder):
    if not folders and not names:
        # The marker key of an empty folder, as the S3 console and many tools store it.
        s3.put_object(Bucket=bucket, Key=prefix + os.path.relpath(top, folder) + "/", Body=b"")
    for name in names:
        path = os.path.join(top, name)
        key = prefix + os.path.relpath(path, folder)
        with open(path, "rb") as f:
            s3.put_object(Bucket=bucket, Key=key, Body=f.read())
# A key beside the prefix that begins like it: a listing of the prefix must not take it.
s3.put_object(Bucket=bucket, Key=prefix.rstrip("/") + "-other/a.nii", Body=b"not in the folder")
"""


def main():
    program = os.path.abspath(sys.argv[1])
    python = moto_python()
    if python is None:
        print("SKIPPED: no Python here imports moto and boto3 (set NIMBO_MOTO_PYTHON); "
              "the remote half of the contract did not run")
        return 0
    scratch = tempfile.mkdtemp(prefix="nimbo-contract-s3-")
    port = free_port()
    log = open(os.path.join(scratch, "moto.log"), "w")
    moto = subprocess.Popen([python, "-m", "moto.server", "-H", "127.0.0.1", "-p", str(port)],
                            stdout=log, stderr=subprocess.STDOUT)
    try:
        if not wait_for_port(port, 60):
            print("SKIPPED: moto's server did not start")
            return 0
        endpoint = f"http://127.0.0.1:{port}"
        files = os.path.join(scratch, "files")
        subprocess.run([program, "--write-files", files], check=True)
        subprocess.run([python, "-c", SEED, endpoint, "contract.bucket", "some/root/", files],
                       check=True)
        env = {k: v for k, v in os.environ.items() if not k.startswith("AWS_")}
        env.update(AWS_ENDPOINT_URL=endpoint, AWS_ACCESS_KEY_ID="AKIDCONTRACT",
                   AWS_SECRET_ACCESS_KEY="contract",
                   NIMBO_CONTRACT_S3_ROOT="s3://contract.bucket/some/root")
        run = subprocess.run([program, "--gtest_filter=*/remote:RemoteSource*"], env=env)
        return run.returncode
    finally:
        moto.terminate()
        moto.wait()
        log.close()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
