#pragma once

#include <QMap>
#include <QString>

#include <cstdio>

namespace corvanet {

// "tarlink ports": lists this machine's serial devices (name, description, USB vendor and
// product, serial number where known) with the COM numbers they are served as under the current
// mapping (the --com options given, then CORVANET_COMn, then /dev/ttyS{n-1}), and the stable
// /dev/serial/by-id names that point at them; then the mapped COM numbers whose device the
// enumeration did not find (a pty, an unplugged adapter). Returns the exit code (0).
int ListPorts(const QMap<int, QString>& comDevices, std::FILE* out = stdout);

} // namespace corvanet
