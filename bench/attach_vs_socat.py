#!/usr/bin/env python3
"""Latency and throughput of a serial device reached through a local pty, two ways, in one run:
"tarlink attach" against "tarlink serve", and socat doing the same job
(socat PTY,link=... TCP:...  against  socat TCP-LISTEN:... FILE:device).
The device is a pty pair; the program side opens the link in raw mode. Prints figures only.

usage: attach_vs_socat.py PATH/TO/tarlink
"""
import os, pty, select, socket, subprocess, sys, tempfile, time, tty

TARLINK = sys.argv[1] if len(sys.argv) > 1 else "tarlink"
ROUNDS = 500
VOLUME = 8 << 20


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(path, bound=10.0):
    deadline = time.time() + bound
    while not os.path.exists(path):
        if time.time() > deadline:
            raise SystemExit("no link at " + path)
        time.sleep(0.01)


def latency(writer, reader):
    times = []
    for _ in range(ROUNDS):
        start = time.perf_counter()
        os.write(writer, b"x")
        select.select([reader], [], [])
        os.read(reader, 16)
        times.append(time.perf_counter() - start)
    times.sort()
    return times[len(times) // 2] * 1e3, times[len(times) * 9 // 10] * 1e3


def throughput(writer, reader):
    os.set_blocking(writer, False)
    chunk = bytes(range(256)) * 256
    sent = got = 0
    start = time.perf_counter()
    while got < VOLUME:
        readable, writable, _ = select.select([reader], [writer] if sent < VOLUME else [], [])
        if writable:
            try:
                sent += os.write(writer, chunk[: min(len(chunk), VOLUME - sent)])
            except BlockingIOError:
                pass
        if readable:
            got += len(os.read(reader, 1 << 20))
    os.set_blocking(writer, True)
    return VOLUME / (time.perf_counter() - start) / 1e6


def measure(name, start_chain):
    device_master, device_slave = pty.openpty()
    tty.setraw(device_master)
    tty.setraw(device_slave)
    folder = tempfile.mkdtemp()
    link = os.path.join(folder, "link")
    processes = start_chain(os.ttyname(device_slave), link)
    try:
        wait_for(link)
        program = os.open(link, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(program)
        time.sleep(0.2)  # let the chain settle before timing
        for direction, (w, r) in (("program->device", (program, device_master)),
                                  ("device->program", (device_master, program))):
            median, p90 = latency(w, r)
            rate = throughput(w, r)
            print(f"{name:8} {direction}: 1-byte latency median {median:.3f} ms, p90 {p90:.3f} ms; "
                  f"throughput {rate:.1f} MB/s")
        os.close(program)
    finally:
        for process in reversed(processes):
            process.terminate()
            process.wait()


def tarlink_chain(device, link):
    port = free_port()
    serve = subprocess.Popen([TARLINK, "serve", "--listen", str(port), "--bind", "127.0.0.1", "--com", "1=" + device],
                             stderr=subprocess.PIPE, text=True)
    serve.stderr.readline()  # "listening on ..."
    attach = subprocess.Popen([TARLINK, "attach", f"127.0.0.1:{port}", "--com", "1=" + link],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return [serve, attach]


def socat_chain(device, link):
    port = free_port()
    server = subprocess.Popen(["socat", f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr", f"FILE:{device},raw,echo=0"])
    time.sleep(0.3)
    client = subprocess.Popen(["socat", f"PTY,link={link},raw,echo=0", f"TCP:127.0.0.1:{port}"])
    return [server, client]


measure("tarlink", tarlink_chain)
measure("socat", socat_chain)
