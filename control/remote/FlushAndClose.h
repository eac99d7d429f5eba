#pragma once

#include <QAbstractSocket>
#include <QDeadlineTimer>

namespace corvanet {

// Writes out what the socket still holds while `connected` says it can carry it, waiting at most
// timeoutMs in all, then closes it and waits (within the same bound) until it is closed.
// Blocking: no event loop runs meanwhile.
template <typename Connected>
void FlushAndClose(QAbstractSocket& socket, int timeoutMs, const Connected& connected)
{
    QDeadlineTimer deadline(timeoutMs);
    while (connected() && socket.bytesToWrite() > 0 && !deadline.hasExpired())
        socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())));
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(int(qMax<qint64>(1, deadline.remainingTime())));
}

} // namespace corvanet
