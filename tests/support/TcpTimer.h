#pragma once

#include <QtGlobal>

#include <optional>

namespace testsupport {

// The kernel's timer on one established TCP connection of this machine, read from
// /proc/net/tcp (and tcp6), so a test can see whether a socket (of this or another process) has
// keepalive on and with which idle time.
struct TcpTimer {
    enum Kind { None = 0, Retransmit = 1, KeepAlive = 2, TimeWait = 3, ZeroWindowProbe = 4 };
    int kind = None;
    double secondsLeft = 0; // until the timer fires
};

// The timer of the connection whose local end is localPort and remote end remotePort (both on
// any address); nothing when no such established connection exists.
std::optional<TcpTimer> tcpTimerOf(quint16 localPort, quint16 remotePort);

} // namespace testsupport
