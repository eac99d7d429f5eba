#pragma once

#include "corvanet/Export.h"

#include <QString>

class QObject;

namespace corvanet {

class Host;
class Tarlink;

// Creates a control by its class name ("Corvanet.Tarlink") for a container, and hands it its
// host: the one given, else DefaultHost(). Returns nullptr for a class name the library does
// not know. The container owns the control (a null container: the caller does).
CORVANET_CORE_EXPORT Tarlink* CreateControl(const QString& className, QObject* container, Host* host = nullptr);

// The host a control gets when its container names none: the one a host provider gives (the
// Corvanet Widgets library installs one that gives its Widgets host in a program with a
// QApplication), else the library's console host.
CORVANET_CORE_EXPORT Host& DefaultHost();

// Installs the provider DefaultHost() asks first; it returns nullptr to leave the choice to the
// console host. nullptr removes the provider.
using HostProvider = Host* (*)();
CORVANET_CORE_EXPORT void SetDefaultHostProvider(HostProvider provider);

} // namespace corvanet
