#pragma once

class QAbstractSocket;

namespace corvanet {

// Keepalive idle time of a new connection, in seconds: with 3 probes 10 s apart a vanished peer
// is noticed within about a minute.
constexpr int kDefaultKeepAliveSeconds = 30;

// TCP keepalive on a connected socket: probes after idleSeconds without traffic, then 3 probes
// at most 10 s apart, so that a peer that vanished (unplugged, crashed host) is noticed without
// any message timer. 0: off.
void ApplyKeepAlive(QAbstractSocket* connection, int idleSeconds);

} // namespace corvanet
