#pragma once

#include <QString>

namespace corvanet {

// What "tarlink --version" shows after the program's name: its version, and those of the
// Corvanet and Qt libraries it runs with, e.g. "1.0.0 (Corvanet 1.0.0, Qt 6.4.2)".
QString TarlinkVersion();

} // namespace corvanet
