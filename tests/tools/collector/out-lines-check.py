#!/usr/bin/env python3
"""The collector's --out lines read by a standard JSON parser: every value decodes back to
exactly the bytes the report carried, NUL, CR/LF and bytes that are not UTF-8 included.

    out-lines-check.py COLLECTOR

Starts COLLECTOR on a free loopback port with --out in a scratch directory, sends reports over
loopback, stops it with SIGTERM and checks each line. Exit status 0 when every check holds.
"""

import http.client
import json
import os
import signal
import subprocess
import sys
import tempfile
import urllib.parse

HOST = [("systemName", "6917_video_preview_sub"), ("cpuId", "1A-4E-2C-1B-72-FE")]
# Raw (percent-encoded) values of the record key "clnver", and the bytes each stands for.
VALUES = [
    ("a%00b", b"a\x00b"),
    ("%00", b"\x00"),
    ("line%0D%0Anext%0A", b"line\r\nnext\n"),
    ("caf%C3%A9", "café".encode()),
    ("bad%FFbyte", b"bad\xffbyte"),
    ("%C3%A9%FF", b"\xc3\xa9\xff"),
    ("half%E2%82", b"half\xe2\x82"),
    ("surrogate%ED%A0%80", b"surrogate\xed\xa0\x80"),
    ("overlong%C0%AF", b"overlong\xc0\xaf"),
    ("quote%22back%5Cslash%7F", b'quote"back\\slash\x7f'),
]


def record(clnver):
    return [("clientType", "82"), ("clnver", clnver), ("uuid", "U1"), ("sdkuuid", "s1"),
            ("seq", "0"), ("sbt", "1"), ("via", "20"), ("sst", "2"), ("flow", "3")]


def target(params):
    return "/statistics.do?" + "&".join(k + "=" + v for k, v in params)


def decoded(text, latin1):
    return text.encode("latin-1") if latin1 else text.encode("utf-8")


def main(argv):
    collector = argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "reports.jsonl")
        child = subprocess.Popen([collector, "--listen", "127.0.0.1:0", "--out", out],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            first = child.stdout.readline().decode()
            if not first.startswith("listening on http://127.0.0.1:"):
                print("FAIL: the collector did not start: %r" % first)
                return 1
            port = int(first.rsplit(":", 1)[1])
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            for raw, _ in VALUES:
                connection.request("GET", target(HOST + record(raw)))
                answer = connection.getresponse()
                answer.read()
                if answer.status != 200:
                    failures.append("%s answered %d" % (raw, answer.status))
            # A key that is not UTF-8 is flagged the same way.
            connection.request("GET", target(HOST + record("x") + [("k%FF", "v")]))
            connection.getresponse().read()
            connection.close()
        finally:
            child.send_signal(signal.SIGTERM)
            child.communicate(timeout=10)
        if child.returncode != 0:
            failures.append("the collector exited with status %d" % child.returncode)

        with open(out, "rb") as f:
            raw_lines = f.read().split(b"\n")
    if raw_lines[-1] != b"":
        failures.append("the last line has no line break")
    lines = raw_lines[:-1]
    if len(lines) != len(VALUES) + 1:
        failures.append("%d lines for %d reports" % (len(lines), len(VALUES) + 1))

    for (raw, expected), line in zip(VALUES, lines):
        try:
            # Strict UTF-8 and strict JSON: a raw byte or control character fails here.
            entry = json.loads(line.decode("utf-8"))
        except ValueError as e:
            failures.append("%s: not a JSON line: %s" % (raw, e))
            continue
        want = [(k.encode(), urllib.parse.unquote_to_bytes(v)) for k, v in record(raw)]
        got = [(decoded(p[0], len(p) > 2), decoded(p[1], len(p) > 2)) for p in entry["record"]]
        if got != want:
            failures.append("%s: record pairs decode to %r" % (raw, got))
        flagged = [p for p in entry["record"] if len(p) > 2]
        if any(p[2] != "latin1" for p in flagged):
            failures.append("%s: an unknown flag in %r" % (raw, flagged))
        is_utf8 = True
        try:
            expected.decode("utf-8")
        except UnicodeDecodeError:
            is_utf8 = False
        if bool(flagged) == is_utf8:
            failures.append("%s: flagged %r, but UTF-8 is %s" % (raw, flagged, is_utf8))
        fields = entry.get("fields", {})
        latin1 = entry.get("latin1", [])
        if decoded(fields.get("clnver", ""), "clnver" in latin1) != expected:
            failures.append("%s: fields.clnver decodes to %r" % (raw, fields.get("clnver")))
        if list(fields) != [k for k, _ in HOST + record(raw)]:
            failures.append("%s: fields out of order: %r" % (raw, list(fields)))
        if entry["state"] != 200 or "problem" in entry:
            failures.append("%s: not accepted: %r" % (raw, entry))

    if len(lines) == len(VALUES) + 1:
        entry = json.loads(lines[-1].decode("utf-8"))
        pair = entry["record"][-1]
        if len(pair) != 3 or decoded(pair[0], True) != b"k\xff" or entry["state"] != 400:
            failures.append("the key that is not UTF-8: %r in %r" % (pair, entry))

    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
