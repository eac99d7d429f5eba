#include "core/SharedState.h"

#include "settings/Text.h"

#include <algorithm>

namespace corvanet {

void ReceivedFieldSlots::take(std::shared_ptr<const ReceivedFields> message)
{
    // The slots past the new message's fields keep what the unread one put there.
    if (m_last && m_last->size() > message->size())
        fill(*m_last, message->size(), m_last->size());
    m_last = std::move(message);
}

void ReceivedFieldSlots::fill()
{
    if (!m_last)
        return;
    const std::shared_ptr<const ReceivedFields> message = std::move(m_last);
    fill(*message, 0, message->size());
}

void ReceivedFieldSlots::fill(const ReceivedFields& message, size_t from, size_t to)
{
    for (size_t k = from; k < std::min(to, kSlots); ++k)
        m_slots[k] = FromWire(FieldBytes(message, k)); // as a handler reads field k
}

SharedState& SharedState::instance()
{
    static SharedState state;
    return state;
}

SettingsState& SettingsState::instance()
{
    return SharedState::instance();
}

} // namespace corvanet
