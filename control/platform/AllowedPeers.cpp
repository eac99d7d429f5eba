#include "platform/AllowedPeers.h"

#include <optional>

namespace corvanet {

namespace {

// The IPv4 address of an IPv4-mapped IPv6 address (::ffff:a.b.c.d), by its bytes alone:
// Qt's toIPv4Address() also turns the unspecified address "::" into 0.0.0.0, which would make
// an IPv6 rule such as ::/96 a rule for every IPv4 address.
std::optional<quint32> mappedIpv4(const QHostAddress& address)
{
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    for (int i = 0; i < 10; ++i) {
        if (bytes[i] != 0)
            return std::nullopt;
    }
    if (bytes[10] != 0xff || bytes[11] != 0xff)
        return std::nullopt;
    return (quint32(bytes[12]) << 24) | (quint32(bytes[13]) << 16) | (quint32(bytes[14]) << 8) | quint32(bytes[15]);
}

} // namespace

void AllowedPeers::set(const QList<QPair<QHostAddress, int>>& subnets)
{
    m_subnets.clear();
    for (const auto& [address, prefix] : subnets) {
        const std::optional<quint32> v4 = mappedIpv4(address);
        if (v4 && prefix >= 96)
            m_subnets.append({QHostAddress(*v4), prefix - 96});
        else
            m_subnets.append({address, prefix});
    }
}

bool AllowedPeers::allows(const QHostAddress& peer) const
{
    if (m_subnets.isEmpty())
        return true;
    QHostAddress address = peer;
    if (const std::optional<quint32> v4 = mappedIpv4(peer))
        address = QHostAddress(*v4);
    address.setScopeId(QString());
    for (const auto& subnet : m_subnets) {
        if (subnet.first.protocol() == address.protocol() && address.isInSubnet(subnet))
            return true;
    }
    return false;
}

} // namespace corvanet
