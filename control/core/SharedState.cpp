#include "core/SharedState.h"

namespace corvanet {

SharedState& SharedState::instance()
{
    static SharedState state;
    return state;
}

} // namespace corvanet
