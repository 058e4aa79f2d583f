#!/usr/bin/env python3
"""A small HTTP(S) server on 127.0.0.1 for the fetch family's tests.

Prints the port it listens on as the first line of standard output, then
serves until killed. Every request is appended to the log file (one line:
method, target, Host header) before it is answered, so a test can tell whether
a request reached the server at all.

Routes:
  /echo                      JSON of what arrived: method, target, headers, body
  /empty                     200 with an empty body
  /bytes?n=N                 N bytes: byte i is i % 251
  /redirect?to=URL&code=302  a redirect
  /chain?n=K                 K redirects in a row, then /echo
  /set-cookie?c=TEXT&c=...   one Set-Cookie header per c
  /slow?ms=M                 waits M milliseconds, then 200 "late"
  /trickle?ms=M              "first", then after M milliseconds "-second"
  /together?n=N              answers 200 once N such requests are in flight at once,
                             503 when they do not all arrive within 10 seconds
  /shaped?h=Name:Value&...&body=TEXT&code=gzip,br
                             the headers as given (a Content-Length only when none is
                             given), the body in the content codings listed (applied in
                             order; an unknown one leaves the bytes as they are)
A request whose target is an absolute URL (a proxy request) is answered like /echo.
"""
import argparse
import gzip
import json
import ssl
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

LOG_LOCK = threading.Lock()
BARRIERS = {}
BARRIERS_LOCK = threading.Lock()
BLOCK = bytes(i % 251 for i in range(251 * 4096))  # a whole number of 251-byte periods


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_path = None

    def log_message(self, *args):
        pass

    def record(self):
        with LOG_LOCK, open(self.log_path, "a", encoding="utf-8") as log:
            log.write(f"{self.command} {self.path} {self.headers.get('Host', '')}\n")

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def echo(self):
        data = self.body()
        doc = {
            "method": self.command,
            "target": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": data.decode("latin-1"),
        }
        self.reply(200, json.dumps(doc).encode(), [("Content-Type", "application/json")])

    def handle_any(self):
        self.record()
        if self.path.startswith("http://") or self.path.startswith("https://"):
            return self.echo()
        url = urlsplit(self.path)
        query = parse_qs(url.query)
        route = url.path
        if route == "/echo":
            return self.echo()
        self.body()
        if route == "/empty":
            return self.reply(200)
        if route == "/bytes":
            n = int(query["n"][0])
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(n))
            self.end_headers()
            sent = 0
            view = memoryview(BLOCK)
            while sent < n:
                part = view[: min(len(BLOCK), n - sent)]
                self.wfile.write(part)
                sent += len(part)
            return
        if route == "/redirect":
            code = int(query.get("code", ["302"])[0])
            return self.reply(code, b"moved", [("Location", query["to"][0])])
        if route == "/chain":
            n = int(query["n"][0])
            target = "/echo" if n <= 1 else f"/chain?n={n - 1}"
            return self.reply(302, b"", [("Location", target)])
        if route == "/set-cookie":
            return self.reply(200, b"ok", [("Set-Cookie", c) for c in query.get("c", [])])
        if route == "/shaped":
            body = query.get("body", [""])[0].encode()
            for coding in query.get("code", [""])[0].split(","):
                if coding == "gzip":
                    body = gzip.compress(body)
                elif coding == "deflate":
                    body = zlib.compress(body)
                elif coding == "raw-deflate":
                    packer = zlib.compressobj(wbits=-15)
                    body = packer.compress(body) + packer.flush()
            headers = [h.split(":", 1) for h in query.get("h", [])]
            self.send_response(200)
            for name, value in headers:
                self.send_header(name, value)
            if not any(name.lower() == "content-length" for name, _ in headers):
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if route == "/together":
            n = int(query["n"][0])
            with BARRIERS_LOCK:
                barrier = BARRIERS.setdefault(n, threading.Barrier(n))
            try:
                barrier.wait(timeout=10)
                return self.reply(200, b"together")
            except threading.BrokenBarrierError:
                return self.reply(503, b"alone")
        if route == "/trickle":
            self.send_response(200)
            self.send_header("Content-Length", str(len(b"first-second")))
            self.end_headers()
            self.wfile.write(b"first")
            self.wfile.flush()
            time.sleep(int(query["ms"][0]) / 1000.0)
            self.wfile.write(b"-second")
            return
        if route == "/slow":
            time.sleep(int(query["ms"][0]) / 1000.0)
            return self.reply(200, b"late")
        return self.reply(404, b"no such route")

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    Handler.log_path = args.log
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    sys.stdout.close()
    server.serve_forever()


if __name__ == "__main__":
    main()
