#include "core/SharedState.h"

#include "settings/Text.h"

#include <algorithm>

namespace corvanet {

void ReceivedFieldSlots::fill()
{
    if (!m_last)
        return;
    const std::shared_ptr<const ReceivedFields> message = std::move(m_last);
    const size_t count = std::min(message->size(), kSlots);
    for (size_t k = 0; k < count; ++k)
        m_slots[k] = FromWire(FieldBytes(*message, k)); // as a handler reads field k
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
