#pragma once

#include <QStringList>

namespace pelmora {

// Starts the desktop's network settings tool, which is what the main window's "TCP/IP"
// opens: the command line in PELMORA_NETWORK_SETTINGS when set, else the first of
// nm-connection-editor and "gnome-control-center network" that is installed, else nothing.
// The program never waits for the tool.
class NetworkSettingsLauncher {
public:
    // The program followed by its arguments; empty when there is no tool.
    static QStringList command();

    // Starts the tool detached; false when there is none or it could not be started.
    static bool launch();
};

} // namespace pelmora
