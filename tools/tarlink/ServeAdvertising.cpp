/*
 * Keeps the DNS-SD records of a serving tarlink in step with its COM devices. The constructor
 * works out the interface, the COM numbers present now and one service per listener, and hands
 * them to a ServiceAdvertiser. A two-second timer then polls the devices, and refresh sends a new
 * set of services only when the list of present COM numbers changed. Each record carries an id
 * hashed from the machine and the listening port, and IsAdvertisableName checks a name before any
 * of this is built.
 */
#include "ServeAdvertising.h"

#include "Say.h"
#include "discovery/ServerRecord.h"
#include "discovery/ServiceAdvertiser.h"
#include "platform/ComPortMap.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QSysInfo>

#include <algorithm>

namespace corvanet {

namespace {

// COM numbers 1 to 16 are probed; a device mapped to a higher number is never advertised.
constexpr int kMaxCom = 16;
constexpr int kComWatchMs = 2000; // how soon a device that came or went shows in the record
// The longest DNS label, which a service instance name must fit in.
constexpr qsizetype kMaxNameBytes = 63;

// The interface that holds `address`, for a listener bound to it; -1 (every interface) when the
// listener takes every address.
int interfaceIndexOf(const QString& bindAddress)
{
    const QHostAddress address(bindAddress);
    if (bindAddress.isEmpty() || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6
        || address == QHostAddress::Any)
        return -1;
    // A bound address picks the interface that carries it, so the record is announced only where
    // clients can reach the listener; an address that no interface holds falls back to -1.
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces())
        for (const QNetworkAddressEntry& entry : interface.addressEntries())
            if (entry.ip().isEqual(address, QHostAddress::TolerantConversion))
                return interface.index();
    return -1;
}

} // namespace

ServeAdvertising::ServeAdvertising(const ServeOptions& options, quint16 listenPort,
                                   const QList<QPair<quint16, int>>& rfc2217, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_listenPort(listenPort)
    , m_rfc2217(rfc2217)
    , m_interfaceIndex(interfaceIndexOf(options.bindAddress))
    , m_coms(servedComs())
    , m_advertiser(new ServiceAdvertiser(options.advertiseName, this))
{
    connect(m_advertiser, &ServiceAdvertiser::notice, this, &say);
    m_advertiser->setServices(services());
    m_watchComs.setInterval(kComWatchMs);
    connect(&m_watchComs, &QTimer::timeout, this, &ServeAdvertising::refresh);
    m_watchComs.start();
}

ServeAdvertising::~ServeAdvertising() = default;

QList<int> ServeAdvertising::servedComs()
{
    QList<int> coms;
    for (int n = 1; n <= kMaxCom; ++n) {
        const QString path = ComPortMap::devicePath(n);
        // A number with no mapping gives an empty path and is skipped, as is a mapping whose
        // device is absent now, such as an unplugged adapter.
        if (!path.isEmpty() && QFileInfo::exists(path))
            coms.append(n);
    }
    return coms;
}

QByteArray ServeAdvertising::stableServerId(quint16 listenPort)
{
    QByteArray machine = QSysInfo::machineUniqueId();
    if (machine.isEmpty())
        machine = QSysInfo::machineHostName().toUtf8();
    // Hashed with a purpose of its own, so that the machine's id itself never goes on the network.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData("tarlink server id\n" + machine + '\n' + QByteArray::number(listenPort));
    // The 32-byte digest gives 64 hex characters; the first 16 are kept, which is 64 bits of it.
    return hash.result().toHex().left(16);
}

void ServeAdvertising::refresh()
{
    const QList<int> coms = servedComs();
    // Polled every two seconds, most calls end here: the records go out again only when a device
    // came or went.
    if (coms == m_coms)
        return;
    m_coms = coms;
    QStringList names;
    for (int com : coms)
        names.append(QStringLiteral("COM%1").arg(com));
    say(QStringLiteral("served COM ports now: %1; advertised records updated")
            .arg(names.isEmpty() ? QStringLiteral("none") : names.join(u' ')));
    m_advertiser->setServices(services());
}

QList<AdvertisedService> ServeAdvertising::services() const
{
    ServerRecord record;
    record.coms = m_coms;
    record.tls = m_options.transport.tls;
    record.id = stableServerId(m_listenPort);
    // The main listener's record comes first, then one per RFC 2217 listener, all on the same
    // interface.
    QList<AdvertisedService> services {{kTarlinkServiceType, m_listenPort, m_interfaceIndex, record.toTxt()}};
    for (const auto& [tcpPort, com] : m_rfc2217)
        services.append({kRfc2217ServiceType, tcpPort, m_interfaceIndex, Rfc2217Txt(com)});
    return services;
}

bool IsAdvertisableName(const QString& name, QString* error)
{
    const bool control = std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
    // The length is counted in UTF-8 bytes, not characters: 21 three-byte characters already make
    // 63.
    if (name.isEmpty() || name.toUtf8().size() > kMaxNameBytes || control) {
        *error = QStringLiteral("--advertise needs a name of 1 to %1 bytes without control characters").arg(kMaxNameBytes);
        return false;
    }
    return true;
}

} // namespace corvanet
