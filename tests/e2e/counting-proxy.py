#!/usr/bin/env python3
"""A forward HTTP proxy for tests that counts what passes through it.

Listens on 127.0.0.1 (a free port), prints "PORT <n>" once it listens, and sends every GET it is
given (in absolute form, "GET http://HOST:PORT/PATH") to 127.0.0.1 at the port of --upstream,
whatever host the request names, and its answer back. Appends one line per request to --count.
Runs until it is terminated.
"""
import argparse
import http.client
import http.server
import sys
import urllib.parse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--upstream", type=int, required=True)
    parser.add_argument("--count", required=True)
    options = parser.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            target = urllib.parse.urlsplit(self.path)
            with open(options.count, "a") as count:
                count.write(self.path + "\n")
            path = target.path + ("?" + target.query if target.query else "")
            upstream = http.client.HTTPConnection("127.0.0.1", options.upstream, timeout=10)
            upstream.request("GET", path, headers={"Host": target.netloc})
            answer = upstream.getresponse()
            body = answer.read()
            self.send_response(answer.status)
            self.send_header("Content-Type", answer.getheader("Content-Type", "text/plain"))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            upstream.close()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
