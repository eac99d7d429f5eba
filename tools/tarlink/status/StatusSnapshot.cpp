/*
 * Builds a StatusSnapshot from the live parts of a running server. Listeners and clients come from
 * the session listener and the RFC 2217 serving first. That pass fills maps of holder peers and
 * faces, which the COM rows look up later. One row is then built for each COM number that is
 * mapped, served by an RFC 2217 listener, or recorded in ServerActivity. Counters come from
 * ServerActivity, padded by everyReason so that every listed refusal reason appears even at 0, and
 * rates come from PortRates when one is given.
 */
#include "status/StatusSnapshot.h"

#include "Rfc2217Serving.h"
#include "ServeOptions.h"
#include "corvanet/Version.h"
#include "platform/ComPortMap.h"
#include "serving/DeviceShare.h"
#include "serving/PortClaims.h"
#include "platform/SerialPort.h"
#include "serving/ServerActivity.h"
#include "platform/Socket.h"
#include "server/ServerSession.h"
#include "server/SessionListener.h"
#include "status/PortRates.h"

#include <QFileInfo>
#include <QSysInfo>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <set>

namespace corvanet {

namespace {

// The reasons each count is kept by. Every one is shown, 0 until it happens, so that a query or a
// script finds it before it first happened; a reason not listed here is shown once counted.
constexpr std::initializer_list<const char*> kOpenRefusals = {"busy", "not_served", "no_device", "device_error"};
constexpr std::initializer_list<const char*> kOtherOpenRefusals = {"not_served", "no_device"};
constexpr std::initializer_list<const char*> kTarlinkRefusals = {"busy", "full", "not_allowed", "tls_handshake_failed"};
constexpr std::initializer_list<const char*> kRfc2217Refusals = {"busy", "not_allowed", "tls_handshake_failed",
                                                                 "port_refused"};

// Listed reasons start at 0 and counted ones overwrite them; a counted reason that is not listed
// is added too. With listed {"busy","full"} and counted {"busy":3,"odd":1}, the result is busy 3,
// full 0, odd 1.
std::map<QString, quint64> everyReason(std::initializer_list<const char*> known, const std::map<QString, quint64>& counted)
{
    std::map<QString, quint64> all;
    for (const char* reason : known)
        all[QString::fromLatin1(reason)] = 0;
    for (const auto& [reason, count] : counted)
        all[reason] = count;
    return all;
}

// "address:port" as a socket tells its peer ("[v6]:port" for IPv6) into its two parts.
StatusSnapshot::Peer peerOf(const QString& text)
{
    // The last colon separates the port, which also works for a bracketed IPv6 address:
    // "[2001:db8::7]:51000" gives address "2001:db8::7" and port 51000.
    const qsizetype colon = text.lastIndexOf(u':');
    // No colon, or a colon at the very start, gives a null Peer, which the page shows by face
    // alone.
    if (colon <= 0)
        return {};
    QString address = text.left(colon);
    if (address.startsWith(u'[') && address.endsWith(u']'))
        address = address.mid(1, address.size() - 2);
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    // A port that is not a number, or is above 65535, also gives a null Peer.
    return ok && port <= 65535 ? StatusSnapshot::Peer {address, quint16(port)} : StatusSnapshot::Peer {};
}

QString listenAddressOf(const ServeOptions& options)
{
    // An empty bind address is reported as "::", which the page shows as all addresses.
    return options.bindAddress.isEmpty() ? QStringLiteral("::") : options.bindAddress;
}

StatusSnapshot::Face faceOf(const FaceActivity& activity, std::initializer_list<const char*> reasons)
{
    return StatusSnapshot::Face {activity.accepted, everyReason(reasons, activity.refused)};
}

// The settings and lines of the open component that holds the COM number.
void readOpenPort(const SerialPort& port, StatusSnapshot::Com& com)
{
    com.open = true;
    com.settings = port.settings();
    com.handshaking = port.handshaking();
    com.lines.dtr = port.dtrEnable();
    com.lines.rts = port.rtsEnable();
    // modemStatus may throw. lines.known then stays false, while DTR and RTS, already read, are
    // still reported.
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

qint64 steadyMs()
{
    // A monotonic clock, so the rates are not disturbed when the wall clock is set.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

QString StatusSnapshot::Peer::text() const
{
    // A colon in the address marks IPv6, which needs brackets before the port.
    return address.contains(u':') ? QStringLiteral("[%1]:%2").arg(address).arg(port)
                                  : QStringLiteral("%1:%2").arg(address).arg(port);
}

int StatusSnapshot::clientsOf(const QString& face) const
{
    return int(std::count_if(clients.cbegin(), clients.cend(), [&face](const Client& client) { return client.face == face; }));
}

StatusSnapshot TakeStatusSnapshot(const ServeParts& parts)
{
    StatusSnapshot snapshot;
    snapshot.version = QStringLiteral(CORVANET_VERSION_STRING);
    snapshot.libraryVersion = QString::fromLatin1(VersionString());
    snapshot.qtVersion = QString::fromLatin1(qVersion());
    snapshot.hostName = QSysInfo::machineHostName();
    snapshot.takenAt = QDateTime::currentDateTimeUtc();
    snapshot.startedAt = parts.startedAt;
    // options and socket are dereferenced without a check and must be set; sessions, rfc2217 and
    // rates may be null.
    snapshot.tls = parts.options->transport.tls;

    const QString address = listenAddressOf(*parts.options);
    const quint16 tarlinkPort = quint16(parts.socket->localPort());
    // The tarlink listener is always the first entry and has COM 0. With no session listener, its
    // listening state comes from the socket.
    snapshot.listeners.append({QStringLiteral("tarlink"), address, tarlinkPort, 0,
                               parts.sessions ? parts.sessions->listening()
                                              : parts.socket->state() == Socket::Listening});
    std::map<int, StatusSnapshot::Peer> holders;   // COM number -> the client holding it
    std::map<int, QString> holderFaces;
    if (parts.sessions) {
        for (const ServerSession* session : parts.sessions->sessions()) {
            const StatusSnapshot::Client client {QStringLiteral("tarlink"), peerOf(session->peer()), tarlinkPort,
                                                 session->heldComs(), session->since()};
            snapshot.clients.append(client);
            for (int com : client.coms) { // a shared COM shows its first holder
                holders.try_emplace(com, client.peer);
                holderFaces.try_emplace(com, client.face);
            }
        }
    }
    if (parts.rfc2217) {
        for (const Rfc2217Serving::Endpoint& endpoint : parts.rfc2217->clients()) {
            // Each RFC 2217 endpoint is one listener for one COM, and each of its clients holds
            // just that COM.
            snapshot.listeners.append({QStringLiteral("rfc2217"), address, endpoint.tcpPort, endpoint.com, endpoint.listening});
            for (const auto& [peer, since] : endpoint.clients) {
                const StatusSnapshot::Client client {QStringLiteral("rfc2217"), peerOf(peer), endpoint.tcpPort,
                                                     {endpoint.com}, since};
                snapshot.clients.append(client);
                // try_emplace leaves an existing entry alone, so a COM already held by a tarlink
                // client keeps that holder.
                holders.try_emplace(endpoint.com, client.peer);
                holderFaces.try_emplace(endpoint.com, client.face);
            }
        }
    }

    // The set gives each COM number once, in ascending order, which becomes the order of
    // snapshot.coms.
    std::set<int> numbers;
    for (auto it = parts.options->comDevices.cbegin(); it != parts.options->comDevices.cend(); ++it)
        numbers.insert(it.key());
    for (const auto& [tcpPort, com] : parts.options->rfc2217Listeners)
        numbers.insert(com);
    for (const auto& [number, activity] : ServerActivity::coms())
        numbers.insert(number);

    const qint64 now = steadyMs();
    for (int number : numbers) {
        StatusSnapshot::Com com;
        com.number = number;
        com.device = ComPortMap::devicePath(number);
        // An unmapped number has an empty device and counts as missing without a file-system
        // check.
        com.deviceExists = !com.device.isEmpty() && QFileInfo::exists(com.device);
        com.shared = DeviceShare::isShared(number);
        com.holders = int(PortClaims::holdersOf(number).size());
        // Only a holding port makes the COM held. If that port is open, its settings and lines are
        // read; if not, a client holds it while its device is away.
        if (const SerialPort* port = PortClaims::holdingPort(number)) {
            if (port->portOpen())
                readOpenPort(*port, com);
            else
                com.waitingForDevice = true;
            const auto face = holderFaces.find(number);
            // A holder not found among the listed clients is reported as tarlink.
            com.heldBy = face != holderFaces.end() ? face->second : QStringLiteral("tarlink");
            const auto holder = holders.find(number);
            if (holder != holders.end())
                com.client = holder->second;
        }
        // A number with no activity record reads from a default ComActivity instead.
        ComActivity none;
        const ComActivity* found = ServerActivity::find(number);
        const ComActivity& activity = found ? *found : none;
        com.bytesToDevice = activity.bytesGivenToDevice;
        com.bytesFromDevice = activity.bytesReadFromDevice;
        com.opens = activity.opens;
        com.refusedOpens = everyReason(kOpenRefusals, activity.refusedOpens);
        com.takeovers = activity.takeovers;
        com.deviceLosses = activity.deviceLosses;
        com.deviceReturns = activity.deviceReturns;
        com.pauses = activity.pauses;
        com.lastError = activity.lastError;
        com.lastErrorAt = activity.lastErrorAt;
        if (parts.rates) {
            // Every COM in one snapshot is given the same now. When the tracker returns nothing,
            // both rates stay unset.
            if (const auto rate = parts.rates->update(number, now, com.bytesToDevice, com.bytesFromDevice)) {
                com.toDevicePerSecond = rate->toDevice;
                com.fromDevicePerSecond = rate->fromDevice;
            }
        }
        snapshot.coms.append(com);
    }
    snapshot.tarlink = faceOf(ServerActivity::tarlinkFace(), kTarlinkRefusals);
    snapshot.rfc2217 = faceOf(ServerActivity::rfc2217Face(), kRfc2217Refusals);
    snapshot.networkPauses = ServerActivity::networkPauses();
    // Refusals for numbers without a row are kept separately, padded only with the not_served and
    // no_device reasons.
    snapshot.otherRefusedOpens = everyReason(kOtherOpenRefusals, ServerActivity::otherRefusedOpens());
    return snapshot;
}

} // namespace corvanet
