#pragma once

#include "corvanet/Export.h"

namespace corvanet {

// What the process-wide TerminalType makes every control: "Server"/"server", "Client"/"client",
// empty, or any other text (no role).
enum class ControlRole { Server, Client, Empty, Other };

// The role as TerminalType names it now (read afresh at every use).
CORVANET_CORE_EXPORT ControlRole CurrentRole();

} // namespace corvanet
