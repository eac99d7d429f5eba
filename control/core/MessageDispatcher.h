#pragma once

#include "core/ReceivedMessage.h"
#include "protocol/Catalogue.h"
#include "protocol/StreamDecoder.h"

#include <QString>

#include <deque>
#include <memory>

namespace corvanet {

class ControlCore;

// The single receive path of a control: reads what the socket holds, cuts it into whole
// messages, puts each message's fields into the shared field slots (for whoever reads them
// later) and hands the message to the handler that the current role registered for its kind.
class MessageDispatcher {
public:
    explicit MessageDispatcher(ControlCore& control);

    // Reads and carries out what arrived. Messages are carried out only while the connection
    // they came on is the socket's current one; a long run yields to the event loop now and then
    // (the rest waits, in order) so that signals and other events are not held up.
    void onDataArrival(qint64 bytesTotal);
    // Fills the field slots from one message and dispatches it by the current role.
    // invalidRoleShown, when given, limits the invalid-role message to once per arrival.
    void dispatch(std::shared_ptr<const ReceivedFields> message, bool* invalidRoleShown = nullptr);
    void reset() { m_decoder.reset(); }
    // Whole messages dispatched so far (a connection that sent none is silent).
    quint64 dispatched() const { return m_dispatched; }

    // The handlers of requests (server role) and of replies (client role).
    Handlers& requestHandlers() { return m_requestHandlers; }
    Handlers& replyHandlers() { return m_replyHandlers; }

    // How long one run may carry out messages before it lets the event loop run.
    static constexpr int kRunSliceMs = 50;

private:
    void run();
    void resumeLater();
    bool readArrival();

    ControlCore& m_control;
    protocol::StreamDecoder m_decoder;
    Handlers m_requestHandlers;
    Handlers m_replyHandlers;

    // Whole messages read but not yet carried out, and the connection they came on.
    std::deque<std::shared_ptr<const ReceivedFields>> m_pending;
    quint64 m_pendingConnection = 0;
    bool m_running = false;
    bool m_resumeScheduled = false;
    quint64 m_dispatched = 0;
};

} // namespace corvanet
