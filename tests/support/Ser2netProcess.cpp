/*
 * Starts ser2net on a port that was free a moment earlier and checks that something accepts
 * connections there, trying again with a fresh port up to three times. startOn writes the YAML
 * configuration into the folder, starts the process into the caller's pointer and waits up to ten
 * seconds for the port to answer. When the port never answers, it resets the pointer before
 * returning 0.
 */
#include "support/Ser2netProcess.h"

#include "support/FreePort.h"
#include "support/Wait.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>

namespace testsupport {

namespace {

quint16 startOn(quint16 port, const QString& device, const QString& folder, std::unique_ptr<QProcess>& ser2net)
{
    // The file is rewritten on each attempt, so a retry's port replaces the one before.
    QFile config(folder + QStringLiteral("/ser2net.yaml"));
    if (!config.open(QIODevice::WriteOnly))
        return 0;
    config.write(QStringLiteral("%YAML 1.1\n---\nconnection: &port\n"
                                "  accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                                "  connector: serialdev,%2,115200n81,local\n")
                     .arg(port)
                     .arg(device)
                     .toUtf8());
    config.close();
    ser2net = std::make_unique<QProcess>();
    ser2net->start(QStringLiteral("/usr/sbin/ser2net"), {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-c"), config.fileName()});
    if (waitUntil([&] { return AcceptsConnections(port); }, 10000))
        return port;
    ser2net.reset();
    return 0;
}

} // namespace

// A probe that connects within one second counts as listening; abort drops it at once instead of
// waiting for a close.
bool AcceptsConnections(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    const bool connected = probe.waitForConnected(1000);
    probe.abort();
    return connected;
}

quint16 StartSer2netRfc2217(const QString& device, const QString& folder, std::unique_ptr<QProcess>& ser2net)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        quint16 port = 0;
        {
            // held is destroyed at the end of this block, so the port is released before ser2net
            // is started on it.
            const UnlistenedPort held;
            port = held.port();
        }
        if (const quint16 listening = startOn(port, device, folder, ser2net))
            return listening;
    }
    return 0;
}

} // namespace testsupport
