#pragma once

#include <QtGlobal>

namespace corvanet {

class SerialPort;

// The process-wide table behind CommID and GetCommModemStatus(): every open serial port,
// device or virtual, is entered here when it opens and removed when it closes. Handles are
// positive and never handed out twice in a process (so 0 and a stale handle find nothing).
class CommHandleRegistry {
public:
    // Enters an open port and returns its new handle.
    static qint32 add(SerialPort* port);
    // Removes the handle; unknown handles are ignored.
    static void remove(qint32 handle);
    // The open port with this handle, or nullptr.
    static SerialPort* find(qint32 handle);
    // Transmit bytes that the devices of all open ports have not taken yet: the server's hold,
    // over every face and client. A running total, so asking costs nothing however many ports
    // are open: a port whose device holds transmit bytes reports the changes of its count
    // through addToOutBufferTotal() as it queues bytes, as it raises outputTaken() and as it
    // closes (Qt tells of bytes a device took up to a pass late, and so may the total).
    static qint64 totalOutBufferCount();
    static void addToOutBufferTotal(qint64 change);
};

} // namespace corvanet
