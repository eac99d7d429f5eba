#pragma once

#include "settings/PortSettingsTable.h"

namespace corvanet {

// The settings held once per process and shared by every control in it: the network settings
// with the role, and the port settings table. The one instance is part of the control's
// process-wide state (SharedState in core, which provides instance()).
struct SettingsState {
    static SettingsState& instance();

    NetSettings net;
    PortSettingsTable ports;
};

} // namespace corvanet
