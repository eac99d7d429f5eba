#pragma once

#include "corvanet/Export.h"

#include <QString>

class QObject;

namespace corvanet {

class Host;
class Tarlink;

// Creates a control by its class name ("Corvanet.Tarlink") for a container in a Qt Widgets
// program and hands it its host: the one given, else the library's Widgets host (real message
// boxes and dialogs) when the program has a QApplication, else the console host. Returns nullptr
// for a class name the library does not know.
//
// Once this library is loaded, CreateControl without a host picks the same host.
CORVANET_WIDGETS_EXPORT Tarlink* CreateWidgetsControl(const QString& className, QObject* container,
                                                      Host* host = nullptr);

// The Widgets host of the library when the program has a QApplication, else the console host.
CORVANET_WIDGETS_EXPORT Host& WidgetsDefaultHost();

} // namespace corvanet
