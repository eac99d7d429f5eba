#pragma once

#include "corvanet/TransportOptions.h"

#include <QtGlobal>

#include <optional>

namespace corvanet {

// What "tarlink attach" is told on its command line, for either server format.
struct AttachOptions {
    std::optional<bool> dtr; // the remote DTR after open; unset: as the server opens the port
    std::optional<bool> rts;
    bool verbose = false;    // log the remote's CD, CTS, DSR and RI changes
    TransportOptions transport; // TLS when transport.tls (our format only)
};

// The bounds of an attached pty, the same for both formats.
struct AttachLimits {
    // Incoming data held for a program that does not read: above the high mark the server is
    // asked to stop sending (the data then waits at the remote end), below the low mark to go on.
    static constexpr qsizetype kHeldHighMark = 1 << 20;
    static constexpr qsizetype kHeldLowMark = 256 << 10;
    // Outgoing data queued on the socket above which the ptys are no longer read, so programs'
    // writes block as on a slow tty.
    static constexpr qint64 kQueuedSendLimit = 1 << 20;
    // Delays between attempts to reach a server that went away: doubled from the first to the last.
    static constexpr int kFirstRetryDelayMs = 500;
    static constexpr int kLastRetryDelayMs = 10000;
    static constexpr int kConnectTimeoutMs = 10000;
    static constexpr int kCloseTimeoutMs = 3000;
};

} // namespace corvanet
