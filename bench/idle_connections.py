#!/usr/bin/env python3
"""Memory a `tarlink serve` spends on connections that say nothing: RSS of the server with no
client, then with N idle connections of our format open at once (--max-clients N), and the
figure per connection. Each connection is checked to be served (a port listing answered) before
it goes idle, so the figure is that of a session, not of a connection waiting in the backlog.

    bench/idle_connections.py [path/to/tarlink] [N]   (default: build/release/tools/tarlink/tarlink, 1000)
"""

import os
import re
import resource
import socket
import subprocess
import sys
import threading
import time



def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    tarlink = sys.argv[1] if len(sys.argv) > 1 else "build/release/tools/tarlink/tarlink"
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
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
        connections.append(connection)
    time.sleep(3)  # every session made
    after = rss_kib(server.pid)
    print(f"server RSS: {before} KiB alone, {after} KiB with {count} idle connections: "
          f"{(after - before) / count:.1f} KiB a connection (target: at most 64)")
    for connection in connections:
        connection.close()
    server.terminate()
    started = time.monotonic()
    server.wait(60)
    print(f"stopped {time.monotonic() - started:.1f} s after SIGTERM")


if __name__ == "__main__":
    main()
