/*
 * Gives the process its single set of setup confirmations, created on first use.
 */
#include "core/SetupConfirmations.h"

namespace corvanet {

SetupConfirmations& SetupConfirmations::instance()
{
    static SetupConfirmations confirmations;
    return confirmations;
}

} // namespace corvanet
