#!/usr/bin/env bash
# `nimbo-hdr check -j IN_FLIGHT --files0-from` over COUNT remote NIfTI-1 headers behind nginx
# (Debian's, with its echo module) delaying each reply by 20 ms before it serves the file from a
# static folder, ranges honoured: over HTTPS with HTTP/2 and over plain HTTP/1.1, the time against
# COUNT x 20 ms / IN_FLIGHT and the peak memory, for small stubs and for stubs that are 100 MB
# sparse files (the size of a file must not matter); each run's output compared with the local
# run of the same files (paths aside), and the requests counted from nginx's log.
# Usage: bench/remote_check_bench.sh [COUNT] [IN_FLIGHT] (after a build; NIMBO_BUILD_DIR, default
# build; needs /usr/bin/time, from the package time)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-10000}
inflight=${2:-64}
delay_ms=20
. bench/timing.sh
tool=$(realpath "$build/cli/nimbo-hdr")
chmod 755 "$data"
port_of() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
tls_port=$(port_of)
plain_port=$(port_of)
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$data/key.pem" -out "$data/cert.pem" 2>/dev/null

# The stubs: a NIfTI-1 header of a 1 x 1 x 1 int16 image (354 bytes), and one of a 100,000,000-byte
# int16 volume, written as its header and a hole to its size.
python3 - "$data/root" "$count" <<'PY'
import os, struct, sys
sys.path.insert(0, os.path.join("tests", "support"))
import sample_header
root, count = sys.argv[1], int(sys.argv[2])
def nifti(dim):
    h = bytearray(sample_header.header(dim=dim, datatype=4, bitpix=16,
                                       pixdim=(1.0, 2.0, 2.0, 2.0, 1.0), vox_offset=352.0,
                                       magic=b"n+1\0"))
    struct.pack_into("<2h", h, 252, 1, 0)                       # qform_code scanner, no sform
    struct.pack_into("<6f", h, 256, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0)  # identity rotation, origin 0
    h[123] = 10                                                 # xyzt_units: mm and s
    return bytes(h) + bytes(4)
for kind, dim in (("small", (3, 1, 1, 1)), ("large", (3, 500, 500, 200))):
    os.makedirs(os.path.join(root, kind))
    header = nifti(dim)
    size = 352 + 2 * dim[1] * dim[2] * dim[3]
    for i in range(count):
        with open(os.path.join(root, kind, f"h{i:05d}.nii"), "wb") as f:
            f.write(header)
            f.truncate(size)
PY
chmod -R a+rX "$data/root"

user=""
[ "$(id -u)" -eq 0 ] && user="user root;"
cat >"$data/nginx.conf" <<CONF
load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;
daemon off;
pid $data/nginx.pid;
error_log $data/error.log;
worker_processes 1;
$user
events { worker_connections 4096; }
http {
  log_format counted '\$uri \$status \$body_bytes_sent';
  access_log $data/access.log counted;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$tls_port ssl http2;
    listen 127.0.0.1:$plain_port;
    http2_max_concurrent_streams 256;
    ssl_certificate $data/cert.pem;
    ssl_certificate_key $data/key.pem;
    # Every reply waits, then the file is served as any static file is, with its ranges.
    location / {
      echo_sleep $(awk -v ms=$delay_ms 'BEGIN {printf "%.3f", ms / 1000}');
      echo_exec @files;
    }
    location @files {
      root $data/root;
    }
  }
}
CONF
nginx -p "$data" -c "$data/nginx.conf" &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$data"' EXIT
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$plain_port") 2>/dev/null && break
  sleep 0.1
done

for kind in small large; do
  (cd "$data/root/$kind" && printf '%s\0' h*.nii) >"$data/$kind.local0"
  (cd "$data/root/$kind" && "$tool" check -j "$inflight" --files0-from="$data/$kind.local0" \
    >"$data/$kind.local.txt" 2>&1) || true
done

# One run: its wall time and peak memory from /usr/bin/time, its requests from the log, and
# whether its output is the local run's with each path as its URL.
run() {  # run LABEL URL_PREFIX KIND
  local label=$1 prefix=$2 kind=$3
  tr '\0' '\n' <"$data/$kind.local0" | awk -v p="$prefix/$kind/" '{printf "%s%s%c", p, $0, 0}' \
    >"$data/list0"
  : >"$data/access.log"
  kill -USR1 "$server"
  /usr/bin/time -f '%e %M' -o "$data/measured" \
    env CURL_CA_BUNDLE="$data/cert.pem" "$tool" check -j "$inflight" --files0-from="$data/list0" \
    >"$data/remote.txt" 2>&1 || true
  sleep 0.2  # nginx writes its log as it reopens it
  local requests same
  requests=$(wc -l <"$data/access.log")
  sed "s|$prefix/$kind/||g" "$data/remote.txt" >"$data/remote-as-local.txt"
  if cmp -s "$data/remote-as-local.txt" "$data/$kind.local.txt"; then same=yes; else same=NO; fi
  read -r seconds kb <"$data/measured"
  awk -v label="$label" -v s="$seconds" -v kb="$kb" -v n="$count" -v j="$inflight" \
    -v d="$delay_ms" -v r="$requests" -v same="$same" 'BEGIN {
      ideal = n * d / 1000 / j
      printf "  %-34s %7.3f s, ideal %.3f s, ratio %.2f (goal 1.3); peak %5.1f MB (goal 32); " \
             "%d requests; output as local: %s\n", label, s, ideal, s / ideal, kb / 1024, r, same
    }'
  [ "$same" = yes ] || { diff "$data/remote-as-local.txt" "$data/$kind.local.txt" | head -5 || true; }
}

echo "check -j $inflight --files0-from, $count remote headers, each reply after $delay_ms ms:"
run "HTTPS, HTTP/2, 354-byte files" "https://127.0.0.1:$tls_port" small
run "HTTPS, HTTP/2, 100 MB sparse files" "https://127.0.0.1:$tls_port" large
run "HTTP/1.1, 354-byte files" "http://127.0.0.1:$plain_port" small
run "HTTP/1.1, 100 MB sparse files" "http://127.0.0.1:$plain_port" large
