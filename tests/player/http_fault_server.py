#!/usr/bin/env python3
"""A small HTTP server for the HTTP stream's tests, with faults on purpose.

    http_fault_server.py FILE

Listens on 127.0.0.1 and a free port, prints the port on a line, then
serves FILE under paths that choose its behaviour (query ?at=N&times=K):

  /file          ranges (206), ETag and Last-Modified: a well-behaved server
  /noranges      200 with Content-Length to every request, no Accept-Ranges
  /range200      200 to every request although it says Accept-Ranges: bytes
  /nolength      200, no Content-Length: the body ends when it closes
  /endless       200, no Content-Length, bytes without end (until the client
                 goes, or 4 GiB)
  /stall?at=N    as /file, but a response that starts before byte N stops
                 there and keeps the connection open (prints "stalled")
  /drop?at=N&times=K
                 as /file, but the first K responses that reach byte N close
                 the connection there
  /short         Content-Length is the file's, the body 1000 bytes shorter
  /long          Content-Length is 1000 bytes less than the body it sends
  /etag          as /file, but the ETag changes with every response
  /modified      as /file without ETag; Last-Modified changes every response
  /redirect      302 to /file
  /loop          302 to itself
  /tofile        302 to file:///etc/passwd
  /gzip          Content-Encoding: gzip
  /encoding/NAME Content-Encoding: NAME (ranges, as /file)
  /identity      as /file to a request that asks for identity encoding
                 (Accept-Encoding: identity); to any other, the file's
                 bytes gzipped under Content-Encoding: gzip
  /headers?size=N&line=M
                 as /file with N bytes of extra header lines of M bytes
  /silent        reads the request and never answers
  /hold          the same, and prints "held" once it has the request
  /gate          as /file, once /release has been asked for (until then
                 the request waits for it without an answer)
  /release       lets every /gate request, waiting or to come, answer
  /status/CODE   that status with a short body

Stops on SIGTERM. Waits are bounded (60 s), so a test that forgets the
server cannot keep it busy for ever.
"""
import email.utils
import gzip
import http.server
import os
import re
import socketserver
import sys
import threading
import urllib.parse

DATA = open(sys.argv[1], "rb").read()
LOCK = threading.Lock()
COUNTS = {}
STOP = threading.Event()
GATE = threading.Event()


def count(name):
    with LOCK:
        COUNTS[name] = COUNTS.get(name, 0) + 1
        return COUNTS[name]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, headers, body_start, body_end, cut=None, hold=False):
        """Sends DATA[body_start:body_end] under status and headers; with cut,
        stops at that absolute offset and closes (or holds, with hold)."""
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        end = body_end if cut is None else max(body_start, min(cut, body_end))
        pos = body_start
        try:
            while pos < end:
                n = min(65536, end - pos)
                self.wfile.write(DATA[pos:pos + n])
                pos += n
            self.wfile.flush()
            if cut is not None and cut < body_end:
                if hold:
                    print("stalled", flush=True)
                    STOP.wait(60)
                self.close_connection = True
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def ranged(self, extra=(), cut=None, hold=False, etag='"v1"', modified=None):
        size = len(DATA)
        start = 0
        m = re.match(r"bytes=(\d+)-$", self.headers.get("Range", ""))
        headers = [("Accept-Ranges", "bytes")]
        if etag:
            headers.append(("ETag", etag))
        headers.append(("Last-Modified", modified or "Mon, 04 Jan 2027 10:00:00 GMT"))
        headers += list(extra)
        if m:
            start = int(m.group(1))
            if start >= size:
                self.send(416, headers + [("Content-Range", "bytes */%d" % size), ("Content-Length", "0")], 0, 0)
                return
            headers += [("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size)),
                        ("Content-Length", str(size - start))]
            self.send(206, headers, start, size, cut, hold)
        else:
            self.send(200, headers + [("Content-Length", str(size))], 0, size, cut, hold)

    def start(self):
        """Where the response to this request's range starts."""
        m = re.match(r"bytes=(\d+)-$", self.headers.get("Range", ""))
        return int(m.group(1)) if m else 0

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        q = {k: int(v[0]) for k, v in urllib.parse.parse_qs(url.query).items()}
        path = url.path
        size = len(DATA)
        if path == "/file":
            self.ranged()
        elif path == "/noranges":
            self.send(200, [("Content-Length", str(size))], 0, size)
        elif path == "/range200":
            self.send(200, [("Accept-Ranges", "bytes"), ("Content-Length", str(size))], 0, size)
        elif path == "/nolength":
            self.send(200, [("Connection", "close")], 0, size)
            self.close_connection = True
        elif path == "/endless":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            sent = 0
            try:
                while sent < (4 << 30) and not STOP.is_set():
                    self.wfile.write(DATA[:65536] or b"x")
                    sent += 65536
            except (BrokenPipeError, ConnectionResetError):
                pass
        elif path == "/stall":
            self.ranged(cut=q["at"] if self.start() <= q["at"] else None, hold=True)
        elif path == "/drop":
            # Only a response that would cross byte N counts.
            cut = None
            if self.start() <= q["at"] < size and count("drop") <= q.get("times", 1):
                cut = q["at"]
            self.ranged(cut=cut)
        elif path == "/short":
            self.send(200, [("Content-Length", str(size))], 0, size, cut=size - 1000)
        elif path == "/long":
            self.send(200, [("Content-Length", str(size - 1000)), ("Connection", "close")], 0, size - 1000)
            try:
                self.wfile.write(DATA[size - 1000:])
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True
        elif path == "/etag":
            self.ranged(etag='"v%d"' % count("etag"))
        elif path == "/modified":
            n = count("modified")
            self.ranged(etag=None, modified=email.utils.formatdate(1700000000 + n, usegmt=True))
        elif path in ("/redirect", "/loop", "/tofile"):
            target = {"/redirect": "/file", "/loop": "/loop", "/tofile": "file:///etc/passwd"}[path]
            self.send(302, [("Location", target), ("Content-Length", "0")], 0, 0)
        elif path == "/gzip":
            self.send(200, [("Content-Encoding", "gzip"), ("Content-Length", str(size))], 0, size)
        elif path == "/gate":
            GATE.wait(60)
            self.ranged()
        elif path == "/release":
            GATE.set()
            self.send(200, [("Content-Length", "0")], 0, 0)
        elif path.startswith("/encoding/"):
            self.ranged(extra=[("Content-Encoding", path[10:])])
        elif path == "/identity":
            if self.headers.get("Accept-Encoding", "").strip().lower() == "identity":
                self.ranged()
            else:
                body = gzip.compress(DATA)
                self.send_response(200)
                self.send_header("Content-Encoding", "gzip")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
        elif path == "/headers":
            line = q["line"]
            extra = [("X-Filler-%d" % i, "x" * (line - 20)) for i in range(q["size"] // line)]
            self.ranged(extra=extra)
        elif path in ("/silent", "/hold"):
            if path == "/hold":
                print("held", flush=True)
            STOP.wait(60)
            self.close_connection = True
        elif path.startswith("/status/"):
            body = b"no such thing\n"
            self.send_response(int(path[8:]))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        else:
            self.send(404, [("Content-Length", "0")], 0, 0)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # clients that go mid-response are what the tests do


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    finally:
        STOP.set()


if __name__ == "__main__":
    import signal
    signal.signal(signal.SIGTERM, lambda *a: os._exit(0))
    main()
