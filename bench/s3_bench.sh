#!/usr/bin/env bash
# A BIDS dataset of COUNT .nii.gz BOLD runs of about MB megabytes each, with their sidecars, in
# moto's S3 server behind an nginx that logs every request and the bytes it sent: `check -r
# s3://...` is timed and its requests and bytes are counted per header; then the same prefix is
# downloaded whole with boto3 (16 at once) and checked locally, as a user without range reads
# would, and the two times are compared.
# Usage: bench/s3_bench.sh [COUNT] [MB] (after a build; NIMBO_BUILD_DIR, default build;
# NIMBO_MOTO_PYTHON names a Python that imports moto and boto3)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000}
megabytes=${2:-4}
. bench/timing.sh
here=$(pwd)
python=${NIMBO_MOTO_PYTHON:-}
for candidate in $python python3 ~/.pyenv/versions/*/bin/python3 /usr/bin/python3; do
  if "$candidate" -c 'import moto.server, boto3' 2>/dev/null; then python=$candidate; break; fi
done
port_of() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
moto_port=$(port_of)
proxy_port=$(port_of)
user=""
[ "$(id -u)" -eq 0 ] && user="user root;"
cat >"$data/nginx.conf" <<CONF
daemon off;
pid $data/nginx.pid;
error_log $data/error.log;
worker_processes 1;
$user
events { worker_connections 1024; }
http {
  log_format counted '\$request_method \$uri \$status \$body_bytes_sent';
  access_log $data/access.log counted;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$proxy_port;
    client_max_body_size 0;
    location / {
      proxy_pass http://127.0.0.1:$moto_port;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host \$http_host;
      proxy_buffering off;
      proxy_request_buffering off;
    }
  }
}
CONF
"$python" -m moto.server -H 127.0.0.1 -p "$moto_port" >"$data/moto.log" 2>&1 &
moto=$!
nginx -p "$data" -c "$data/nginx.conf" &
proxy=$!
trap 'kill $moto $proxy 2>/dev/null; wait $moto $proxy 2>/dev/null; rm -rf "$data"' EXIT
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$proxy_port") 2>/dev/null && break
  sleep 0.1
done
endpoint=http://127.0.0.1:$proxy_port
"$python" bench/s3_seed.py seed "http://127.0.0.1:$moto_port" bench ds "$count" "$megabytes"
export AWS_ENDPOINT_URL_S3=$endpoint AWS_REGION=us-east-1
unset AWS_ACCESS_KEY_ID AWS_SECRET_ACCESS_KEY AWS_SESSION_TOKEN
: >"$data/access.log"
start=$(date +%s.%N)
"$here/$build/cli/nimbo-hdr" check -r s3://bench/ds/ >"$data/remote.txt" 2>&1 || true
end=$(date +%s.%N)
remote=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')
cp "$data/access.log" "$data/remote.log"
python3 - "$data/remote.log" <<'COUNT'
import statistics, sys
lines = [line.split() for line in open(sys.argv[1])]
per_header = {}
for method, uri, status, sent in lines:
    if uri.endswith(".nii.gz"):
        requests, sent_before = per_header.get(uri, (0, 0))
        per_header[uri] = (requests + 1, sent_before + int(sent))
requests = sum(r for r, _ in per_header.values())
print(f"requests: {len(lines)} in all, {requests} for {len(per_header)} headers "
      f"({requests / max(len(per_header), 1):.2f} a header), median "
      f"{statistics.median([b for _, b in per_header.values()] or [0]):.0f} bytes a header")
COUNT
# What moto itself serves: the same ranged GETs from 16 clients of its own, each keeping a
# connection, straight to moto, so that the time above can be read against the server's rate.
"$python" - "$moto_port" "$data/remote.log" <<'RATE'
import concurrent.futures, http.client, sys, threading, time
port, log = int(sys.argv[1]), sys.argv[2]
uris = [line.split()[1] for line in open(log) if line.split()[1].endswith(".nii.gz")]
local = threading.local()
def get(uri):
    if not hasattr(local, "connection"):
        local.connection = http.client.HTTPConnection("127.0.0.1", port)
    local.connection.request("GET", uri, headers={"Range": "bytes=0-1023"})
    local.connection.getresponse().read()
start = time.time()
with concurrent.futures.ThreadPoolExecutor(16) as pool:
    list(pool.map(get, uris))
took = time.time() - start
print(f"moto alone: {len(uris)} ranged GETs from 16 clients in {took:.3f} s, "
      f"{len(uris) / took:.0f} a second")
RATE
mkdir "$data/copy"
start=$(date +%s.%N)
"$python" bench/s3_seed.py download "http://127.0.0.1:$moto_port" bench ds "$data/copy" 16
"$here/$build/cli/nimbo-hdr" check -r "$data/copy/ds" >"$data/local.txt" 2>&1 || true
end=$(date +%s.%N)
local_time=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')
sed "s|$data/copy/ds|s3://bench/ds|" "$data/local.txt" >"$data/local-as-remote.txt"
if cmp -s "$data/remote.txt" "$data/local-as-remote.txt"; then same=yes; else same=NO; fi
echo "check -r s3://: $remote s; download and check: $local_time s; \
$(ratio "$local_time" "$remote")x faster; the same output as the local copy's: $same"
[ "$same" = yes ] || { diff "$data/remote.txt" "$data/local-as-remote.txt" | head -20 || true; }
