#pragma once

#include "corvanet/Export.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace corvanet {

// A tarlink server found on the local network through DNS-SD ("_tarlink._tcp"). Everything in it
// comes from the network: show names with displayName(), never use them as paths or commands.
struct CORVANET_CORE_EXPORT DiscoveredServer {
    QString name;                  // the advertised service name, e.g. "bench-3"
    QString domain;                // normally "local"
    QString hostName;              // the host it runs on, e.g. "bench-3.local"
    QList<QHostAddress> addresses; // where it answers, IPv4 first
    quint16 port = 0;              // its TCP port
    QList<int> coms;               // the COM numbers it serves, ascending
    bool tls = false;              // the listener requires TLS
    QString id;                    // a stable server id: the same server when its name changes
    int protocolVersion = 0;

    // The name made safe to print or show: control characters as \xNN, at most 63 characters.
    QString displayName() const;
    // The first address, or an invalid one when none is known.
    QHostAddress address() const { return addresses.value(0); }
};

// Browses the local network for tarlink servers through the Avahi daemon, from construction
// until destruction, on the Qt event loop of the thread that made it. Servers seen on several
// interfaces or address families are one server. When the daemon is not running (or stops),
// unavailable() tells why and every server known is lost; browsing starts again by itself when
// the daemon is back.
//
//     auto* browser = new corvanet::ServerBrowser(this);
//     connect(browser, &corvanet::ServerBrowser::serverFound, this, [](const corvanet::DiscoveredServer& s) {
//         qInfo() << s.displayName() << s.address() << s.port << s.coms;
//     });
class CORVANET_CORE_EXPORT ServerBrowser : public QObject {
    Q_OBJECT
public:
    explicit ServerBrowser(QObject* parent = nullptr);
    ~ServerBrowser() override;

    // Every server known now, by name.
    QList<DiscoveredServer> servers() const;
    // True once the daemon has told everything it knew at the start of browsing and those servers
    // are resolved (typically about a second): servers() is then what the network answered.
    bool hasSettled() const;
    // Why browsing cannot go on now (the daemon is not running); empty while it browses.
    QString unavailableReason() const;

signals:
    void serverFound(const corvanet::DiscoveredServer& server);
    // Its record, port or addresses changed (for example the COM numbers served).
    void serverChanged(const corvanet::DiscoveredServer& server);
    void serverLost(const corvanet::DiscoveredServer& server);
    void settled();
    void unavailable(const QString& reason);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace corvanet
