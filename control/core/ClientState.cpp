/*
 * Keeps each port's received text in the client state, trimmed to its newest kReceiveLimit
 * characters.
 */
#include "core/ClientState.h"

namespace corvanet {

void AppendReceived(ClientState& state, int port, const QString& data)
{
    QString& held = state.vDataReceive[size_t(port)];
    held += data;
    if (held.size() > ClientState::kReceiveLimit)
        held.remove(0, held.size() - ClientState::kReceiveLimit);
}

} // namespace corvanet
