#!/usr/bin/env python3
"""The remote layer against real servers on loopback, started here: a fault server of our own
(plain and TLS) for the table of faults, nginx serving HTTPS with HTTP/2 and a certificate made
here, moto's S3 server seeded through boto3, and a git-annex repository whose content was
dropped. Requests and bytes are counted from the servers' own logs.

Usage: remote_servers_test.py REMOTE_FETCH"""

import glob
import hashlib
import hmac
import http.server
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

FETCH = None
SCRATCH = None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.1)
    return False


def content(size, seed=0):
    return bytes((i * 7 + seed + (i >> 8)) % 251 for i in range(size))


def fetch(*args, env=None, timeout=120):
    """Runs the driver; its lines split at tabs, and its exit status."""
    full_env = {k: v for k, v in os.environ.items()
                if not k.startswith("AWS_") and k not in ("CURL_CA_BUNDLE", "SSL_CERT_FILE")}
    full_env.update(env or {})
    run = subprocess.run([FETCH, *args], capture_output=True, text=True, env=full_env,
                         timeout=timeout)
    return [line.split("\t") for line in run.stdout.splitlines()], run.returncode, run


def make_certificate(folder):
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    return key, cert


# ---------------------------------------------------------------- SigV4, checked as S3 checks it

SIGNING_SECRET = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"


def aws_encoded(text):
    return urllib.parse.quote(text, safe="-_.~")


def sigv4_problem(method, target, headers, secret):
    """Why a request's SigV4 signature is not the one S3 would compute; None when it is."""
    auth = headers.get("Authorization", "")
    if not auth.startswith("AWS4-HMAC-SHA256 "):
        return "unsigned"
    fields = dict(part.strip().split("=", 1) for part in auth[len("AWS4-HMAC-SHA256 "):].split(","))
    _, date, region, service, _ = fields["Credential"].split("/")
    signed = fields["SignedHeaders"].split(";")
    path, _, query = target.partition("?")
    pairs = [part.split("=", 1) + [""] for part in query.split("&") if part]
    canonical_query = "&".join(sorted(
        f"{aws_encoded(urllib.parse.unquote(k))}={aws_encoded(urllib.parse.unquote(v))}"
        for k, v, *_ in pairs))
    canonical_headers = "".join(f"{name}:{' '.join(headers.get(name, '').split())}\n"
                                for name in signed)
    payload = headers.get("x-amz-content-sha256")
    if payload is None or "x-amz-content-sha256" not in signed:
        return "the payload's hash is not signed"
    request = "\n".join([method, path, canonical_query, canonical_headers, ";".join(signed),
                         payload])
    scope = f"{date}/{region}/{service}/aws4_request"
    to_sign = "\n".join(["AWS4-HMAC-SHA256", headers["x-amz-date"], scope,
                         hashlib.sha256(request.encode()).hexdigest()])
    key = ("AWS4" + secret).encode()
    for part in (date, region, service, "aws4_request"):
        key = hmac.new(key, part.encode(), hashlib.sha256).digest()
    if hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest() != fields["Signature"]:
        return "SignatureDoesNotMatch"
    return None


# ---------------------------------------------------------------- the fault server

FILE = content(5000)
BIG = content(8 << 20, 3)


class FaultHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    counts = {}
    log = []
    lock = threading.Lock()
    plain_port = 0
    running = 0
    most_running = 0

    def log_message(self, *args):
        pass

    def seen(self):
        with self.lock:
            self.counts[self.path] = self.counts.get(self.path, 0) + 1
            return self.counts[self.path]

    def record(self, status, sent):
        with self.lock:
            self.log.append((self.path, self.headers.get("Range"), status, sent,
                             self.client_address[1]))

    def asked_range(self, size):
        value = self.headers.get("Range", "")
        if not value.startswith("bytes="):
            return None
        first, last = value[6:].split("-")
        return int(first), min(int(last), size - 1)

    def send_range(self, data, cut_at=None):
        first, last = self.asked_range(len(data))
        body = data[first:last + 1]
        self.send_response(206)
        self.send_header("Content-Range", f"bytes {first}-{last}/{len(data)}")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        sent = body if cut_at is None else body[:cut_at]
        self.wfile.write(sent)
        self.record(206, len(sent))
        if cut_at is not None:
            self.close_connection = True

    def send_status(self, status, headers=()):
        body = b"no"
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.record(status, len(body))

    def do_GET(self):
        kind = self.path.split("?")[0].split("/")[1]
        try:
            getattr(self, "fault_" + kind.replace("-", "_"), self.fault_missing)()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def fault_signed(self):
        # An S3 endpoint that answers only requests signed as S3 checks them.
        problem = sigv4_problem("GET", self.path, self.headers, SIGNING_SECRET)
        if problem:
            body = f"<Error><Code>{problem.split()[0]}</Code></Error>".encode()
            self.send_response(403)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return self.record(403, len(body))
        if "list-type=2" not in self.path:
            return self.send_range(FILE)
        body = (b"<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>ds/sub 1/a b+c.nii"
                b"</Key><Size>5000</Size></Contents></ListBucketResult>")
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.record(200, len(body))

    def fault_elsewhere(self):
        # A bucket of another region, asked at this one's endpoint.
        self.send_status(301, [("x-amz-bucket-region", "eu-west-1")])

    def fault_missing(self):
        self.send_status(404)

    def fault_file(self):
        self.send_range(FILE)

    def fault_ignore_range(self):
        # The whole of a large file, whatever was asked; sent in pieces, each counted once it
        # is written, so that the test sees where the client hung up.
        self.send_response(200)
        self.send_header("Content-Length", str(len(BIG)))
        self.end_headers()
        self.send_pieces(200)

    def fault_overlong(self):
        # A partial reply that goes on far past the range asked for.
        self.send_response(206)
        self.send_header("Content-Range", f"bytes 0-{len(BIG) - 1}/{len(BIG)}")
        self.send_header("Content-Length", str(len(BIG)))
        self.end_headers()
        self.send_pieces(206)

    def send_pieces(self, status):
        sent = 0
        try:
            for start in range(0, len(BIG), 16384):
                self.wfile.write(BIG[start:start + 16384])
                sent += 16384
        finally:
            self.record(status, sent)
            self.close_connection = True

    def fault_ignore_small(self):
        self.send_response(200)
        self.send_header("Content-Length", str(len(FILE)))
        self.end_headers()
        self.wfile.write(FILE)
        self.record(200, len(FILE))

    def fault_flaky(self):
        if self.seen() <= 2:
            return self.send_status(503)
        self.send_range(FILE)

    def fault_reset(self):
        # The first request's connection is dropped with no reply at all.
        if self.seen() == 1:
            self.record(0, 0)
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       b"\x01\x00\x00\x00\x00\x00\x00\x00")
            self.close_connection = True
            return
        self.send_range(FILE)

    def fault_slow(self):
        with self.lock:
            FaultHandler.running += 1
            FaultHandler.most_running = max(FaultHandler.most_running, FaultHandler.running)
        time.sleep(0.2)
        with self.lock:
            FaultHandler.running -= 1
        self.send_range(FILE)

    def fault_busy(self):
        if self.seen() == 1:
            return self.send_status(429, [("Retry-After", "1")])
        self.send_range(FILE)

    def fault_truncated(self):
        self.send_range(FILE, cut_at=1000)

    def fault_short_range(self):
        # A shorter range than asked, told honestly: nothing to retry.
        self.send_response(206)
        self.send_header("Content-Range", f"bytes 0-999/{len(FILE)}")
        self.send_header("Content-Length", "1000")
        self.end_headers()
        self.wfile.write(FILE[:1000])
        self.record(206, 1000)

    def fault_stall(self):
        first, last = self.asked_range(len(FILE))
        self.send_response(206)
        self.send_header("Content-Range", f"bytes {first}-{last}/{len(FILE)}")
        self.send_header("Content-Length", str(last - first + 1))
        self.end_headers()
        # One byte, then nothing: the client's speed falls under any limit at once.
        self.wfile.write(FILE[first:first + 1])
        self.wfile.flush()
        self.record(206, 1)
        time.sleep(30)
        self.close_connection = True

    def fault_silent(self):
        # The request is read and never answered.
        self.record(0, 0)
        time.sleep(30)
        self.close_connection = True

    def fault_redirect(self):
        self.send_status(302, [("Location", "/file/after-redirect")])

    def fault_loop(self):
        self.send_status(302, [("Location", self.path)])

    def fault_to_http(self):
        self.send_status(302, [("Location", f"http://127.0.0.1:{self.plain_port}/file/x")])

    def fault_forbidden(self):
        self.send_status(403)


class FaultServer:
    def __init__(self, tls=None):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), FaultHandler)
        self.server.daemon_threads = True
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(tls[1], tls[0])
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path, scheme="http"):
        return f"{scheme}://127.0.0.1:{self.port}{path}"

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Faults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(dir=SCRATCH)
        cls.tls = make_certificate(cls.folder)
        cls.plain = FaultServer()
        cls.secure = FaultServer(cls.tls)
        FaultHandler.plain_port = cls.plain.port

    @classmethod
    def tearDownClass(cls):
        cls.plain.stop()
        cls.secure.stop()

    def setUp(self):
        with FaultHandler.lock:
            FaultHandler.log.clear()

    def requests_for(self, path):
        with FaultHandler.lock:
            return [entry for entry in FaultHandler.log if entry[0] == path]

    def test_the_table_of_faults(self):
        quick = ["--backoff-ms=50", "--retries=3", "--low-speed-seconds=1"]
        cases = [
            # path, range, ok, what the line says, tries
            ("/file/a", "0:1024", True, FILE[:1024].hex(), 1),
            ("/file/b", "4000:2000", True, FILE[4000:].hex(), 1),
            ("/flaky/a", "10:100", True, FILE[10:110].hex(), 3),
            ("/reset/a", "0:100", True, FILE[:100].hex(), 2),
            ("/redirect/a", "0:16", True, FILE[:16].hex(), 1),
            ("/truncated/a", "0:5000", False,
             "the server sent 1,000 bytes of a 5,000-byte range (4 tries)", 4),
            ("/short-range/a", "0:5000", False,
             "the server sent 1,000 bytes of a 5,000-byte range", 1),
            ("/stall/a", "0:5000", False,
             "the transfer stalled (under 1 byte/s for 1 s) (4 tries)", 4),
            ("/silent/a", "0:10", False,
             "timed out waiting for the server (10 s to connect, 1 s for a reply) (4 tries)", 4),
            ("/missing/a", "0:10", False, "404 Not Found", 1),
            ("/forbidden/a", "0:10", False, "403 Forbidden", 1),
            ("/loop/a", "0:10", False, "more than 5 redirects", 1),
        ]
        args = list(quick)
        for path, span, *_ in cases:
            args += [f"--range={span}", self.plain.url(path)]
        lines, status, run = fetch("--jobs=6", *args)
        self.assertEqual(status, 1, run.stderr)
        self.assertEqual(len(lines), len(cases))
        for line, (path, span, ok, said, tries) in zip(lines, cases):
            with self.subTest(path=path):
                self.assertEqual(line[0], self.plain.url(path))
                if ok:
                    self.assertEqual(line[1], "ok", line)
                    self.assertEqual(line[4], "5000")
                    self.assertEqual(line[6], said)
                    self.assertEqual(int(line[5]), tries)
                else:
                    self.assertEqual(line[1:], ["failed", str(tries), said])
        self.assertEqual(len(self.requests_for("/flaky/a")), 3)
        self.assertEqual(len(self.requests_for("/truncated/a")), 4)

    def test_a_range_ignored_is_read_only_as_far_as_needed(self):
        for path, offset in (("/ignore-range/a", 1000), ("/overlong/a", 0)):
            with self.subTest(path=path):
                lines, status, _ = fetch(f"--range={offset}:2000", self.plain.url(path),
                                         "--counts")
                self.assertEqual(status, 0)
                self.assertEqual(lines[0][1:5], ["ok", str(offset), "2000", str(len(BIG))])
                self.assertEqual(lines[0][6], BIG[offset:offset + 2000].hex())
                counts = dict(part.split("=") for part in lines[1][1:])
                self.assertEqual(counts["stopped"], "1")
                self.assertLess(int(counts["bytes"]), 1 << 20)
                # The server saw the client hang up long before the end of the 8 MiB.
                time.sleep(0.5)
                (entry,) = self.requests_for(path)
                self.assertLess(entry[3], len(BIG) // 2)
        # A server that ignores the range of a small file ends its reply on its own.
        lines, status, _ = fetch("--range=0:9000", self.plain.url("/ignore-small/a"), "--counts")
        self.assertEqual(lines[0][1:5], ["ok", "0", str(len(FILE)), str(len(FILE))])
        self.assertEqual(lines[1][4], "stopped=0")

    def test_no_more_requests_run_at_once_than_asked(self):
        args = [self.plain.url(f"/slow/{i}") for i in range(9)]
        FaultHandler.most_running = 0
        lines, status, _ = fetch("--jobs=3", "--range=0:10", *args)
        self.assertEqual(status, 0)
        self.assertEqual([line[0] for line in lines], args)
        self.assertEqual(FaultHandler.most_running, 3)

    def test_http11_connections_are_kept(self):
        args = []
        for i in range(6):
            args += [f"--range={i * 500}:500", self.plain.url(f"/file/kept{i}")]
        lines, status, _ = fetch("--jobs=2", *args)
        self.assertEqual(status, 0)
        for i, line in enumerate(lines):
            self.assertEqual(line[6], FILE[i * 500:i * 500 + 500].hex())
        with FaultHandler.lock:
            ports = {entry[4] for entry in FaultHandler.log if entry[0].startswith("/file/kept")}
        self.assertLessEqual(len(ports), 2)

    def test_retry_after_is_honoured(self):
        start = time.monotonic()
        lines, status, _ = fetch("--backoff-ms=10", "--range=0:10", self.plain.url("/busy/a"))
        self.assertEqual(status, 0)
        self.assertEqual(lines[0][5], "2")
        self.assertGreaterEqual(time.monotonic() - start, 1.0)
        # Within its bound: a server asking for an hour is waited on for the bound alone.
        start = time.monotonic()
        lines, status, _ = fetch("--retry-after-most-ms=200", "--range=0:10",
                                 self.plain.url("/busy/b"))
        self.assertEqual((status, lines[0][5]), (0, "2"))
        self.assertLess(time.monotonic() - start, 1.0)

    def test_tls_is_verified_and_never_left_for_http(self):
        env = {"CURL_CA_BUNDLE": self.tls[1]}
        lines, status, _ = fetch("--range=0:10", self.secure.url("/file/a", "https"), env=env)
        self.assertEqual((status, lines[0][1]), (0, "ok"))
        lines, _, _ = fetch("--range=0:10", self.secure.url("/to-http/a", "https"), env=env)
        self.assertEqual(lines[0][1:],
                         ["failed", "1", "a redirect from https to http (or another scheme) was refused"])
        self.assertEqual(self.requests_for("/file/x"), [])
        lines, _, _ = fetch("--range=0:10", self.secure.url("/file/a", "https"))
        self.assertEqual(lines[0][1:], ["failed", "1", "TLS: certificate verify failed"])
        # http may go on to https: only the way down is refused.
        lines, _, _ = fetch("--range=0:10", self.plain.url("/to-http/a"))
        self.assertEqual(lines[0][1], "ok")

    def test_requests_are_signed_as_s3_checks_them(self):
        env = {"AWS_ENDPOINT_URL_S3": self.plain.url(""), "AWS_REGION": "eu-central-1",
               "AWS_ACCESS_KEY_ID": "AKIDEXAMPLE", "AWS_SECRET_ACCESS_KEY": SIGNING_SECRET}
        lines, status, run = fetch("--range=0:100", "s3://signed/ds/sub 1/a+b~(x).nii?versionId=v/1=",
                                   env=env)
        self.assertEqual((status, lines[0][1]), (0, "ok"), lines)
        lines, status, _ = fetch("--list", "--max-keys=7", "s3://signed/ds/sub 1/", env=env)
        self.assertEqual(status, 0, lines)
        self.assertEqual(lines, [["s3://signed/ds/sub 1/a b+c.nii", "5000"], ["pages", "1"]])
        env["AWS_SESSION_TOKEN"] = "FwoGZXIvYXdzEJr//////////wEaDM+token="
        lines, status, _ = fetch("--range=0:100", "s3://signed/ds/x.nii", env=env)
        self.assertEqual((status, lines[0][1]), (0, "ok"), lines)
        env["AWS_SECRET_ACCESS_KEY"] = "another secret"
        lines, status, run = fetch("--range=0:100", "s3://signed/ds/x.nii", env=env)
        self.assertEqual(lines[0][1:], [
            "failed", "1", "403 Forbidden: the credentials were refused (SignatureDoesNotMatch)"])
        self.assertNotIn("another secret", run.stdout + run.stderr)

    def test_a_bucket_of_another_region_is_named(self):
        env = {"AWS_ENDPOINT_URL_S3": self.plain.url("")}
        lines, status, _ = fetch("--range=0:100", "s3://elsewhere/x.nii", env=env)
        self.assertEqual(lines[0][1:], [
            "failed", "1", "301 Moved Permanently: the bucket is in eu-west-1 "
            "(set AWS_REGION=eu-west-1)"])

    def test_malformed_operands_are_named(self):
        lines, status, _ = fetch("https://user:pw@127.0.0.1/x", "s3:///x")
        self.assertEqual(status, 1)
        self.assertEqual(lines[0][1:3], ["failed", "0"])
        self.assertNotIn("pw", lines[0][3])
        self.assertIn("bucket", lines[1][3])

    def test_a_refused_connection_is_not_waited_on(self):
        port = free_port()
        start = time.monotonic()
        lines, _, _ = fetch("--range=0:1", f"http://127.0.0.1:{port}/x")
        self.assertEqual(lines[0][1:], ["failed", "1", "the connection was refused"])
        self.assertLess(time.monotonic() - start, 5)


# ---------------------------------------------------------------- nginx, HTTPS and HTTP/2

NGINX_CONF = """
daemon off;
pid {dir}/nginx.pid;
error_log {dir}/error.log;
worker_processes 1;
{user}
events {{ worker_connections 256; }}
http {{
  log_format counted '$connection $server_protocol $status $bytes_sent $http_range $uri';
  access_log {dir}/access.log counted;
  client_body_temp_path {dir}/body;
  proxy_temp_path {dir}/proxy;
  fastcgi_temp_path {dir}/fastcgi;
  uwsgi_temp_path {dir}/uwsgi;
  scgi_temp_path {dir}/scgi;
  server {{
    listen 127.0.0.1:{port} ssl http2;
    ssl_certificate {cert};
    ssl_certificate_key {key};
    root {dir}/files;
  }}
}}
"""


def start_nginx(folder, port, key, cert):
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    if not os.path.exists(nginx):
        return None
    user = "user root;" if os.geteuid() == 0 else ""
    conf = os.path.join(folder, "nginx.conf")
    with open(conf, "w") as f:
        f.write(NGINX_CONF.format(dir=folder, port=port, key=key, cert=cert, user=user))
    process = subprocess.Popen([nginx, "-p", folder, "-c", conf], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    if not wait_for_port(port):
        process.kill()
        return None
    return process


class Nginx(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(dir=SCRATCH)
        os.makedirs(os.path.join(cls.folder, "files"))
        cls.files = {f"f{i}.nii": content(3000 + 517 * i, i) for i in range(24)}
        for name, data in cls.files.items():
            with open(os.path.join(cls.folder, "files", name), "wb") as f:
                f.write(data)
        cls.key, cls.cert = make_certificate(cls.folder)
        cls.port = free_port()
        cls.nginx = start_nginx(cls.folder, cls.port, cls.key, cls.cert)
        if cls.nginx is None:
            raise unittest.SkipTest("nginx could not be started (scripts/install-deps.sh test)")

    @classmethod
    def tearDownClass(cls):
        cls.nginx.terminate()
        cls.nginx.wait()

    def log(self):
        time.sleep(0.2)
        with open(os.path.join(self.folder, "access.log")) as f:
            lines = [line.split() for line in f]
        open(os.path.join(self.folder, "access.log"), "w").close()
        os.kill(self.nginx.pid, 10)  # SIGUSR1: reopen the log
        return lines

    def url(self, name):
        return f"https://127.0.0.1:{self.port}/{name}"

    def test_many_ranges_share_one_http2_connection(self):
        self.log()
        args = []
        for i, name in enumerate(self.files):
            args += [f"--range={i * 100}:1024", self.url(name)]
        lines, status, run = fetch("--jobs=8", *args, env={"CURL_CA_BUNDLE": self.cert})
        self.assertEqual(status, 0, run.stdout)
        for i, (line, (name, data)) in enumerate(zip(lines, self.files.items())):
            self.assertEqual(line[0], self.url(name))
            self.assertEqual(line[4], str(len(data)))
            self.assertEqual(line[6], data[i * 100:i * 100 + 1024].hex())
        log = self.log()
        self.assertEqual(len(log), len(self.files))
        self.assertEqual({entry[1] for entry in log}, {"HTTP/2.0"})
        self.assertEqual(len({entry[0] for entry in log}), 1, "one connection for every stream")
        self.assertEqual({entry[2] for entry in log}, {"206"})
        # A range of 1 KiB costs about that much: nothing beyond the range was sent.
        self.assertLess(max(int(entry[3]) for entry in log), 1024 + 300)

    def test_a_later_range_goes_over_the_same_connection(self):
        self.log()
        name = "f7.nii"
        lines, status, _ = fetch("--range=0:1024", "--then=3000", self.url(name),
                                 env={"CURL_CA_BUNDLE": self.cert})
        self.assertEqual(status, 0)
        data = self.files[name]
        self.assertEqual(bytes.fromhex(lines[0][6]) + bytes.fromhex(lines[1][6]), data[:3000])
        log = self.log()
        self.assertEqual([entry[4] for entry in log], ["bytes=0-1023", "bytes=1024-2999"])
        self.assertEqual(log[0][0], log[1][0])

    def test_a_range_past_the_end_gives_the_size(self):
        name = "f0.nii"
        lines, status, _ = fetch("--range=2900:1024", self.url(name), "--range=9000:10",
                                 self.url(name), env={"SSL_CERT_FILE": self.cert})
        self.assertEqual(status, 0)
        self.assertEqual(lines[0][3:5], ["100", "3000"])
        self.assertEqual(lines[1][3:5], ["0", "3000"])


# ---------------------------------------------------------------- moto's S3

def moto_python():
    candidates = [os.environ.get("NIMBO_MOTO_PYTHON"), shutil.which("python3"), sys.executable]
    candidates += sorted(glob.glob(os.path.expanduser("~/.pyenv/versions/*/bin/python3")))
    candidates.append("/usr/bin/python3")
    for candidate in candidates:
        if candidate and subprocess.run([candidate, "-c", "import moto.server, boto3"],
                                        capture_output=True).returncode == 0:
            return candidate
    return None


SEED = r"""
import boto3, json, sys
endpoint, files = sys.argv[1], json.loads(sys.argv[2])
s3 = boto3.client("s3", endpoint_url=endpoint, region_name="us-east-1",
                  aws_access_key_id="AKIDSEED", aws_secret_access_key="seed-secret")
versions = {}
s3.create_bucket(Bucket="openneuro.test")
s3.put_bucket_versioning(Bucket="openneuro.test",
                         VersioningConfiguration={"Status": "Enabled"})
for key, text in files.items():
    reply = s3.put_object(Bucket="openneuro.test", Key=key, Body=bytes.fromhex(text),
                          ACL="public-read")
    versions.setdefault(key, []).append(reply["VersionId"])
reply = s3.put_object(Bucket="openneuro.test", Key="ds001/sub-01/anat/a.nii",
                      Body=b"second version", ACL="public-read")
versions["ds001/sub-01/anat/a.nii"].append(reply["VersionId"])
s3.put_object(Bucket="openneuro.test", Key="ds001/private.nii", Body=b"private bytes",
              ACL="private")
print(json.dumps(versions))
"""

CREATE_BUCKET = r"""
import boto3, sys
s3 = boto3.client("s3", endpoint_url=sys.argv[1], region_name="us-east-1",
                  aws_access_key_id="AKIDSEED", aws_secret_access_key="seed-secret")
s3.create_bucket(Bucket=sys.argv[2])
s3.put_bucket_versioning(Bucket=sys.argv[2], VersioningConfiguration={"Status": "Enabled"})
"""

S3_KEYS = ["ds001/dataset_description.json", "ds001/sub-01/anat/a.nii", "ds001/sub-01.tsv",
           "ds001/sub-01/func/b.nii.gz", "ds001/sub-02/anat/a.nii", "ds001/sub-01/", "ds001/a b.nii",
           "ds001/sub-01/anat.json", "ds0010/other.nii"]


class MotoS3(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        python = moto_python()
        if python is None:
            raise unittest.SkipTest("no Python here imports moto and boto3 (set NIMBO_MOTO_PYTHON)")
        cls.folder = tempfile.mkdtemp(dir=SCRATCH)
        cls.port = free_port()
        cls.log_path = os.path.join(cls.folder, "moto.log")
        cls.log_file = open(cls.log_path, "w")
        cls.moto = subprocess.Popen([python, "-m", "moto.server", "-H", "127.0.0.1", "-p",
                                     str(cls.port)], stdout=cls.log_file, stderr=subprocess.STDOUT)
        if not wait_for_port(cls.port, 60):
            cls.moto.kill()
            raise unittest.SkipTest("moto's server did not start")
        cls.endpoint = f"http://127.0.0.1:{cls.port}"
        cls.files = {key: (b"" if key.endswith("/") else content(700 + 13 * i, i))
                     for i, key in enumerate(S3_KEYS)}
        import json
        seeded = subprocess.run([python, "-c", SEED, cls.endpoint,
                                 json.dumps({k: v.hex() for k, v in cls.files.items()})],
                                capture_output=True, text=True, check=True)
        cls.versions = json.loads(seeded.stdout)
        cls.env = {"AWS_ENDPOINT_URL": cls.endpoint}

    @classmethod
    def tearDownClass(cls):
        cls.moto.terminate()
        cls.moto.wait()
        cls.log_file.close()

    def requests_since(self, mark):
        with open(self.log_path) as f:
            return [line for line in f.read()[mark:].splitlines() if '"GET ' in line]

    def log_mark(self):
        return os.path.getsize(self.log_path)

    def test_ranges_of_a_dotted_bucket_path_style(self):
        key = "ds001/sub-01/func/b.nii.gz"
        lines, status, _ = fetch("--range=0:352", f"s3://openneuro.test/{key}", env=self.env)
        self.assertEqual(status, 0)
        self.assertEqual(lines[0][0], f"s3://openneuro.test/{key}")
        self.assertEqual(lines[0][4], str(len(self.files[key])))
        self.assertEqual(lines[0][6], self.files[key][:352].hex())

    def test_a_version_id_pins_the_old_content(self):
        key = "ds001/sub-01/anat/a.nii"
        first, second = self.versions[key]
        lines, _, _ = fetch("--range=0:64", f"s3://openneuro.test/{key}?versionId={first}",
                            f"s3://openneuro.test/{key}", f"s3://openneuro.test/{key}?versionId=nope",
                            env=self.env)
        self.assertEqual(lines[0][6], self.files[key][:64].hex())
        self.assertEqual(bytes.fromhex(lines[1][6]), b"second version")
        self.assertEqual(lines[2][1], "failed")
        self.assertTrue(lines[2][3].startswith("4"), lines[2])

    def test_a_private_object_wants_credentials_and_secrets_never_show(self):
        url = "s3://openneuro.test/ds001/private.nii"
        lines, _, _ = fetch("--range=0:100", url, env=self.env)
        self.assertEqual(lines[0][1:], [
            "failed", "1", "403 Forbidden: the bucket wants credentials (set AWS_ACCESS_KEY_ID "
            "and AWS_SECRET_ACCESS_KEY, or --no-sign-request for a public bucket)"])
        secret = {"AWS_ACCESS_KEY_ID": "AKIDNIMBOTEST", "AWS_SECRET_ACCESS_KEY": "s3cr3t-N0T-SHOWN",
                  "AWS_SESSION_TOKEN": "T0KEN-N0T-SHOWN", **self.env}
        lines, status, run = fetch("--range=0:100", url, "--range=0:5",
                                   "s3://openneuro.test/missing.nii", "s3://no-such-bucket/x",
                                   env=secret)
        self.assertEqual(bytes.fromhex(lines[0][6]), b"private bytes")
        self.assertEqual(lines[1][1:], ["failed", "1", "404 Not Found"])
        self.assertEqual(lines[2][1:], ["failed", "1", "404 Not Found: no such bucket"])
        for text in (run.stdout, run.stderr):
            for value in ("s3cr3t-N0T-SHOWN", "T0KEN-N0T-SHOWN"):
                self.assertNotIn(value, text)
        lines, _, _ = fetch("--no-sign-request", "--range=0:100", url, env=secret)
        self.assertTrue(lines[0][3].startswith("403 Forbidden: the bucket wants credentials"))

    def test_an_annexed_file_exported_to_a_versioned_bucket(self):
        if shutil.which("git-annex") is None:
            self.skipTest("git-annex is not installed (scripts/install-deps.sh test)")
        folder = tempfile.mkdtemp(dir=SCRATCH)
        repo = os.path.join(folder, "ds")
        env = dict(os.environ, GIT_AUTHOR_NAME="nimbo", GIT_AUTHOR_EMAIL="nimbo@nimbo.example",
                   GIT_COMMITTER_NAME="nimbo", GIT_COMMITTER_EMAIL="nimbo@nimbo.example",
                   HOME=folder, AWS_ACCESS_KEY_ID="AKIDANNEX", AWS_SECRET_ACCESS_KEY="annex")

        def git(*args):
            return subprocess.run(["git", *args], cwd=repo, env=env, check=True,
                                  capture_output=True, text=True).stdout

        subprocess.run(["git", "init", "-q", repo], check=True, env=env)
        git("annex", "init", "-q", "test")
        git("config", "annex.security.allowed-ip-addresses", "127.0.0.1")
        os.makedirs(os.path.join(repo, "sub-01"))
        data = content(3000, 9)
        with open(os.path.join(repo, "sub-01", "bold.nii"), "wb") as f:
            f.write(data)
        git("annex", "add", "-q", "sub-01/bold.nii")
        git("commit", "-q", "-m", "add")
        key = git("annex", "lookupkey", "sub-01/bold.nii").strip()
        subprocess.run([moto_python(), "-c", CREATE_BUCKET, self.endpoint, "annexed.bucket"],
                       check=True, capture_output=True)
        public = f"{self.endpoint}/annexed.bucket/"
        git("annex", "initremote", "s3", "type=S3", "encryption=none", "host=127.0.0.1",
            f"port={self.port}", "protocol=http", "requeststyle=path", "bucket=annexed.bucket",
            "exporttree=yes", "versioning=yes", "public=yes", f"publicurl={public}",
            "signature=v4", "datacenter=us-east-1")
        git("annex", "export", "master", "--to", "s3")
        git("annex", "drop", "--force", "-q", "sub-01/bold.nii")
        path = os.path.join(repo, "sub-01", "bold.nii")
        lines, status, _ = fetch("--annex", path)
        self.assertEqual(status, 0)
        self.assertEqual(lines[0][1:3], [key, "3000"])
        self.assertTrue(lines[0][3].startswith("annexed, content not present"))
        self.assertEqual(len(lines), 2, lines)
        url = lines[1][1]
        self.assertTrue(url.startswith(public + "sub-01/bold.nii?versionId="), url)
        lines, status, _ = fetch("--range=0:348", url)
        self.assertEqual(bytes.fromhex(lines[0][6]), data[:348])

    def walked_locally(self, prefix):
        """The keys under `prefix` in the order the local walk takes them, from a copy."""
        copy = tempfile.mkdtemp(dir=SCRATCH)
        for key in self.files:
            if key.startswith(prefix) and not key.endswith("/"):
                path = os.path.join(copy, key)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                open(path, "wb").close()
        order = []

        def walk(folder, shown):
            for name in sorted(os.listdir(os.fsencode(folder))):
                name = os.fsdecode(name)
                if os.path.isdir(os.path.join(folder, name)):
                    walk(os.path.join(folder, name), shown + name + "/")
                else:
                    order.append(shown + name)
        walk(os.path.join(copy, prefix), prefix)
        return order

    def test_listing_every_page_in_the_walks_order(self):
        for max_keys, pages in ((2, 5), (1000, 1)):
            with self.subTest(max_keys=max_keys):
                mark = self.log_mark()
                lines, status, _ = fetch("--list", f"--max-keys={max_keys}",
                                         "s3://openneuro.test/ds001", env=self.env)
                self.assertEqual(status, 0)
                expected = self.walked_locally("ds001/")
                # The listing holds the latest versions and the private object, which the copy lacks.
                self.assertEqual([line[0] for line in lines[:-1]],
                                 [f"s3://openneuro.test/{key}" for key in
                                  sorted(expected + ["ds001/private.nii"],
                                         key=lambda k: self.walked_key(k, expected))])
                sizes = {line[0]: int(line[1]) for line in lines[:-1]}
                self.assertEqual(sizes["s3://openneuro.test/ds001/a b.nii"],
                                 len(self.files["ds001/a b.nii"]))
                self.assertEqual(lines[-1], ["pages", str(pages)])
                listed = [line for line in self.requests_since(mark) if "list-type=2" in line]
                self.assertEqual(len(listed), pages)

    def walked_key(self, key, expected):
        if key in expected:
            return (expected.index(key), 0)
        # private.nii: after "ds001/dataset_description.json", before the "sub-01" names.
        return (expected.index("ds001/dataset_description.json"), 1)

    def test_a_missing_bucket_and_an_https_folder_are_not_listed(self):
        lines, status, _ = fetch("--list", "s3://no-such-bucket/ds/", env=self.env)
        self.assertEqual((status, lines[0][1:]), (1, ["failed", "1", "404 Not Found: no such bucket"]))
        lines, status, _ = fetch("--list", "https://127.0.0.1:1/ds/", env=self.env)
        self.assertEqual(status, 1)
        self.assertIn("--files0-from", lines[0][3])


# ---------------------------------------------------------------- git-annex

class Annex(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("git-annex") is None:
            raise unittest.SkipTest("git-annex is not installed (scripts/install-deps.sh test)")
        cls.server = FaultServer()
        cls.folder = tempfile.mkdtemp(dir=SCRATCH)
        cls.repo = os.path.join(cls.folder, "ds")
        cls.env = dict(os.environ, GIT_AUTHOR_NAME="nimbo", GIT_AUTHOR_EMAIL="nimbo@nimbo.example",
                       GIT_COMMITTER_NAME="nimbo", GIT_COMMITTER_EMAIL="nimbo@nimbo.example",
                       HOME=cls.folder)
        git = cls.git
        git("init", "-q", cls.repo, at=cls.folder)
        git("annex", "init", "-q", "test")
        os.makedirs(os.path.join(cls.repo, "sub-01", "anat"))
        cls.path = os.path.join(cls.repo, "sub-01", "anat", "sub-01_T1w.nii")
        with open(cls.path, "wb") as f:
            f.write(FILE)
        with open(os.path.join(cls.repo, "kept.nii"), "wb") as f:
            f.write(b"kept")
        git("annex", "add", "-q", "sub-01/anat/sub-01_T1w.nii", "kept.nii")
        git("commit", "-q", "-m", "add")
        cls.key = git("annex", "lookupkey", "sub-01/anat/sub-01_T1w.nii").strip()
        cls.url = cls.server.url("/file/sub-01_T1w.nii")
        git("annex", "registerurl", cls.key, cls.url)
        git("annex", "registerurl", cls.key, "http://127.0.0.1:1/gone.nii")
        git("annex", "unregisterurl", cls.key, "http://127.0.0.1:1/gone.nii")
        git("annex", "drop", "--force", "-q", "sub-01/anat/sub-01_T1w.nii")

    @classmethod
    def git(cls, *args, at=None):
        return subprocess.run(["git", *args], cwd=at or cls.repo, env=cls.env, check=True,
                              capture_output=True, text=True).stdout

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_absent_content_is_named_with_its_size_and_urls(self):
        clone = os.path.join(self.folder, "clone")
        self.git("clone", "-q", self.repo, clone, at=self.folder)
        for top in (self.repo, clone):
            with self.subTest(top=top):
                path = os.path.join(top, "sub-01", "anat", "sub-01_T1w.nii")
                lines, status, _ = fetch("--annex", path)
                self.assertEqual(status, 0)
                self.assertEqual(lines[0], [path, self.key, str(len(FILE)),
                                            f"annexed, content not present ({self.key}): "
                                            "datalad get or git annex get fetches it"])
                self.assertEqual(lines[1:], [["url", self.url]])
        lines, status, _ = fetch("--range=0:348", lines[1][1])
        self.assertEqual(bytes.fromhex(lines[0][6]), FILE[:348])

    def test_present_content_and_other_files(self):
        kept = os.path.join(self.repo, "kept.nii")
        lines, status, _ = fetch("--annex", kept)
        key = self.git("annex", "lookupkey", "kept.nii").strip()
        self.assertEqual(lines, [[kept, key, "4", "present"],
                                 ["failed", f"the git-annex branch records no URL of {key}"]])
        # A link into an annex of a repository that has no git-annex branch.
        plain = os.path.join(self.folder, "plain")
        self.git("init", "-q", plain, at=self.folder)
        key = "MD5E-s3--acbd18db4cc2f85cedef654fccc4a4d8.nii"
        os.symlink(f".git/annex/objects/Xk/9P/{key}/{key}", os.path.join(plain, "a.nii"))
        lines, status, _ = fetch("--annex", os.path.join(plain, "a.nii"))
        self.assertEqual(lines[0][1:3], [key, "3"])
        self.assertEqual(lines[1], ["failed", "the repository has no git-annex branch"])
        other = os.path.join(self.folder, "plain.nii")
        with open(other, "wb") as f:
            f.write(b"x")
        lines, status, _ = fetch("--annex", other)
        self.assertEqual((status, lines[0][1]), (1, "not annexed"))


def main():
    global FETCH, SCRATCH
    FETCH = os.path.abspath(sys.argv.pop(1))
    SCRATCH = tempfile.mkdtemp(prefix="nimbo-remote-")
    os.chmod(SCRATCH, 0o755)
    try:
        unittest.main(verbosity=2)
    finally:
        shutil.rmtree(SCRATCH, ignore_errors=True)


if __name__ == "__main__":
    main()
