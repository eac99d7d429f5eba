#pragma once

#include "protocol/Catalogue.h"
#include "protocol/StreamDecoder.h"

#include <QString>

#include <deque>

namespace corvanet {

class Tarlink;

// The single receive path of a control: reads what the socket holds, cuts it into whole
// messages, puts each message's fields into the shared field slots and hands it to the
// operation that its code names in the current role.
class MessageDispatcher {
public:
    explicit MessageDispatcher(Tarlink& control);

    // Reads and carries out what arrived. Messages are carried out only while the connection
    // they came on is the socket's current one; a long run yields to the event loop now and then
    // (the rest waits, in order) so that signals and other events are not held up.
    void onDataArrival(qint64 bytesTotal);
    // Fills the field slots from one message and dispatches it by the current role.
    // invalidRoleShown, when given, limits the invalid-role message to once per arrival.
    void dispatch(const protocol::Message& message, bool* invalidRoleShown = nullptr);
    void reset() { m_decoder.reset(); }
    // The socket reads again after back-pressure held it: the time it was held does not count
    // against a message left partial (its rest was waiting for us, not missing).
    void onReadingResumed() { m_decoder.restartIdleClock(protocol::StreamDecoder::Clock::now()); }

    // How long one run may carry out messages before it lets the event loop run.
    static constexpr int kRunSliceMs = 50;

private:
    void run();
    void resumeLater();
    bool readArrival();
    void dispatchServer(const QString& code);
    void dispatchClient(const QString& code);

    Tarlink& m_control;
    protocol::StreamDecoder m_decoder;

    // Whole messages read but not yet carried out, and the connection they came on.
    std::deque<protocol::Message> m_pending;
    quint64 m_pendingConnection = 0;
    bool m_running = false;
    bool m_resumeScheduled = false;
};

} // namespace corvanet
