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
//
// The server's TXT record, as it writes it (keys in this order, "v" first):
//   v=1         the version of the message protocol it speaks (protocolVersion)
//   coms=1,2,5  the COM numbers it serves, possibly none (coms)
//   tls=1|0     whether its listener requires TLS (tls)
//   id=HEX      a stable server id, the same when its name changes (id)
// A record that lacks one of these keys or holds a value a server does not write is not a
// server's: such an instance is not shown at all. Unknown keys are skipped, so later versions may
// add keys after these.
struct CORVANET_CORE_EXPORT DiscoveredServer {
    QString name;                  // the advertised service name, e.g. "bench-3"
    QString domain;                // normally "local"
    QString hostName;              // the host it runs on, e.g. "bench-3.local"
    // Where it answers: every address its instances resolved to, IPv4 addresses before IPv6
    // ones (an IPv6 link-local address carries its interface as scope id).
    QList<QHostAddress> addresses;
    quint16 port = 0;              // its TCP port
    QList<int> coms;               // the COM numbers it serves, ascending
    bool tls = false;              // the listener requires TLS
    QString id;                    // a stable server id: the same server when its name changes
    int protocolVersion = 0;

    // The name made safe to print or show: control characters as \xNN, at most 63 characters.
    QString displayName() const;
    // The address to connect to: the first one, so IPv4 when the server has one. A look-up of
    // "NAME.local" by the tarlink commands prefers the same way. Invalid when none is known.
    QHostAddress address() const { return addresses.value(0); }
};

// Browses the local network for tarlink servers through the Avahi daemon, from construction
// until destruction, on the Qt event loop of the thread that made it. Servers seen on several
// interfaces or address families are one server. When the daemon is not running (or stops),
// unavailable() tells why and every server known is lost; browsing starts again by itself when
// the daemon is back.
//
// Each sighting of a server (one per interface and address family) is looked up by a resolver
// of the daemon; at most 512 are looked up at a time. Sightings past that (a flood of records, or
// a very large site) wait in the order seen and are looked up as others are withdrawn; while any
// waits, the list is cut: isCut() is true, waitingCount() says how many sightings wait, and
// cutChanged() tells each change. Nothing advertised stays unseen for good once there is room.
//
// Signals, all from the event loop:
//   serverFound    with the first sighting of a server that resolves to a well-formed record:
//                  it carries that sighting's address alone.
//   serverChanged  follows as its other sightings resolve (more addresses, a different first
//                  address once an IPv4 one arrives) and when its record, port or host changes.
//   serverLost     when its last sighting is withdrawn or no longer resolves.
//   settled        once in the browser's life: the daemon has reported every sighting it knew
//                  when browsing started and each of those being looked up has answered
//                  (typically about a second). Sightings waiting for room do not hold it back;
//                  it does not come again after the daemon went away and came back.
//
//     auto* browser = new corvanet::ServerBrowser(this);
//     connect(browser, &corvanet::ServerBrowser::serverFound, this, [](const corvanet::DiscoveredServer& s) {
//         qInfo() << s.displayName() << s.address() << s.port << s.coms;
//     });
class CORVANET_CORE_EXPORT ServerBrowser : public QObject {
    Q_OBJECT
public:
    // The most sightings looked up at a time.
    static constexpr int kMaxLookUps = 512;

    explicit ServerBrowser(QObject* parent = nullptr);
    ~ServerBrowser() override;

    // Every server known now, by name.
    QList<DiscoveredServer> servers() const;
    // True once settled() came: servers() is then what the network answered.
    bool hasSettled() const;
    // Whether servers() leaves out sightings that wait for room to be looked up.
    bool isCut() const;
    // How many sightings wait to be looked up (0 unless the list is cut).
    int waitingCount() const;
    // Why browsing cannot go on now (the daemon is not running); empty while it browses.
    QString unavailableReason() const;

signals:
    void serverFound(const corvanet::DiscoveredServer& server);
    // Its record, port or addresses changed (for example the COM numbers served).
    void serverChanged(const corvanet::DiscoveredServer& server);
    void serverLost(const corvanet::DiscoveredServer& server);
    void settled();
    void cutChanged(bool cut);
    void unavailable(const QString& reason);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace corvanet
