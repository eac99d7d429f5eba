#pragma once

#include "core/ReceivedMessage.h"

#include <QString>

namespace corvanet {

class Host;
struct ClientState;

// What a client control does with the server's replies: each lands in the public state or is
// shown by the host.
class ClientReplies {
public:
    ClientReplies(ClientState& state, Host& host);

    // Hands each reply kind to its handler below.
    void registerHandlers(Handlers& replies);

    // The answer to a serial setup: "False" (in either letter case) says a port is unavailable.
    void SerialSetupReport(const QString& result);

private:
    void receivedData(const ReceivedMessage& reply);
    void lineStates(const ReceivedMessage& reply);

    ClientState& m_state;
    Host& m_host;
};

} // namespace corvanet
