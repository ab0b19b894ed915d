"""Seeds an S3 server with a BIDS dataset of BOLD runs for bench/s3_bench.sh, then, when asked,
downloads the prefix whole as a user without range reads would (boto3, many at once).
    s3_seed.py seed ENDPOINT BUCKET PREFIX COUNT MEGABYTES
    s3_seed.py download ENDPOINT BUCKET PREFIX FOLDER THREADS
Each run is a 64x64x36xN int16 NIfTI-1 .nii.gz of about MEGABYTES compressed, with its own
header (the descrip names it) and a sidecar; all share one compressed body, so seeding costs
one compression, not COUNT of them."""
import concurrent.futures
import gzip
import io
import json
import os
import struct
import sys
import zlib

import boto3
from botocore.config import Config


def client(endpoint):
    return boto3.client("s3", endpoint_url=endpoint, region_name="us-east-1",
                        aws_access_key_id="AKIDBENCH", aws_secret_access_key="bench-secret",
                        config=Config(max_pool_connections=64))


def bold_header(volumes, name):
    header = bytearray(352)
    struct.pack_into("<i", header, 0, 348)
    struct.pack_into("<8h", header, 40, 4, 64, 64, 36, volumes, 1, 1, 1)
    struct.pack_into("<hh", header, 70, 4, 16)  # int16
    struct.pack_into("<8f", header, 76, 1, 3, 3, 3, 2, 0, 0, 0)
    struct.pack_into("<f", header, 108, 352.0)
    struct.pack_into("<f", header, 112, 1.0)
    header[123] = 2 | 8  # mm, s
    header[148:148 + len(name)] = name.encode()[:80]
    struct.pack_into("<hh", header, 252, 1, 1)
    struct.pack_into("<3f", header, 256, 0, 0, 0)  # quaternion b, c, d
    struct.pack_into("<3f", header, 268, -96, -96, -54)
    struct.pack_into("<12f", header, 280, 3, 0, 0, -96, 0, 3, 0, -96, 0, 0, 3, -54)
    header[344:348] = b"n+1\0"
    return bytes(header)


def body(megabytes):
    # Noise of a few bits over a smooth field compresses about as real BOLD does (2 to 3x).
    import random
    rng = random.Random(7)
    volume = bytearray()
    for z in range(36):
        for y in range(64):
            for x in range(64):
                volume += struct.pack("<h", 600 + ((x - 32) ** 2 + (y - 32) ** 2 + z) % 400)
    volumes = []
    compressed = 0
    count = 0
    while compressed < megabytes * 1_000_000:
        noisy = bytearray(volume)
        for i in range(0, len(noisy), 2):
            noisy[i] ^= rng.getrandbits(5)
        volumes.append(bytes(noisy))
        count += 1
        compressed = len(zlib.compress(b"".join(volumes[-1:]), 6)) * count
    return count, b"".join(volumes)


def seed(endpoint, bucket, prefix, count, megabytes):
    s3 = client(endpoint)
    s3.create_bucket(Bucket=bucket)
    volumes, voxels = body(megabytes)
    files = {f"{prefix}/dataset_description.json":
             json.dumps({"Name": "bench", "BIDSVersion": "1.8.0"}).encode(),
             f"{prefix}/task-rest_bold.json": json.dumps({"RepetitionTime": 2.0,
                                                          "TaskName": "rest"}).encode()}
    runs = []
    for i in range(count):
        subject, run = divmod(i, 4)
        runs.append(f"{prefix}/sub-{subject + 1:04d}/func/"
                    f"sub-{subject + 1:04d}_task-rest_run-{run + 1}_bold.nii.gz")

    # One deflate of the voxels, joined after each run's own deflated header: a full flush
    # ends the header's block on a byte, so every file is one valid gzip member.
    def stored(name):
        header = bold_header(volumes, os.path.basename(name))
        compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
        head = compressor.compress(header) + compressor.flush(zlib.Z_FULL_FLUSH)
        return head, zlib.crc32(header), len(header)

    tail_compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    tail = tail_compressor.compress(voxels) + tail_compressor.flush()
    tail_crc = zlib.crc32(voxels)

    def gz(name):
        head, crc, length = stored(name)
        whole_crc = zlib.crc32(voxels, crc)
        return (b"\x1f\x8b\x08\x00\0\0\0\0\x00\x03" + head + tail +
                struct.pack("<II", whole_crc, (length + len(voxels)) & 0xFFFFFFFF))

    def put(key):
        data = files[key] if key in files else gz(key)
        # Readable without credentials, as an open archive's objects are.
        s3.put_object(Bucket=bucket, Key=key, Body=data, ACL="public-read")
        return len(data)

    keys = list(files) + runs
    with concurrent.futures.ThreadPoolExecutor(16) as pool:
        sizes = list(pool.map(put, keys))
    check = gzip.decompress(gz(runs[0]))
    assert len(check) == 352 + len(voxels), len(check)
    print(f"seeded {len(runs)} runs of {sizes[-1] / 1e6:.1f} MB ({volumes} volumes) "
          f"and {len(files)} sidecars, {sum(sizes) / 1e9:.2f} GB")


def download(endpoint, bucket, prefix, folder, threads):
    s3 = client(endpoint)
    keys = []
    for page in s3.get_paginator("list_objects_v2").paginate(Bucket=bucket, Prefix=prefix + "/"):
        keys += [item["Key"] for item in page.get("Contents", [])]

    def get(key):
        path = os.path.join(folder, key)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        s3.download_file(bucket, key, path)

    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        list(pool.map(get, keys))


if __name__ == "__main__":
    if sys.argv[1] == "seed":
        seed(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), float(sys.argv[6]))
    else:
        download(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6]))
