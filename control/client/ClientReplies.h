#pragma once

#include "core/ReceivedMessage.h"

#include <QString>

#include <deque>

namespace corvanet {

class Host;
struct ClientState;

// What a client control does with the server's replies: each lands in the public state or is
// shown by the host. A notice that explains a refusal (our servers send one just before the
// reply "1" "False") is not shown alone: the refusal's message box says it instead of the
// general advice.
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
    void notice(const QString& text);

    // The reasons told for refusals whose reply "1" "False" has not come yet, oldest first.
    static constexpr qsizetype kMaxReasons = 16;

    ClientState& m_state;
    Host& m_host;
    std::deque<QString> m_refusalReasons;
};

} // namespace corvanet
