#pragma once

#include <QHostAddress>
#include <QTcpServer>

namespace testsupport {

// A TCP port on loopback that nothing listens on right now, so tests can run side by side.
inline quint16 freeTcpPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace testsupport
