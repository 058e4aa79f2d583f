#!/usr/bin/env python3
"""A tiny HTTPS file server for the updater tests.

Serves files from --root. A sibling file "<name>.status" holding a number makes
the server answer with that status (and the file's body, if there is one). Every
request is appended to --log as "<path> accept=<Accept> ua=<User-Agent>".
The chosen port is written to --port-file once the server listens.
"""
import argparse
import http.server
import os
import ssl
import threading


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--log", required=True)
    args = ap.parse_args()
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            with log_lock, open(args.log, "a") as log:
                log.write("%s accept=%s ua=%s\n" % (self.path, self.headers.get("Accept"),
                                                   self.headers.get("User-Agent")))
            local = os.path.normpath(os.path.join(args.root, path.lstrip("/")))
            if not local.startswith(os.path.abspath(args.root)):
                self.send_error(403)
                return
            body = None
            if os.path.isfile(local):
                with open(local, "rb") as f:
                    body = f.read()
            status = 200 if body is not None else 404
            if os.path.isfile(local + ".status"):
                with open(local + ".status") as f:
                    status = int(f.read().strip())
            self.send_response(status)
            if status == 204:
                self.end_headers()
                return
            body = body or b""
            # "<name>.nolength" beside a file: the body is sent without a length
            # and ends when the connection closes.
            if os.path.isfile(local + ".nolength"):
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
