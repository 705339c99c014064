#!/usr/bin/env python3
"""A forwarding proxy for the HTTP benchmarks that adds a delay to every
request, as a distant server would.

    delay_proxy.py UPSTREAM_PORT DELAY_MS

Listens on 127.0.0.1 and a free port, prints the port on a line, and
forwards each connection to 127.0.0.1:UPSTREAM_PORT: the client's bytes go
upstream as they come, except that each request (a new request line after
the headers of the one before) is held back DELAY_MS before it is sent on;
the server's bytes come back untouched, as fast as they arrive. Requests
are GETs without a body, which is all the players send. Prints nothing
else; stops on SIGTERM.
"""
import signal
import socket
import sys
import threading
import time

UPSTREAM = ("127.0.0.1", int(sys.argv[1]))
DELAY = int(sys.argv[2]) / 1000.0


def relay_back(upstream, client):
    """The server's bytes to the client, until either side closes."""
    buffer = bytearray(1 << 20)
    view = memoryview(buffer)
    try:
        while True:
            n = upstream.recv_into(buffer)
            if n == 0:
                break
            client.sendall(view[:n])
    except OSError:
        pass
    finally:
        for s in (client, upstream):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve(client):
    try:
        upstream = socket.create_connection(UPSTREAM)
    except OSError:
        client.close()
        return
    for s in (client, upstream):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    threading.Thread(target=relay_back, args=(upstream, client), daemon=True).start()
    pending = b""
    try:
        while True:
            data = client.recv(65536)
            if not data:
                break
            pending += data
            # Each complete request head waits DELAY, then goes on.
            while b"\r\n\r\n" in pending:
                head, pending = pending.split(b"\r\n\r\n", 1)
                time.sleep(DELAY)
                upstream.sendall(head + b"\r\n\r\n")
    except OSError:
        pass
    finally:
        try:
            upstream.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def main():
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print(listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client,), daemon=True).start()


main()
