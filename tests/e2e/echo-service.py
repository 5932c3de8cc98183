#!/usr/bin/env python3
"""A statistics service for tests that answers each report with its own "sn" value.

Listens on 127.0.0.1 (a free port unless --port), prints "PORT <n>" once it listens, and
answers every GET with HTTP/1.1 keep-alive and the reply envelope
{"dclogRsp":{"state":200,"url":<target>,"outbuf":"sn=<the request's sn>"}}, so a client can
tell whether an answer belongs to the request it sent. With --cert and --key it speaks TLS.
With --connections it prints "REQUEST <client port> <sn>" for each request and "END <client
port>" when a connection has ended; with --close-prefix P it answers a request whose "sn" starts
with P with "Connection: close" and ends that connection. Runs until it is terminated.
"""
import argparse
import http.server
import json
import ssl
import sys
import threading
import urllib.parse


class EchoHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def do_GET(self):
        query = urllib.parse.urlsplit(self.path).query
        serial = urllib.parse.parse_qs(query, keep_blank_values=True).get("sn", [""])[0]
        reply = {"dclogRsp": {"state": 200, "url": self.path, "outbuf": "sn=" + serial}}
        body = json.dumps(reply).encode()
        self.server.note("REQUEST", self.client_address[1], serial)
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        prefix = self.server.close_prefix
        if prefix and serial.startswith(prefix):
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def finish(self):
        super().finish()
        self.server.note("END", self.client_address[1])

    def log_message(self, *args):
        pass


class EchoServer(http.server.ThreadingHTTPServer):
    connections = False
    close_prefix = None
    lock = threading.Lock()

    def note(self, *words):
        """Prints one line of --connections; the server's threads print whole lines."""
        if self.connections:
            with self.lock:
                print(*words, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--connections", action="store_true")
    parser.add_argument("--close-prefix")
    options = parser.parse_args()
    server = EchoServer(("127.0.0.1", options.port), EchoHandler)
    server.connections = options.connections
    server.close_prefix = options.close_prefix
    if options.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.cert, options.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
