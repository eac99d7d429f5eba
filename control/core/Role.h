#pragma once

namespace corvanet {

// What the process-wide TerminalType makes every control: "Server"/"server", "Client"/"client",
// empty, or any other text (no role).
enum class ControlRole { Server, Client, Empty, Other };

// The role as TerminalType names it now (read afresh at every use).
ControlRole CurrentRole();

} // namespace corvanet
