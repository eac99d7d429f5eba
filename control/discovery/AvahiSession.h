#pragma once

#include "AvahiQtPoll.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <avahi-client/client.h>

namespace corvanet {

// One connection to the Avahi daemon over the system D-Bus, kept up for as long as this object
// lives: when the daemon is not running (or the bus is not), it waits and connects as soon as
// the daemon appears; when the daemon goes away, it says so and connects again when it is back.
// Everything runs on the Qt event loop of the creating thread.
//
// The users of the client (entry groups, browsers, resolvers) hang off client(), which is valid
// only between ready() and lost(): at lost() every such object is gone with the client, so users
// drop their pointers there without freeing them.
class AvahiSession : public QObject {
    Q_OBJECT
public:
    explicit AvahiSession(QObject* parent = nullptr);
    ~AvahiSession() override;

    // The daemon's client while it is running (after ready(), before lost()); else null.
    AvahiClient* client() const { return m_running ? m_client : nullptr; }
    bool isRunning() const { return m_running; }
    // Why the daemon cannot be used, while it cannot; empty once it can.
    QString unavailableReason() const { return m_reason; }

signals:
    // The daemon runs and takes registrations and browses (again).
    void ready();
    // The daemon went away or cannot be reached; the reason is for the user. Every object made
    // on client() is already freed.
    void lost(const QString& reason);
    // The daemon found its host name taken on the network and is choosing another: records
    // registered now would carry the old name. Registrations are withdrawn until ready().
    void hostNameCollision();

private:
    static void onClientState(AvahiClient* client, AvahiClientState state, void* self);
    void connectToDaemon();
    void dropClient(const QString& reason);

    AvahiQtPoll m_poll;
    AvahiClient* m_client = nullptr;
    bool m_running = false;
    bool m_everLost = false; // lost() said once for this absence
    QString m_reason;
    QTimer m_retry; // while even the bus cannot be reached
};

} // namespace corvanet
