#pragma once

#include "protocol/Catalogue.h"
#include "protocol/StreamDecoder.h"

#include <QString>

namespace corvanet {

class Tarlink;

// The single receive path of a control: reads what the socket holds, cuts it into whole
// messages, puts each message's fields into the shared field slots and hands it to the
// operation that its code names in the current role.
class MessageDispatcher {
public:
    explicit MessageDispatcher(Tarlink& control);

    void onDataArrival(qint64 bytesTotal);
    // Fills the field slots from one message and dispatches it by the current role.
    // invalidRoleShown, when given, limits the invalid-role message to once per arrival.
    void dispatch(const protocol::Message& message, bool* invalidRoleShown = nullptr);
    void reset() { m_decoder.reset(); }

private:
    void dispatchServer(const QString& code);
    void dispatchClient(const QString& code);

    Tarlink& m_control;
    protocol::StreamDecoder m_decoder;
};

} // namespace corvanet
