#pragma once

#include <QString>

class QObject;

namespace corvanet {
class Host;
class Tarlink;
}

namespace pelmora {

// Places a console's Tarlink1: creates the control "Corvanet.Tarlink" for the window with the
// given host, then lets it load the settings stored with the window (a property store file
// among the program's resources). A store that does not load leaves the control with what
// it read so far; the failure is logged.
corvanet::Tarlink* PlaceTarlink(QObject* window, corvanet::Host& host, const QString& storedSettings);

} // namespace pelmora
