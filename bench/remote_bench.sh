#!/usr/bin/env bash
# 10,000 small ranged reads behind nginx (Debian's, with its echo module) delaying each reply by
# 20 ms, at 64 in flight: over HTTPS with HTTP/2 (one connection, many streams) and over plain
# HTTP/1.1 (64 kept connections); the time against 10,000 x 20 ms / 64, and the peak memory; then
# the same reads of 4 MB files from a server that ignores ranges, each stopped after its bytes.
# Usage: bench/remote_bench.sh [COUNT] [IN_FLIGHT] (after a build; NIMBO_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-10000}
inflight=${2:-64}
. bench/timing.sh
chmod 755 "$data"
port_of() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
tls_port=$(port_of)
plain_port=$(port_of)
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$data/key.pem" -out "$data/cert.pem" 2>/dev/null
user=""
[ "$(id -u)" -eq 0 ] && user="user root;"
cat >"$data/nginx.conf" <<CONF
load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;
daemon off;
pid $data/nginx.pid;
error_log $data/error.log;
worker_processes 1;
$user
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$tls_port ssl http2;
    listen 127.0.0.1:$plain_port;
    http2_max_concurrent_streams 256;
    ssl_certificate $data/cert.pem;
    ssl_certificate_key $data/key.pem;
    # A header stub: 64 bytes of a 4,096-byte file, after 20 ms.
    # A 4 MB file whose server ignores ranges: every read is a 200 with the whole file, which
    # the reader stops once it has its 64 bytes.
    location /whole/ {
      max_ranges 0;
      root $data;
      try_files /big.bin =404;
    }
    location /stub/ {
      echo_sleep 0.02;
      echo_status 206;
      add_header Content-Range "bytes 0-63/4096" always;
      echo -n "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    }
  }
}
CONF
head -c 4000000 /dev/urandom >"$data/big.bin"
chmod 644 "$data/big.bin"
nginx -p "$data" -c "$data/nginx.conf" &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$data"' EXIT
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$plain_port") 2>/dev/null && break
  sleep 0.1
done
echo "HTTPS, HTTP/2:"
CURL_CA_BUNDLE="$data/cert.pem" "$build/bench/remote_bench" \
  "https://127.0.0.1:$tls_port/stub/" "$count" "$inflight" 20
echo "HTTP/1.1:"
"$build/bench/remote_bench" "http://127.0.0.1:$plain_port/stub/" "$count" "$inflight" 20
echo "HTTPS, HTTP/2, a server that ignores ranges of 4 MB files, no delay:"
CURL_CA_BUNDLE="$data/cert.pem" "$build/bench/remote_bench" \
  "https://127.0.0.1:$tls_port/whole/" "$count" "$inflight" 0
