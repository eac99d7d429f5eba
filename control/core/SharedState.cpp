#include "core/SharedState.h"

#include "settings/Text.h"

#include <algorithm>

namespace corvanet {

void ReceivedFieldSlots::fill()
{
    if (!m_last)
        return;
    const std::shared_ptr<const protocol::Message> message = std::move(m_last);
    const size_t count = std::min(message->size(), kSlots);
    for (size_t k = 0; k < count; ++k) {
        const std::string_view field((*message)[k]);
        // Field 1 carries data and keeps its spaces; the others are read trimmed.
        m_slots[k] = FromWire(k == 1 ? field : protocol::TrimView(field));
    }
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
