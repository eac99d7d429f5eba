#pragma once

#include "corvanet/ServerBrowser.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <tuple>

namespace corvanet {

// One sighting of a service: the same server is seen once per interface and address family.
struct ServiceInstanceKey {
    int interfaceIndex = -1;
    int protocol = -1;
    QString name;
    QString domain;
    bool operator<(const ServiceInstanceKey& other) const
    {
        return std::tie(interfaceIndex, protocol, name, domain) < std::tie(other.interfaceIndex, other.protocol, other.name, other.domain);
    }
    bool operator==(const ServiceInstanceKey& other) const
    {
        return std::tie(interfaceIndex, protocol, name, domain) == std::tie(other.interfaceIndex, other.protocol, other.name, other.domain);
    }
};

// What the network said about one instance when it was resolved.
struct ResolvedInstance {
    QString hostName;
    QHostAddress address;
    quint16 port = 0;
    QList<QByteArray> txt;
};

// The servers a browse knows, made from its instances: found with the first instance that
// resolves to a well-formed record, changed when what it shows changes, lost with its last
// instance. The instance resolved last speaks for the server (its record is the newest); every
// instance adds its address. An instance whose record is not well-formed counts as absent. Bounded
// as the browser's look-ups are: past kMaxInstances, new instances are ignored (the browser lets no
// more than that be looked up at a time, and the rest wait in its SightingQueue).
class DiscoveredServerTable {
public:
    static constexpr qsizetype kMaxInstances = ServerBrowser::kMaxLookUps;

    enum class Change { None, Found, Changed, Lost };
    struct Event {
        Change change = Change::None;
        DiscoveredServer server;
    };

    Event resolved(const ServiceInstanceKey& key, const ResolvedInstance& instance);
    Event removed(const ServiceInstanceKey& key);
    // Forgets everything; the servers that were known.
    QList<DiscoveredServer> clear();

    QList<DiscoveredServer> servers() const;

private:
    using ServerKey = std::pair<QString, QString>; // name, domain
    std::optional<DiscoveredServer> serverOf(const ServerKey& key) const;
    Event eventFor(const ServerKey& key, const std::optional<DiscoveredServer>& before) const;

    struct Instance {
        DiscoveredServer view;
        quint64 resolvedAt = 0; // m_resolutions when it was resolved
    };
    QMap<ServiceInstanceKey, Instance> m_instances; // well-formed instances only
    quint64 m_resolutions = 0;
};

} // namespace corvanet
