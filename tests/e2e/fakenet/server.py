#!/usr/bin/env python3
"""The web servers of the fake internet: one HTTPS server on 127.0.0.1:443 that
answers for every host, serving ROOT/<host>/<path>. It logs every request as
"METHOD host path?query" (one line each) so a test can see where the shell went.

Files beside a page change how it is served:
  <path>.redirect   answer 302 with the file's content as Location
  <path>.status     answer with the status in the file (e.g. "204", "500")
  <path>.headers    extra response headers, one "Name: value" a line (a
                    Cache-Control here replaces the usual "no-store")
  <path>.auth       "user:password": answer 401 asking for HTTP Basic
                    authentication unless the request carries exactly those
  <path>.truncate   announce the whole body but send only the number of bytes
                    in the file, then drop the connection (a broken transfer)
  <path>.trickle    announce the whole body, then send it one byte a second
A folder path serves its index.html.

Files in a host's folder change how the whole host behaves (the request is
still logged):
  <host>/.drop      close the connection without an answer (a service that is down)
  <host>/.hang      answer nothing while the file exists (a service that is silent)
  <host>/.proxy     forward the host's requests to the plain-HTTP server at the
                    "127.0.0.1:PORT" in the file (a real server under test), with
                    X-Forwarded-Proto: https, and relay its answers
"""
import argparse
import base64
import http.client
import http.server
import mimetypes
import os
import socket
import ssl
import sys
import threading
import time
from urllib.parse import urlsplit, unquote

mimetypes.add_type("application/vnd.debian.binary-package", ".deb")
mimetypes.add_type("application/json", ".json")
mimetypes.add_type("text/javascript", ".js")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fakenet/1"

    def log_message(self, fmt, *args):
        pass

    def _log(self):
        host = (self.headers.get("Host") or "").split(":")[0].lower()
        with self.server.log_lock:
            with open(self.server.log_path, "a", encoding="utf-8") as log:
                log.write(f"{self.command} {host} {self.path}\n")
        return host

    def _send(self, status, body=b"", headers=None):
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        if status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        if "Cache-Control" not in (headers or {}):
            self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD" and status not in (204, 304):
            self.wfile.write(body)

    def _misbehave(self, host):
        """True when the host's control files took the request over."""
        site = os.path.join(self.server.root, host)
        hang = os.path.join(site, ".hang")
        deadline = time.monotonic() + 600
        while os.path.exists(hang) and time.monotonic() < deadline:
            time.sleep(0.1)
        if os.path.exists(os.path.join(site, ".drop")):
            self.close_connection = True
            try:
                self.connection.shutdown(2)
            except OSError:
                pass
            return True
        return False

    # Headers that belong to one connection, not to the message.
    HOP_BY_HOP = {"connection", "keep-alive", "transfer-encoding", "te", "trailer", "upgrade",
                  "proxy-connection", "content-length"}

    def _proxied(self, host):
        """True when the host's .proxy file names a server that answered."""
        control = os.path.join(self.server.root, host, ".proxy")
        if not host or not os.path.isfile(control):
            return False
        with open(control, encoding="utf-8") as f:
            backend = f.read().strip()
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else None
        headers = {k: v for k, v in self.headers.items() if k.lower() not in self.HOP_BY_HOP}
        headers["X-Forwarded-Proto"] = "https"
        headers["X-Forwarded-For"] = self.client_address[0]
        conn = http.client.HTTPConnection(backend, timeout=60)
        try:
            conn.request(self.command, self.path, body=body, headers=headers)
            answer = conn.getresponse()
            data = answer.read()
        finally:
            conn.close()
        self.send_response(answer.status, answer.reason)
        for name, value in answer.getheaders():
            if name.lower() not in self.HOP_BY_HOP:
                self.send_header(name, value)
        if answer.status not in (204, 304):
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD" and answer.status not in (204, 304):
            self.wfile.write(data)
        return True

    def do_GET(self):
        host = self._log()
        if self._proxied(host) or self._misbehave(host):
            return
        path = unquote(urlsplit(self.path).path)
        root = os.path.realpath(self.server.root)
        site = os.path.realpath(os.path.join(root, host))
        target = os.path.realpath(os.path.join(site, path.lstrip("/")))
        if not site.startswith(root + os.sep) or not (target == site or target.startswith(site + os.sep)):
            return self._send(404, b"not found")
        if os.path.isdir(target):
            target = os.path.join(target, "index.html")
        if os.path.exists(target + ".auth"):
            with open(target + ".auth", encoding="utf-8") as f:
                wanted = "Basic " + base64.b64encode(f.read().strip().encode()).decode()
            if self.headers.get("Authorization") != wanted:
                return self._send(401, b"who are you?", {"WWW-Authenticate": 'Basic realm="Zorvane CRM"'})
        if os.path.exists(target + ".redirect"):
            with open(target + ".redirect", encoding="utf-8") as f:
                return self._send(302, b"", {"Location": f.read().strip()})
        if os.path.exists(target + ".status"):
            with open(target + ".status", encoding="utf-8") as f:
                status = int(f.read().strip())
            if not os.path.exists(target):
                return self._send(status, b"")
        else:
            status = 200
        if not os.path.isfile(target):
            return self._send(404, b"not found")
        with open(target, "rb") as f:
            body = f.read()
        ctype = mimetypes.guess_type(target)[0] or "application/octet-stream"
        if ctype.startswith("text/") or ctype == "application/json":
            ctype += "; charset=utf-8"
        headers = {"Content-Type": ctype}
        if os.path.exists(target + ".headers"):
            with open(target + ".headers", encoding="utf-8") as f:
                for line in f:
                    name, sep, value = line.partition(":")
                    if sep:
                        headers[name.strip()] = value.strip()
        if os.path.exists(target + ".trickle"):
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    time.sleep(1)
            except OSError:
                pass
            self.close_connection = True
            return None
        if os.path.exists(target + ".truncate"):
            with open(target + ".truncate", encoding="utf-8") as f:
                keep = int(f.read().strip())
            self.send_response(status)
            for name, value in headers.items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body[:keep])
            self.wfile.flush()
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return None
        self._send(status, body, headers)

    do_HEAD = do_GET

    def do_POST(self):
        host = self._log()
        if self._proxied(host) or self._misbehave(host):
            return
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        self._send(200, b"{}", {"Content-Type": "application/json"})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--ready", help="file to create once listening")
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.root = args.root
    server.log_path = args.log
    server.log_lock = threading.Lock()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    if args.ready:
        open(args.ready, "w").close()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
