#pragma once

#include "platform/FlowLimits.h"

#include <QObject>
#include <QtGlobal>

namespace corvanet {

class ControlCore;

// Keeps a control's memory bounded whatever its peer does, by pausing the reader of a queue
// instead of letting the queue grow:
// - serial to network: while the bytes waiting to go out on the socket are at kSendLimit or
//   more, the server's sweep reads no serial port (the bytes wait in the tty, where the line's
//   own flow control can act); it starts again once they drained below half of that;
// - network to serial: while a port holds kPortLimit or more transmit bytes that its device has
//   not taken, or the socket's outgoing bytes reach kReplyLimit (a client that sends requests
//   but does not read the replies), the socket reads nothing more, so TCP holds the client back.
// Nothing accepted is dropped: a request read is carried out; it is only the next read that
// waits. Only the server role pauses the socket: a client that stopped reading replies because
// its own requests could not leave would wait for a server that waits for it.
class BackPressure : public QObject, public FlowLimits {
    Q_OBJECT
public:
    explicit BackPressure(ControlCore& control);

    // True while the sweep must leave the serial ports alone.
    bool sendQueueFull();
    // Pauses or resumes reading the socket after the queues changed.
    void update();

signals:
    // The socket's outgoing bytes drained below half of kSendLimit after having reached it.
    void sendQueueDrained();

private:
    void onBytesSent();
    bool portsFull() const;

    ControlCore& m_control;
    bool m_sendWasFull = false;
};

} // namespace corvanet
