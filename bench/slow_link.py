#!/usr/bin/env python3
"""Figures for a slow link and a stuck port against a real `tarlink serve`, two ptys as COM3 and
COM5, a client of our format over loopback TCP written here:

- loss on a paced link: a transmit sent in 1460-byte segments at 2, 8, 16 and 64 kbit/s, and the
  bytes that reach the device (must be all of them);
- a stuck port: COM3's device takes nothing while 256 KiB wait for it; the time until a transmit
  to COM5 reaches its device, until a port listing is answered, and until the close of COM3 is
  carried out.

    bench/slow_link.py [path/to/tarlink]      (default: build/release/tools/tarlink/tarlink)
"""

import os
import re
import select
import socket
import subprocess
import sys
import time
import tty

DELIMITER = b"Quiv48"


def encode(*fields):
    text = b"".join((f if isinstance(f, bytes) else str(f).encode()) + DELIMITER for f in fields)
    return bytes(b for c in text for b in (c, ord("A")))


def decode_all(data):
    """Whole replies in a stream of our own replies (pairs, delimiter after every field)."""
    text = data[::2]
    return text.split(DELIMITER)


class Server:
    def __init__(self, binary, devices):
        args = [binary, "serve", "--listen", "0", "--bind", "127.0.0.1"]
        for com, path in devices.items():
            args += ["--com", f"{com}={path}"]
        self.process = subprocess.Popen(args, stderr=subprocess.PIPE)
        line = b""
        while b"listening on" not in line:
            line = self.process.stderr.readline()
            if not line:
                raise SystemExit("tarlink serve did not start")
        self.port = int(re.search(rb"port (\d+)", line).group(1))

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class Client:
    def __init__(self, port, coms):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.received = b""
        setup = []
        for k in range(16):
            setup += ["115200,N,8,1", "0", coms[k] if k < len(coms) else 1]
        self.send(encode(1, *setup, "Dummy"))
        for k in range(len(coms)):
            self.send(encode(8, k))
        assert self.port_list() == b"", "the ports did not open"

    def send(self, data):
        self.sock.sendall(data)

    def answers(self):
        fields = decode_all(self.received)
        return [fields[i + 1] for i, f in enumerate(fields[:-1]) if f == b"4"]

    def port_list(self, timeout=30):
        before = len(self.answers())
        self.send(encode(10, "x"))
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            answers = self.answers()
            if len(answers) > before:
                return answers[-1]
            ready, _, _ = select.select([self.sock], [], [], 0.05)
            if ready:
                self.received += self.sock.recv(65536)
        return None


def pty_pair():
    master, slave = os.openpty()
    tty.setraw(slave)
    os.set_blocking(master, False)
    return master, os.ttyname(slave), slave


def read_until(fd, size, timeout):
    got = b""
    deadline = time.monotonic() + timeout
    while len(got) < size and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            got += os.read(fd, 65536)
    return got


def paced_loss(binary):
    master, path, keep = pty_pair()
    server = Server(binary, {5: path})
    print("paced link: 2 KiB transmit in 1460-byte segments")
    for rate in (2000, 8000, 16000, 64000):
        client = Client(server.port, [5])
        data = bytes(ord("a") + k % 26 for k in range(2048))
        wire = encode(2, data, 0)
        started = time.monotonic()
        for at in range(0, len(wire), 1460):
            segment = wire[at:at + 1460]
            client.send(segment)
            time.sleep(len(segment) * 8 / rate)
        got = read_until(master, len(data), 10)
        print(f"  {rate // 1000:3d} kbit/s: {len(data) - len(got)} bytes lost of {len(data)} "
              f"({time.monotonic() - started:.1f} s on the wire)")
        client.sock.close()
        time.sleep(0.3)
    server.stop()
    os.close(keep)


def stuck_port(binary):
    stuck, stuck_path, keep3 = pty_pair()
    other, other_path, keep5 = pty_pair()
    server = Server(binary, {3: stuck_path, 5: other_path})
    client = Client(server.port, [3, 5])
    data = bytes(ord("a") + k % 26 for k in range(256 * 1024))
    for at in range(0, len(data), 8192):
        client.send(encode(2, data[at:at + 8192], 0))
    started = time.monotonic()
    client.send(encode(2, b"to COM5", 1))
    got = read_until(other, 7, 60)
    print("stuck COM3 holding 256 KiB:")
    print(f"  transmit to COM5 arrived after {1000 * (time.monotonic() - started):.1f} ms" if got == b"to COM5"
          else "  transmit to COM5 did not arrive within 60 s")
    started = time.monotonic()
    answer = client.port_list(60)
    print(f"  port listing answered after {1000 * (time.monotonic() - started):.1f} ms" if answer is not None
          else "  port listing not answered within 60 s")
    started = time.monotonic()
    client.send(encode(9, 0))
    answer = client.port_list(60)
    print(f"  close of COM3 carried out after {1000 * (time.monotonic() - started):.1f} ms" if answer == b"3 "
          else f"  close of COM3 not carried out within 60 s (listing: {answer!r})")
    client.sock.close()
    server.stop()
    for fd in (keep3, keep5):
        os.close(fd)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/release/tools/tarlink/tarlink")
    paced_loss(binary)
    stuck_port(binary)


if __name__ == "__main__":
    main()
