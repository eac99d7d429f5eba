#include "core/ReceivedMessage.h"

namespace corvanet {

ReceivedMessage::ReceivedMessage(std::shared_ptr<const protocol::Message> message)
    : m_message(std::move(message))
    , m_text(m_message->size())
    , m_converted(m_message->size(), false)
{
}

ReceivedMessage::ReceivedMessage(const protocol::Message& message)
    : ReceivedMessage(std::make_shared<const protocol::Message>(message))
{
}

std::string_view ReceivedMessage::bytes(size_t k) const
{
    if (k >= m_message->size())
        return {};
    const std::string_view field((*m_message)[k]);
    return k == 1 ? field : protocol::TrimView(field);
}

const QString& ReceivedMessage::field(size_t k) const
{
    static const QString none;
    if (k >= m_text.size())
        return none;
    if (!m_converted[k]) {
        m_text[k] = FromWire(bytes(k));
        m_converted[k] = true;
    }
    return m_text[k];
}

} // namespace corvanet
