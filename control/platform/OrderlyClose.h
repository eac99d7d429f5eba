#pragma once

class QAbstractSocket;

namespace corvanet {

// Turns a connection away with an orderly close, never a reset.
//
// Closing a socket while bytes the peer sent are still unread in the system makes the system
// reset the connection, and a peer cannot tell a reset from a broken network. A server that
// refuses a connection it has already taken (a request it cannot serve, a handshake it ends)
// therefore ends its sending at once (the peer reads the end of the stream), reads and drops
// whatever the peer still sends until the peer closes its end or kLingerMs have passed, and
// only then closes. A connection with nothing unread is closed at once.
//
// Who calls it: the owner of `connection`, on the Qt event loop's thread. The socket object is
// done with (aborted and deleted later); the connection itself lives on in the background for
// at most kLingerMs.
class OrderlyClose {
public:
    static constexpr int kLingerMs = 2000;

    static void close(QAbstractSocket* connection);
    // Connections still being closed in the background (while they linger).
    static int lingering();
};

} // namespace corvanet
