#include "core/SharedState.h"

namespace corvanet {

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
