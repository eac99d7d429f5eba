#include "core/ReceivedMessage.h"

namespace corvanet {

ReceivedMessage::ReceivedMessage(const protocol::Message& message)
{
    m_fields.reserve(message.size());
    for (size_t k = 0; k < message.size(); ++k)
        m_fields.push_back(FromWire(k == 1 ? std::string_view(message[k]) : protocol::TrimView(message[k])));
}

const QString& ReceivedMessage::field(size_t k) const
{
    static const QString none;
    return k < m_fields.size() ? m_fields[k] : none;
}

} // namespace corvanet
