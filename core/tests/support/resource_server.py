#!/usr/bin/env python3
"""Local HTTPS stand-in for the outside services the tests talk to.

Usage: resource_server.py FOLDER
Generates FOLDER/ca.pem (the CA that signed the server certificate for 127.0.0.1) and
FOLDER/other-ca.pem (an unrelated CA), listens on 127.0.0.1 on a free port written to
FOLDER/port, and answers each request from FOLDER/routes.json, read afresh for every request.
The route is looked up as "METHOD /path" first, then "/path" (GET and HEAD take the plain path):
  {"/path": {"file": "name in FOLDER" | "body": "text", "status": 200, "headers": {...},
             "mode": "normal" | "ignore_range" | "no_length" | "cut" | "drop",
             "cut": K, "stall": s, "delay": s, "pkce_challenge": "S256 challenge",
             "answers": [route, ...]}}
"cut" stops the body after K bytes; "stall" keeps the connection open and silent for s seconds
after the body (or its cut); "drop" closes the connection without an answer. A ranged request is served as 206
with its Content-Range in the modes "normal" and "cut" when the route's status is 200. With
"pkce_challenge" (beside "answers" too), a code exchange (a form with "code_verifier" or the
grant type "authorization_code") whose "code_verifier" does not hash (SHA-256, URL-safe base64
without padding) to that challenge gets 400 {"error": "invalid_grant"} instead. With
"answers", the n-th request of that route takes the n-th entry (the last one repeats).
Every request is appended to FOLDER/requests.log as one JSON line {"method", "path", "range",
"headers" (lower-case names), "body" (text), "form" (for form bodies), "parts" (for multipart
bodies: [{"name", "filename"?, "content_type"?, "data" (base64)}, ...] in order)}.
Stops when its parent process ends.
"""
import base64
import datetime
import hashlib
import http.server
import ipaddress
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

FOLDER = sys.argv[1]
LOCK = threading.Lock()
SEEN = {}


def name(text):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])


def make_ca(label):
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name(label)).issuer_name(name(label))
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=2))
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True,
                                         content_commitment=False, key_encipherment=False,
                                         data_encipherment=False, key_agreement=False,
                                         encipher_only=False, decipher_only=False), critical=True)
            .sign(key, hashes.SHA256()))
    return key, cert


def write(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def certificates():
    ca_key, ca_cert = make_ca("Wrenlo test CA")
    _, other_cert = make_ca("Unrelated test CA")
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name("127.0.0.1")).issuer_name(ca_cert.subject)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=2))
            .add_extension(x509.SubjectAlternativeName(
                [x509.IPAddress(ipaddress.ip_address("127.0.0.1")), x509.DNSName("localhost")]),
                critical=False)
            .sign(ca_key, hashes.SHA256()))
    pem = serialization.Encoding.PEM
    write(os.path.join(FOLDER, "ca.pem"), ca_cert.public_bytes(pem))
    write(os.path.join(FOLDER, "other-ca.pem"), other_cert.public_bytes(pem))
    write(os.path.join(FOLDER, "server.pem"),
          cert.public_bytes(pem) + key.private_bytes(pem, serialization.PrivateFormat.PKCS8,
                                                     serialization.NoEncryption()))


def multipart_parts(content_type, body):
    boundary = content_type.split("boundary=", 1)[-1].strip().strip('"').encode()
    parts = []
    for chunk in body.split(b"--" + boundary)[1:]:
        if chunk.startswith(b"--"):
            break
        head, _, data = chunk[2:].partition(b"\r\n\r\n")
        part = {"data": base64.b64encode(data[:-2]).decode()}
        for line in head.decode("utf-8", "replace").split("\r\n"):
            key, _, value = line.partition(":")
            if key.lower() == "content-type":
                part["content_type"] = value.strip()
            elif key.lower() == "content-disposition":
                for item in value.split(";")[1:]:
                    k, _, v = item.strip().partition("=")
                    part["filename" if k == "filename" else k] = v.strip('"')
        parts.append(part)
    return parts


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def setup(self):
        # The TLS handshake runs on this connection's own thread: done in accept() it would
        # hold every other client behind one slow handshake.
        try:
            self.request.do_handshake()
        except (ssl.SSLError, OSError):
            self.request.close()
            raise ConnectionAbortedError
        super().setup()

    def log_message(self, *args):
        pass

    def record(self):
        rng = self.headers.get("Range")
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        text = body.decode("utf-8", "replace")
        entry = {"method": self.command, "path": self.path, "range": rng,
                 "headers": {k.lower(): v for k, v in self.headers.items()}, "body": text}
        if (self.headers.get("Content-Type") or "").startswith(
                "application/x-www-form-urlencoded"):
            entry["form"] = dict(urllib.parse.parse_qsl(text, keep_blank_values=True))
        ctype = self.headers.get("Content-Type") or ""
        if ctype.startswith("multipart/form-data"):
            entry["parts"] = multipart_parts(ctype, body)
        with LOCK:
            with open(os.path.join(FOLDER, "requests.log"), "a") as f:
                f.write(json.dumps(entry) + "\n")
        return entry

    def route(self):
        try:
            with open(os.path.join(FOLDER, "routes.json")) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        key = self.command + " " + self.path
        if key not in routes:
            key = self.path
        route = routes.get(key)
        if route is not None and "answers" in route:
            outer = route
            with LOCK:
                n = SEEN.get(key, 0)
                SEEN[key] = n + 1
            answers = route["answers"]
            route = dict(answers[min(n, len(answers) - 1)] if answers else {})
            # The PKCE check of a scripted token endpoint holds for every code exchange.
            if "pkce_challenge" in outer and "pkce_challenge" not in route:
                route["pkce_challenge"] = outer["pkce_challenge"]
        return route

    def do_POST(self):
        self.do_GET()

    do_PUT = do_POST
    do_DELETE = do_POST
    do_PATCH = do_POST

    def do_GET(self):
        rng = self.headers.get("Range")
        entry = self.record()
        route = self.route()
        form = entry.get("form", {})
        code_exchange = "code_verifier" in form or form.get("grant_type") == "authorization_code"
        if route is not None and "pkce_challenge" in route and (code_exchange or not form):
            verifier = entry.get("form", {}).get("code_verifier", "")
            digest = hashlib.sha256(verifier.encode()).digest()
            if base64.urlsafe_b64encode(digest).rstrip(b"=").decode() != route["pkce_challenge"]:
                route = {"status": 400, "body": json.dumps({"error": "invalid_grant"})}
        if route is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        time.sleep(route.get("delay", 0))
        if route.get("mode") == "drop":
            self.close_connection = True
            return
        if "file" in route:
            path = os.path.join(FOLDER, route["file"])
            size = os.path.getsize(path)
        else:
            data = route.get("body", "").encode()
            size = len(data)
            path = None
        mode = route.get("mode", "normal")
        status = route.get("status", 200)
        start = 0
        ranged = False
        if rng and mode in ("normal", "cut") and status == 200 and rng.startswith("bytes="):
            start = int(rng[6:].split("-")[0])
            if start >= size:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            status = 206
            ranged = True
        self.send_response(status)
        for header, value in route.get("headers", {}).items():
            self.send_header(header, value)
        if ranged:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        if mode != "no_length":
            self.send_header("Content-Length", str(size - start))
        self.end_headers()
        limit = route.get("cut", size) if mode == "cut" else size
        sent = start
        source = open(path, "rb") if path else None
        try:
            if source:
                source.seek(start)
            while sent < min(limit, size):
                piece = source.read(min(1 << 20, limit - sent)) if source else data[sent:limit]
                if not piece:
                    break
                self.wfile.write(piece)
                sent += len(piece)
        except (BrokenPipeError, ConnectionResetError):
            pass
        finally:
            if source:
                source.close()
        time.sleep(route.get("stall", 0))
        self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    # Tests open dozens of connections at once; the default queue of 5 drops the rest's
    # connection requests, which the clients then retry only seconds later.
    request_queue_size = 128
    daemon_threads = True

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], ConnectionAbortedError):
            super().handle_error(request, client_address)


def watch_parent(parent):
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    certificates()
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(FOLDER, "server.pem"))
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()
    write(os.path.join(FOLDER, "port"), str(server.server_address[1]).encode())
    server.serve_forever()


if __name__ == "__main__":
    main()
