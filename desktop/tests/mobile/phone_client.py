#!/usr/bin/env python3
"""A scripted phone of the tests: connects over TLS to 127.0.0.1, pins the server's key by the
SHA-256 of its SubjectPublicKeyInfo, checks the certificate's names, then sends the requests of a
script over one connection and prints the answers as JSON.

Usage: phone_client.py PORT FINGERPRINT SCRIPT.json
The script is a list of {"method", "path", "headers": {...}, "body": text or null,
"bodyBase64": bytes in base64 or null (sent as they are, in place of "body"), "timeout": seconds
to wait for the answer (20 when absent)}. A step may declare a Content-Length and send no body.
Exit 0 with {"alpn", "answers": [{"status", "headers", "body"}]}; exit 2 when the pin or a
name does not match, 3 when the connection fails.
"""
import base64
import hashlib
import http.client
import json
import socket
import ssl
import sys


def der_items(data, at, end):
    """The (tag, start of content, end of content, end of item) of each DER item in data[at:end]."""
    items = []
    while at < end:
        tag = data[at]
        length = data[at + 1]
        head = 2
        if length & 0x80:
            count = length & 0x7F
            length = int.from_bytes(data[at + 2:at + 2 + count], "big")
            head = 2 + count
        items.append((tag, at + head, at + head + length, at + head + length))
        at += head + length
    return items


def spki_of(cert):
    """The DER SubjectPublicKeyInfo and the subject of an X.509 certificate."""
    (_, start, stop, _), = der_items(cert, 0, len(cert))[:1]
    tbs = der_items(cert, start, stop)[0]
    fields = der_items(cert, tbs[1], tbs[2])
    if fields[0][0] == 0xA0:  # explicit version
        fields = fields[1:]
    # serial, signature, issuer, validity, subject, subjectPublicKeyInfo
    subject = fields[4]
    spki = fields[5]
    # The item's own start (with its tag and length) is the end of the item before it.
    at = tbs[1]
    for item in der_items(cert, tbs[1], tbs[2]):
        if item[1] == spki[1]:
            return cert[at:item[3]], cert[subject[1]:subject[2]]
        at = item[3]
    raise ValueError("no key in the certificate")


def main():
    port, pin, script_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    with open(script_path, encoding="utf-8") as f:
        script = json.load(f)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.set_alpn_protocols(["http/1.1"])

    def connect():
        """A pinned TLS connection, or the exit code of the failure."""
        try:
            raw = socket.create_connection(("127.0.0.1", port), timeout=20)
            tls = context.wrap_socket(raw, server_hostname="wrenlo.local")
        except (OSError, ssl.SSLError) as error:
            print(json.dumps({"error": str(error)}))
            return 3
        cert = tls.getpeercert(binary_form=True)
        spki, subject = spki_of(cert)
        if hashlib.sha256(spki).hexdigest() != pin:
            print(json.dumps({"error": "pin mismatch"}))
            return 2
        if b"Wrenlo mobile link" not in subject or b"\x82\x0cwrenlo.local" not in cert:
            print(json.dumps({"error": "certificate names"}))
            return 2
        return tls

    tls = connect()
    if isinstance(tls, int):
        return tls
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    conn.sock = tls
    answers = []
    for step in script:
        body = step.get("body")
        body = body.encode("utf-8") if body is not None else None
        if step.get("bodyBase64") is not None:
            body = base64.b64decode(step["bodyBase64"])
        if conn.sock is None:
            # The server closed the connection after an answer (a refused head with a body it
            # did not read): the phone opens a new one.
            tls = connect()
            if isinstance(tls, int):
                return tls
            conn.sock = tls
        conn.sock.settimeout(step.get("timeout") or 20)
        try:
            conn.putrequest(step["method"], step["path"], skip_accept_encoding=True)
            headers = dict(step.get("headers") or {})
            if body is not None:
                headers.setdefault("Content-Length", str(len(body)))
            for name, value in headers.items():
                conn.putheader(name, value.encode("latin-1"))
            conn.endheaders(body)
            answer = conn.getresponse()
            text = answer.read().decode("utf-8", "replace")
        except (OSError, http.client.HTTPException) as error:
            answers.append({"status": 0, "headers": {}, "body": str(error)})
            break
        answers.append({
            "status": answer.status,
            "headers": {k.lower(): v for k, v in answer.getheaders()},
            "body": text,
        })
    print(json.dumps({"alpn": tls.selected_alpn_protocol(), "version": tls.version(),
                      "answers": answers}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
