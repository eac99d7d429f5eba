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
    // Transmit bytes a port's device has not taken yet at which the socket is no longer read.
    static constexpr qint64 kPortLimit = 64 * 1024;
};

} // namespace corvanet
