#pragma once

#include "serving/FlowLimits.h"
#include "protocol/PortIndex.h"

#include <QObject>
#include <QtGlobal>

#include <array>

namespace corvanet {

class ControlCore;

// Keeps a control's memory bounded whatever its peer does, by pausing the reader of a queue
// instead of letting the queue grow:
// - serial to network: while the bytes waiting to go out on the socket are at kSendLimit or
//   more, the server's sweep reads no serial port (the bytes wait in the tty, where the line's
//   own flow control can act); it starts again once they drained below half of that;
// - network to serial: each port holds the transmit bytes its device has not taken. A port
//   holding kPortPauseMark or more is paused (portPauseChanged), so that our own clients stop
//   sending to it alone, while the socket is still read for the other ports and for requests;
//   below kPortResumeMark it is resumed. Only when one port holds kPortLimit, all ports
//   of this control (or session) together kHoldLimit, or the socket's outgoing bytes reach kReplyLimit (a client that sends
//   requests but does not read the replies), the socket reads nothing more, so TCP holds the
//   client back. While it reads nothing, the client is sent now and then a reply every client
//   drops (Socket::setPausedPeerProbe), so that one that has gone is noticed.
// Nothing accepted is dropped: a request read is carried out; it is only the next read that
// waits. Only the server role pauses: a client that stopped reading replies because its own
// requests could not leave would wait for a server that waits for it.
class BackPressure : public QObject, public FlowLimits {
    Q_OBJECT
public:
    explicit BackPressure(ControlCore& control);

    // True while the sweep must leave the serial ports alone.
    bool sendQueueFull();
    // Pauses or resumes reading the socket, and pauses or resumes ports, after the queues changed.
    void update();
    // True while the port's hold is full: senders are to pause sending to it.
    bool portPaused(int port) const;

signals:
    // The socket's outgoing bytes drained below half of kSendLimit after having reached it.
    void sendQueueDrained();
    // A port's hold became full, or drained after it was full.
    void portPauseChanged(int port, bool paused);

private:
    void onBytesSent();

    ControlCore& m_control;
    bool m_sendWasFull = false;
    std::array<bool, protocol::kPortCount> m_portPaused {};
};

} // namespace corvanet
