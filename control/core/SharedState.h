#pragma once

#include "settings/SettingsState.h"

#include <QString>

#include <array>
#include <string>
#include <vector>

namespace corvanet {

// State held once per process and shared by every Tarlink in it: the settings (network with
// the role, and the port table), the message buffers and the received-field slots. Only the Qt
// event loop's thread touches it.
struct SharedState : SettingsState {
    static SharedState& instance();

    std::string messageBuffer;               // joined text to send, scrambled on sending
    std::vector<std::string> outgoingFields; // fields of the message being built
    std::array<QString, 50> fieldSlots;      // fields of the last received message
};

} // namespace corvanet
