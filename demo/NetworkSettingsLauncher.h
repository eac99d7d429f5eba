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

    // Starts the tool detached; false when there is none or it could not be started, with the
    // reason for the person in *why when given.
    static bool launch(QString* why = nullptr);

    // This computer's addresses a client would connect to (the up interfaces' addresses, less
    // loopback and link-local ones), each followed by its interface in brackets.
    static QStringList addresses();
};

} // namespace pelmora
