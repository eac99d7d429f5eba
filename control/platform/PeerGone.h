#pragma once

#include <QtGlobal>

namespace corvanet {

// Whether the peer of a connected TCP socket has closed or reset its side, asked of the system
// without reading: for a connection whose reader paused, where the peer's close waits behind
// unread bytes and Qt cannot see it. False when the system cannot tell.
bool PeerHasGone(qintptr descriptor);

} // namespace corvanet
