#pragma once

#include <QtGlobal>

namespace corvanet {

// Whether the peer of a connected TCP socket has closed or reset its side, asked of the system
// without reading: for a connection whose reader paused, where the peer's close waits behind
// unread bytes and Qt cannot see it. False when the system cannot tell. (A peer whose own unsent
// bytes wait for our reading has not sent its close yet: nothing here shows it. It answers bytes
// we send with a reset, which shows.)
bool PeerHasGone(qintptr descriptor);

// Bytes of a connection that the system holds: received and not read yet, and given to it to
// send and not acknowledged by the peer yet. 0 when it cannot tell.
qint64 SystemUnreadBytes(qintptr descriptor);
qint64 SystemUnacknowledgedBytes(qintptr descriptor);

} // namespace corvanet
