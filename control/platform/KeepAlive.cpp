/*
 * Turns TCP keepalive on or off for a connected socket. With idleSeconds above zero, probing
 * starts after that many idle seconds, repeats every idleSeconds (capped at 10), and gives up
 * after three unanswered probes.
 */
#include "platform/KeepAlive.h"

#include <QAbstractSocket>
#include <QtGlobal>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace corvanet {

void ApplyKeepAlive(QAbstractSocket* connection, int idleSeconds)
{
    const int fd = int(connection->socketDescriptor());
    // An unconnected socket has no descriptor (-1), and nothing is set.
    if (fd < 0)
        return;
    const int on = idleSeconds > 0 ? 1 : 0;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    if (!on)
        return;
    const int idle = idleSeconds;
    const int interval = qBound(1, idleSeconds, 10);
    const int probes = 3;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

} // namespace corvanet
