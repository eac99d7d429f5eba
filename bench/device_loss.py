#!/usr/bin/env python3
"""Figures for a device that goes away and comes back behind a real `tarlink serve`, seen by a
program through a real `tarlink attach` (loopback TCP, ptys):

- loss: from the device's hang-up (its pty master closed, as an unplugged USB adapter gives)
  until the program's first failed read or write of the attached pty;
- return: from the device's return (a new pty behind the same link) until a byte the program
  writes to the attached link again reaches the device.

Each is measured ROUNDS times (default 20); the median, min and max are printed.

    bench/device_loss.py [path/to/tarlink] [ROUNDS]   (default: build/release/tools/tarlink/tarlink)
"""

import errno
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tty


class Device:
    """A pty behind a symlink, as /dev/serial/by-id names an adapter."""

    def __init__(self, link):
        self.link = link
        self.plug_in()

    def plug_in(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.master)
        os.set_blocking(self.master, False)
        if os.path.lexists(self.link):
            os.unlink(self.link)
        os.symlink(os.ttyname(self.slave), self.link)

    def unplug(self):
        os.close(self.master)
        os.close(self.slave)


class Watched:
    """A tarlink process whose stderr lines are collected as they come."""

    def __init__(self, args):
        self.process = subprocess.Popen(args, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL)
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stderr:
            with self.lock:
                self.lines.append(line.decode(errors="replace"))

    def wait_for(self, text, count=1, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                if sum(text in line for line in self.lines) >= count:
                    return True
            time.sleep(0.001)
        raise SystemExit(f"no '{text}' within {timeout} s:\n" + "".join(self.lines))

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def fails(program):
    try:
        os.write(program, b"x")
    except OSError as e:
        if e.errno != errno.EAGAIN:
            return True
    try:
        return os.read(program, 1) == b""
    except OSError as e:
        return e.errno != errno.EAGAIN


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/release/tools/tarlink/tarlink"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    folder = tempfile.mkdtemp(prefix="device_loss-")
    device = Device(os.path.join(folder, "adapter"))
    server = Watched([binary, "serve", "--listen", "0", "--bind", "127.0.0.1", "--com", f"1={device.link}"])
    server.wait_for("listening on")
    port = int(re.search(r"port (\d+)", "".join(server.lines)).group(1))
    link = os.path.join(folder, "gps")
    attach = Watched([binary, "attach", f"127.0.0.1:{port}", "--com", f"1={link}"])
    attach.wait_for("attached")

    loss, back = [], []
    for round_ in range(1, rounds + 1):
        program = os.open(link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(program)
        start = time.monotonic()
        device.unplug()
        while not fails(program):
            time.sleep(0.0005)
        loss.append(time.monotonic() - start)
        os.close(program)

        attach.wait_for("the remote device is gone", round_)
        start = time.monotonic()
        device.plug_in()
        arrived = False
        while not arrived:
            try:
                program = os.open(link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            except OSError:  # the link points nowhere until attach made the new pty
                time.sleep(0.0005)
                continue
            try:
                os.write(program, b"!")
                deadline = time.monotonic() + 0.05
                while time.monotonic() < deadline and not arrived:
                    try:
                        arrived = b"!" in os.read(device.master, 64)
                    except BlockingIOError:
                        time.sleep(0.0005)
            except OSError:
                pass
            os.close(program)
        back.append(time.monotonic() - start)

    attach.stop()
    server.stop()
    for name, figures in (("device lost -> program's read/write fails", loss),
                          ("device back -> program's byte reaches it", back)):
        ms = [f * 1000 for f in figures]
        print(f"{name}: median {statistics.median(ms):.0f} ms, min {min(ms):.0f}, max {max(ms):.0f} "
              f"({len(ms)} rounds)")


if __name__ == "__main__":
    main()
