#pragma once

#include "AvahiSession.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <avahi-client/publish.h>

namespace corvanet {

// One DNS-SD service to register: its type, TCP port, the interface it is reachable on and its
// TXT record.
struct AdvertisedService {
    QByteArray type;         // e.g. "_tarlink._tcp"
    quint16 port = 0;
    int interfaceIndex = -1; // -1: every interface
    QList<QByteArray> txt;   // "key=value" strings

    bool sameEndpoint(const AdvertisedService& other) const
    {
        return type == other.type && port == other.port && interfaceIndex == other.interfaceIndex;
    }
};

// Keeps a set of services registered with the Avahi daemon under one instance name, for as long
// as it lives (destroying it withdraws them). When the name is taken on the network, Avahi's next
// alternative ("NAME #2") is taken and the change told; the services keep the name they hold from
// then on, also when the daemon restarts, so that a name never moves from one server to another
// that wanted it too. A daemon that is not running, or goes away, is told once; the services are
// registered again, under the name they held, as soon as it is back. setServices() follows what
// is served: a changed TXT record is updated in place, other changes re-register.
class ServiceAdvertiser : public QObject {
    Q_OBJECT
public:
    // An empty name stands for the daemon's host name (as the daemon first tells it).
    explicit ServiceAdvertiser(const QString& name, QObject* parent = nullptr);
    ~ServiceAdvertiser() override;

    void setServices(const QList<AdvertisedService>& services);
    // The name the services are registered (or being registered) under.
    QString currentName() const { return m_name; }

signals:
    // A line for the operator: registered, renamed, withdrawn, the daemon gone or back.
    void notice(const QString& line);

private:
    static void onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self);
    void onSessionReady();
    void onSessionLost(const QString& reason);
    void registerAll();
    void takeNextName();
    void publishFailed(const QString& what, int error);

    AvahiSession m_session;
    AvahiEntryGroup* m_group = nullptr;
    QString m_name; // the name held (or being registered)
    QList<AdvertisedService> m_services;  // what should be registered
    QList<AdvertisedService> m_published; // what the group holds now
    bool m_toldEstablished = false;
    bool m_daemonWasLost = false;
};

} // namespace corvanet
