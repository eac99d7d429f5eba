#pragma once

#include <QProcess>
#include <QString>

#include <memory>

namespace testsupport {

// Debian's ser2net serving `device` by RFC 2217 on a loopback port, its configuration in
// `folder`. Returns the port, or 0 when it did not come up. ser2net cannot report a port of its
// own choosing: it is given one that was free a moment ago, and started again on another should
// something have taken that one meanwhile.
quint16 StartSer2netRfc2217(const QString& device, const QString& folder, std::unique_ptr<QProcess>& ser2net);

// Whether something accepts connections on the loopback port.
bool AcceptsConnections(quint16 port);

} // namespace testsupport
