#pragma once

#include <QString>

class QObject;

namespace corvanet {

class Host;
class Tarlink;

// Creates a control by its class name ("Corvanet.Tarlink") for a container, and hands it its
// host: the one given, else the library's Widgets host in a program with a QApplication, else
// the console host. Returns nullptr for a class name the library does not know.
Tarlink* CreateControl(const QString& className, QObject* container, Host* host = nullptr);

// The host the library uses when the container names none.
Host& DefaultHost();

} // namespace corvanet
