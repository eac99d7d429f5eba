#pragma once

#include "corvanet/ClientState.h"

#include <QString>

namespace corvanet {

// Appends received data for a port to the public state, dropping the oldest bytes past
// ClientState::kReceiveLimit.
void AppendReceived(ClientState& state, int port, const QString& data);

} // namespace corvanet
