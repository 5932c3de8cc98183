#!/usr/bin/env python3
"""A statistics service for tests that answers each report with its own "sn" value.

Listens on 127.0.0.1 (a free port unless --port), prints "PORT <n>" once it listens, and
answers every GET with HTTP/1.1 keep-alive and the reply envelope
{"dclogRsp":{"state":200,"url":<target>,"outbuf":"sn=<the request's sn>"}}, so a client can
tell whether an answer belongs to the request it sent. With --cert and --key it speaks TLS.
Runs until it is terminated.
"""
import argparse
import http.server
import json
import ssl
import sys
import urllib.parse


class EchoHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def do_GET(self):
        query = urllib.parse.urlsplit(self.path).query
        serial = urllib.parse.parse_qs(query, keep_blank_values=True).get("sn", [""])[0]
        reply = {"dclogRsp": {"state": 200, "url": self.path, "outbuf": "sn=" + serial}}
        body = json.dumps(reply).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    options = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", options.port), EchoHandler)
    if options.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.cert, options.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
