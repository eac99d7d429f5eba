#include "core/ClientState.h"

namespace corvanet {

void ClientState::appendReceived(int port, const QString& data)
{
    QString& held = vDataReceive[size_t(port)];
    held += data;
    if (held.size() > kReceiveLimit)
        held.remove(0, held.size() - kReceiveLimit);
}

} // namespace corvanet
