#!/usr/bin/env python3
"""A statistics service of its own for the replay tests: answers every GET with one status
and body, whatever the request, on a free loopback port.

    answer-service.py STATUS BODY

Prints "listening on http://127.0.0.1:PORT" once it listens; runs until it is terminated.
"""
import http.server
import sys


def main():
    status = int(sys.argv[1])
    body = sys.argv[2].encode("utf-8")

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, format, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("listening on http://127.0.0.1:%d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
