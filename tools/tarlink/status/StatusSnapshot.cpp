#include "status/StatusSnapshot.h"

#include "Rfc2217Serving.h"
#include "ServeOptions.h"
#include "corvanet/Version.h"
#include "platform/ComPortMap.h"
#include "platform/PortClaims.h"
#include "platform/SerialPort.h"
#include "platform/ServerActivity.h"
#include "platform/Socket.h"
#include "server/ServerSession.h"
#include "server/SessionListener.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <set>

namespace corvanet {

namespace {

QString listenAddressOf(const ServeOptions& options)
{
    return options.bindAddress.isEmpty() ? QStringLiteral("all addresses") : options.bindAddress;
}

StatusSnapshot::Face faceOf(const FaceActivity& activity)
{
    return StatusSnapshot::Face {activity.accepted, activity.refused};
}

// The settings and lines of the open component that holds the COM number.
void readOpenPort(const SerialPort& port, StatusSnapshot::Com& com)
{
    com.open = true;
    com.settings = port.settings();
    com.handshaking = port.handshaking();
    com.lines.dtr = port.dtrEnable();
    com.lines.rts = port.rtsEnable();
    try {
        const qint32 status = port.modemStatus();
        com.lines.cts = status & SerialPort::MsCTS;
        com.lines.dsr = status & SerialPort::MsDSR;
        com.lines.ri = status & SerialPort::MsRing;
        com.lines.cd = status & SerialPort::MsCD;
        com.lines.known = true;
    } catch (const std::exception&) {
        // A device that went away under the port: its lines are unknown until it is back.
    }
}

} // namespace

QString StatusSnapshot::tarlinkClient() const
{
    for (const Listener& listener : listeners) {
        if (listener.face == QLatin1String("tarlink"))
            return listener.client;
    }
    return {};
}

int StatusSnapshot::tarlinkClients() const
{
    return int(std::count_if(clients.cbegin(), clients.cend(),
                             [](const Client& client) { return client.face == QLatin1String("tarlink"); }));
}

StatusSnapshot TakeStatusSnapshot(const ServeParts& parts)
{
    StatusSnapshot snapshot;
    snapshot.version = QStringLiteral(CORVANET_VERSION_STRING);
    snapshot.libraryVersion = QString::fromLatin1(VersionString());
    snapshot.qtVersion = QString::fromLatin1(qVersion());
    snapshot.takenAt = QDateTime::currentDateTimeUtc();
    snapshot.startedAt = parts.startedAt;
    snapshot.tls = parts.options->transport.tls;

    const QString address = listenAddressOf(*parts.options);
    std::map<int, QString> tarlinkHolders; // COM number -> the client of ours holding it
    QStringList tarlinkClients;
    if (parts.sessions) {
        for (const ServerSession* session : parts.sessions->sessions()) {
            const QList<int> coms = session->heldComs();
            snapshot.clients.append({QStringLiteral("tarlink"), session->peer(), coms, session->since()});
            tarlinkClients.append(session->peer());
            for (int com : coms)
                tarlinkHolders[com] = session->peer();
        }
    }
    snapshot.listeners.append({QStringLiteral("tarlink"), address, quint16(parts.socket->localPort()), 0,
                               tarlinkClients.join(QStringLiteral(", "))});
    std::map<int, QString> rfc2217Clients; // COM number -> its RFC 2217 client
    if (parts.rfc2217) {
        for (const Rfc2217Serving::Endpoint& endpoint : parts.rfc2217->clients()) {
            snapshot.listeners.append({QStringLiteral("rfc2217"), address, endpoint.tcpPort, endpoint.com, endpoint.client});
            if (!endpoint.client.isEmpty()) {
                rfc2217Clients[endpoint.com] = endpoint.client;
                ++snapshot.rfc2217Clients;
                snapshot.clients.append({QStringLiteral("rfc2217"), endpoint.client, {endpoint.com}, QDateTime()});
            }
        }
    }

    std::set<int> numbers;
    for (auto it = parts.options->comDevices.cbegin(); it != parts.options->comDevices.cend(); ++it)
        numbers.insert(it.key());
    for (const auto& [tcpPort, com] : parts.options->rfc2217Listeners)
        numbers.insert(com);
    for (const auto& [number, activity] : ServerActivity::coms())
        numbers.insert(number);

    for (int number : numbers) {
        StatusSnapshot::Com com;
        com.number = number;
        com.device = ComPortMap::devicePath(number);
        com.deviceExists = !com.device.isEmpty() && QFileInfo::exists(com.device);
        if (const SerialPort* port = PortClaims::holdingPort(number)) {
            if (port->portOpen())
                readOpenPort(*port, com);
            else
                com.waitingForDevice = true;
            const auto rfc2217 = rfc2217Clients.find(number);
            com.heldBy = rfc2217 != rfc2217Clients.end() ? QStringLiteral("rfc2217") : QStringLiteral("tarlink");
            const auto ours = tarlinkHolders.find(number);
            com.client = rfc2217 != rfc2217Clients.end() ? rfc2217->second
                         : ours != tarlinkHolders.end()  ? ours->second
                                                         : QString();
        }
        const auto found = ServerActivity::coms().find(number);
        if (found != ServerActivity::coms().end()) {
            const ComActivity& activity = found->second;
            com.bytesToDevice = activity.bytesToDevice;
            com.bytesFromDevice = activity.bytesFromDevice;
            com.opens = activity.opens;
            com.refusedOpens = activity.refusedOpens;
            com.deviceLosses = activity.deviceLosses;
            com.deviceReturns = activity.deviceReturns;
            com.pauses = activity.pauses;
            com.lastError = activity.lastError;
            com.lastErrorAt = activity.lastErrorAt;
        }
        snapshot.coms.append(com);
    }
    snapshot.tarlink = faceOf(ServerActivity::tarlinkFace());
    snapshot.rfc2217 = faceOf(ServerActivity::rfc2217Face());
    snapshot.networkPauses = ServerActivity::networkPauses();
    snapshot.otherRefusedOpens = ServerActivity::otherRefusedOpens();
    return snapshot;
}

} // namespace corvanet
