/*
 * Keeps one entry per resolved service instance and builds each server's view on demand by merging
 * the instances that share its name and domain. resolved and removed take a snapshot of the server
 * before changing the map. They then compare it with the rebuilt view to report Found, Changed,
 * Lost or nothing. A running counter stamps each resolution, so the newest instance supplies the
 * server's fields.
 */
#include "DiscoveredServerTable.h"

#include "ServerRecord.h"

#include <algorithm>

namespace corvanet {

namespace {

bool sameView(const DiscoveredServer& a, const DiscoveredServer& b)
{
    return a.name == b.name && a.domain == b.domain && a.hostName == b.hostName && a.addresses == b.addresses
           && a.port == b.port && a.coms == b.coms && a.tls == b.tls && a.id == b.id
           && a.protocolVersion == b.protocolVersion;
}

std::optional<DiscoveredServer> serverFromInstance(const ServiceInstanceKey& key, const ResolvedInstance& instance)
{
    const std::optional<ServerRecord> record = ServerRecord::fromTxt(instance.txt);
    // A missing port or address rejects the instance just like a malformed record, so it drops out
    // of the table.
    if (!record || instance.port == 0 || instance.address.isNull())
        return std::nullopt;
    DiscoveredServer server;
    server.name = key.name;
    server.domain = key.domain;
    server.hostName = instance.hostName;
    server.addresses = {instance.address};
    server.port = instance.port;
    server.coms = record->coms;
    server.tls = record->tls;
    server.id = QString::fromLatin1(record->id);
    server.protocolVersion = record->version;
    return server;
}

} // namespace

DiscoveredServerTable::Event DiscoveredServerTable::resolved(const ServiceInstanceKey& key, const ResolvedInstance& instance)
{
    const ServerKey serverKey {key.name, key.domain};
    const std::optional<DiscoveredServer> before = serverOf(serverKey);
    const std::optional<DiscoveredServer> server = serverFromInstance(key, instance);
    // Re-resolving to something unusable removes the instance, which may make the server Lost. A
    // new key is admitted only while fewer than kMaxInstances are held, but a known key is always
    // refreshed.
    if (!server)
        m_instances.remove(key);
    else if (m_instances.contains(key) || m_instances.size() < kMaxInstances)
        m_instances.insert(key, {*server, ++m_resolutions});
    return eventFor(serverKey, before);
}

DiscoveredServerTable::Event DiscoveredServerTable::removed(const ServiceInstanceKey& key)
{
    const ServerKey serverKey {key.name, key.domain};
    const std::optional<DiscoveredServer> before = serverOf(serverKey);
    m_instances.remove(key);
    return eventFor(serverKey, before);
}

QList<DiscoveredServer> DiscoveredServerTable::clear()
{
    const QList<DiscoveredServer> known = servers();
    m_instances.clear();
    return known;
}

QList<DiscoveredServer> DiscoveredServerTable::servers() const
{
    QList<ServerKey> keys;
    // Collects the distinct name and domain pairs, sorted afterwards so the list comes out by name
    // and then domain.
    for (const ServiceInstanceKey& key : m_instances.keys())
        if (!keys.contains(ServerKey {key.name, key.domain}))
            keys.append({key.name, key.domain});
    std::sort(keys.begin(), keys.end());
    QList<DiscoveredServer> list;
    for (const ServerKey& key : keys)
        list.append(*serverOf(key));
    return list;
}

std::optional<DiscoveredServer> DiscoveredServerTable::serverOf(const ServerKey& key) const
{
    std::optional<DiscoveredServer> server;
    QList<QHostAddress> addresses;
    // Counter stamps start at 1, so the first matching instance always beats 0.
    quint64 newest = 0;
    for (auto it = m_instances.cbegin(); it != m_instances.cend(); ++it) {
        if (it.key().name != key.first || it.key().domain != key.second)
            continue;
        if (it.value().resolvedAt > newest) {
            newest = it.value().resolvedAt;
            server = it.value().view;
        }
        for (const QHostAddress& address : it.value().view.addresses)
            if (!addresses.contains(address))
                addresses.append(address);
    }
    if (server)
        server->addresses = addresses;
    if (server)
        std::stable_sort(server->addresses.begin(), server->addresses.end(), [](const QHostAddress& a, const QHostAddress& b) {
            return a.protocol() == QAbstractSocket::IPv4Protocol && b.protocol() != QAbstractSocket::IPv4Protocol;
        });
    return server;
}

DiscoveredServerTable::Event DiscoveredServerTable::eventFor(const ServerKey& key, const std::optional<DiscoveredServer>& before) const
{
    const std::optional<DiscoveredServer> after = serverOf(key);
    if (!before && after)
        return {Change::Found, *after};
    if (before && !after)
        return {Change::Lost, *before};
    // Only the fields sameView compares count; a re-resolution that changes none of them reports
    // nothing.
    if (before && after && !sameView(*before, *after))
        return {Change::Changed, *after};
    return {};
}

} // namespace corvanet
