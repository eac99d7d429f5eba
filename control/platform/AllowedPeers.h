#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>

namespace corvanet {

// The peers a listener lets in: a list of subnets (address, prefix length); an empty list lets
// every peer in.
//
// A peer is matched only by rules of its own family. An IPv4 client of a dual-stack listener
// shows as ::ffff:a.b.c.d; it is matched as the IPv4 address it is, by IPv4 rules and by rules
// written as ::ffff:a.b.c.d/n (n at least 96), never by another IPv6 rule whose bits happen to
// cover the mapped range (::/96, ::/0).
class AllowedPeers {
public:
    void set(const QList<QPair<QHostAddress, int>>& subnets);
    bool allows(const QHostAddress& peer) const;
    bool isEmpty() const { return m_subnets.isEmpty(); }

private:
    QList<QPair<QHostAddress, int>> m_subnets; // mapped rules stored as IPv4 rules
};

} // namespace corvanet
