#pragma once

#include <QtGlobal>

namespace corvanet {

// The bounds that keep the server's memory bounded whatever its client does, the same for every
// format the server speaks (its own messages and RFC 2217). Past a bound the reader of the
// queue pauses; nothing accepted is dropped.
struct FlowLimits {
    // Bytes waiting to go out on the socket at which the serial ports are no longer read (again
    // below half of it).
    static constexpr qint64 kSendLimit = 256 * 1024;
    // Outgoing bytes at which the socket is no longer read: a client that sends requests but
    // does not read the answers.
    static constexpr qint64 kReplyLimit = 2 * kSendLimit;

    // Data for a port that its device has not taken yet is held per port. At kPortPauseMark the
    // port counts as full: our own clients are told to pause sending to it (its line report
    // shows CTS "False"), as a local tty blocks a writer once its buffer is full. Below
    // kPortResumeMark it takes data again.
    static constexpr qint64 kPortPauseMark = 64 * 1024;
    static constexpr qint64 kPortResumeMark = kPortPauseMark / 2;
    // The socket is still read while a port is full, for the other ports, for every request and
    // to see a client leave. Only for a peer that keeps sending to a full port anyway, at this
    // much held for one port, or kHoldLimit for all the open ports of one client together, the
    // socket is no longer read.
    static constexpr qint64 kPortLimit = 4 * 1024 * 1024;
    static constexpr qint64 kHoldLimit = 8 * 1024 * 1024;

    // A shared COM's device is read for all its clients at once, each keeping what it has not
    // taken yet. A client that falls this far behind is dropped from the share (told why):
    // holding the device back for it would stall every other client of the COM.
    static constexpr qint64 kSharedReaderLimit = 1024 * 1024;
};

} // namespace corvanet
