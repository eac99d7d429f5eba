#pragma once

#include "settings/PortSettingsTable.h"

#include <QString>

#include <array>
#include <string>
#include <vector>

namespace corvanet {

// State held once per process and shared by every Tarlink in it: the network settings with
// the role, the port settings table, the message buffers, the received-field slots and the
// two dialog-confirmation flags. Only the Qt event loop's thread touches it.
struct SharedState {
    static SharedState& instance();

    NetSettings net;
    PortSettingsTable ports;

    std::string messageBuffer;               // joined text to send, scrambled on sending
    std::vector<std::string> outgoingFields; // fields of the message being built
    std::array<QString, 50> fieldSlots;      // fields of the last received message

    bool serverSetupConfirmed = false;
    bool clientSetupConfirmed = false;
};

} // namespace corvanet
