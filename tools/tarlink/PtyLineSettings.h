#pragma once

#include "platform/SerialSettings.h"

#include <string>
#include <termios.h>

namespace corvanet {

// The line settings a program set on a pty: the value, and in the wire's words the settings text
// "SPEED,PARITY,DATABITS,STOPBITS" (e.g. "9600,E,7,1") and the handshake code ("0" none,
// "1" XON/XOFF, "2" RTS/CTS, "3" both).
struct PtyLineSettings {
    SerialSettings line;
    std::string settings;
    std::string handshake;

    static PtyLineSettings of(const termios& attributes);
    bool operator==(const PtyLineSettings&) const = default;
};

} // namespace corvanet
