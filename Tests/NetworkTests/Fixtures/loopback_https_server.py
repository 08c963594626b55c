#!/usr/bin/env python3
"""A loopback HTTPS server for the network tests.

Usage: loopback_https_server.py FOLDER

Makes a test certificate authority and a server certificate for 127.0.0.1 in FOLDER (ca.pem is
what clients trust), listens on 127.0.0.1 on a free port, prints "port N" on standard output and
serves until it is killed. Every request is appended to FOLDER/requests.jsonl as one JSON line
(method, path, headers, body length) before it is answered.

Paths (any method):
  /reply            200 with a valid AI reply
  /status/N         status N with the valid reply (a 3xx also carries Location: /reply)
  /bytes/N          200 with a body of exactly N bytes (the valid reply padded with spaces)
  /json/NAME        200 with FOLDER/NAME as the body
  /hang             prints "hang" on standard output, then waits until the client goes away
"""
import json
import os
import ssl
import subprocess
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FOLDER = sys.argv[1]
REPLY = json.dumps({
    "version": 1, "stage": "organize", "output": {},
    "metrics": {"model": "test", "milliseconds": 1.5, "inputTokens": 1, "outputTokens": 2, "thinkingTokens": 0},
}).encode()


def openssl(*arguments):
    subprocess.run(["openssl", *arguments], check=True, cwd=FOLDER,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates():
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "2", "-subj", "/CN=Orvek Test CA")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=127.0.0.1")
    with open(os.path.join(FOLDER, "server.ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *arguments):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        entry = {"method": self.command, "path": self.path,
                 "headers": {k: v for k, v in self.headers.items()}, "bodyLength": len(body)}
        with open(os.path.join(FOLDER, "requests.jsonl"), "a") as log:
            log.write(json.dumps(entry) + "\n")
        parts = self.path.strip("/").split("/")
        status, payload, extra = 200, REPLY, {}
        if parts[0] == "status":
            status = int(parts[1])
            if 300 <= status < 400:
                extra["Location"] = "/reply"
        elif parts[0] == "bytes":
            size = int(parts[1])
            payload = REPLY + b" " * (size - len(REPLY))
        elif parts[0] == "json":
            with open(os.path.join(FOLDER, os.path.basename(parts[1])), "rb") as source:
                payload = source.read()
        elif parts[0] == "hang":
            print("hang", flush=True)
            self.rfile.read(1)
            return
        self.send_response(status)
        for name, value in extra.items():
            self.send_header(name, value)
        if status in (204, 304):
            payload = b""
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    do_GET = do_POST = handle_any


def main():
    make_certificates()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(FOLDER, "server.pem"), os.path.join(FOLDER, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


main()
