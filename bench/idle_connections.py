#!/usr/bin/env python3
"""Memory a `tarlink serve` spends on connections that sit idle: RSS of the server with no
client, then with N idle connections of our format open at once (--max-clients N), and the
figure per connection. Each connection is checked to be served (a port listing answered) before
it goes idle, so the figure is that of a session, not of a connection waiting in the backlog;
with --silent the connections say nothing at all (a port scanner, a half-open probe).

    bench/idle_connections.py [--silent] [path/to/tarlink] [N]
        (default: build/release/tools/tarlink/tarlink, 1000)
"""

import os
import re
import resource
import socket
import subprocess
import sys
import threading
import time

DELIMITER = b"Quiv48"


def scrambled(text):
    """A message's joined fields as they travel: each byte followed by a filler."""
    return b"".join(bytes([byte]) + b"A" for byte in text)


# Request "10" (list ports); its second field is not read.
PORT_LIST_REQUEST = scrambled(b"10" + DELIMITER + b"asdf" + DELIMITER)


def ask_port_list(connection):
    """Sends a port listing request and waits for the reply "4" (its two fields whole)."""
    connection.sendall(PORT_LIST_REQUEST)
    connection.settimeout(10)
    received = b""
    while True:
        chunk = connection.recv(65536)
        if not chunk:
            sys.exit("the server closed a connection before answering it")
        received += chunk
        plain = received[0::2]
        if plain.startswith(b"4" + DELIMITER) and plain.count(DELIMITER) >= 2:
            return


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    arguments = [argument for argument in sys.argv[1:] if argument != "--silent"]
    silent = len(arguments) < len(sys.argv) - 1
    tarlink = arguments[0] if len(arguments) > 0 else "build/release/tools/tarlink/tarlink"
    count = int(arguments[1]) if len(arguments) > 1 else 1000
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, 2 * count + 100)), hard))
    master, slave = os.openpty()
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    server = subprocess.Popen([tarlink, "serve", "--listen", "0", "--bind", "127.0.0.1", "--com",
                               "1=" + os.ttyname(slave), "--max-clients", str(count)],
                              stderr=subprocess.PIPE, text=True, env=env,
                              preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 2 * count + 100), hard)))
    port = None
    for line in server.stderr:
        found = re.search(r"listening on 127\.0\.0\.1 port (\d+)", line)
        if found:
            port = int(found.group(1))
            break
    if port is None:
        sys.exit("the server did not listen")
    # The server says a line for each client: read on, or its writes to a full pipe would stall it.
    threading.Thread(target=lambda: [None for _ in server.stderr], daemon=True).start()
    time.sleep(1)
    before = rss_kib(server.pid)
    connections = []
    for _ in range(count):
        connection = socket.create_connection(("127.0.0.1", port))
        if not silent:
            ask_port_list(connection)
        connections.append(connection)
    time.sleep(3)  # every session made
    after = rss_kib(server.pid)
    kind = "silent" if silent else "idle (each answered a port listing)"
    print(f"server RSS: {before} KiB alone, {after} KiB with {count} {kind} connections: "
          f"{(after - before) / count:.1f} KiB a connection (target: at most 64)")
    for connection in connections:
        connection.close()
    server.terminate()
    started = time.monotonic()
    server.wait(60)
    print(f"stopped {time.monotonic() - started:.1f} s after SIGTERM")


if __name__ == "__main__":
    main()
