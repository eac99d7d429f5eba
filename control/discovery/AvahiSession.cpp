#include "AvahiSession.h"

#include <avahi-client/client.h>
#include <avahi-common/error.h>

namespace corvanet {

namespace {
// How often to try again while the system bus itself cannot be reached. (While only the daemon
// is missing, the client library waits for it on the bus and no polling is needed.)
constexpr int kRetryMs = 2000;
} // namespace

AvahiSession::AvahiSession(QObject* parent) : QObject(parent)
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &AvahiSession::connectToDaemon);
    m_reason = QStringLiteral("not connected to the Avahi daemon yet");
    // After the constructor: a user connects its slots first.
    QMetaObject::invokeMethod(this, &AvahiSession::connectToDaemon, Qt::QueuedConnection);
}

AvahiSession::~AvahiSession()
{
    if (m_client)
        avahi_client_free(m_client);
}

void AvahiSession::connectToDaemon()
{
    if (m_client)
        return;
    int error = 0;
    // NO_FAIL: an absent daemon is waited for (state CONNECTING) instead of failing.
    AvahiClient* client = avahi_client_new(m_poll.api(), AVAHI_CLIENT_NO_FAIL,
                                           &AvahiSession::onClientState, this, &error);
    if (!client) {
        dropClient(QStringLiteral("cannot reach the Avahi daemon: %1").arg(QString::fromUtf8(avahi_strerror(error))));
        m_retry.start();
        return;
    }
    if (!m_client) // the state callback may already have dropped it
        m_client = client;
}

void AvahiSession::onClientState(AvahiClient* client, AvahiClientState state, void* self)
{
    auto* session = static_cast<AvahiSession*>(self);
    // The first call comes from inside avahi_client_new, before it returned the pointer.
    session->m_client = client;
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        if (session->m_running)
            return;
        session->m_running = true;
        session->m_reason.clear();
        session->m_everLost = false;
        emit session->ready();
        return;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The host name is being (re)chosen; records come back with ready().
        if (session->m_running) {
            session->m_running = false;
            emit session->hostNameCollision();
        }
        return;
    case AVAHI_CLIENT_CONNECTING:
        session->m_running = false;
        session->m_reason = QStringLiteral("the Avahi daemon is not running");
        if (!session->m_everLost) {
            session->m_everLost = true;
            emit session->lost(session->m_reason);
        }
        return;
    case AVAHI_CLIENT_FAILURE: {
        const QString reason = QStringLiteral("lost the Avahi daemon: %1")
                                   .arg(QString::fromUtf8(avahi_strerror(avahi_client_errno(client))));
        // Freed from the event loop, not from inside the library's own callback.
        session->m_running = false;
        QMetaObject::invokeMethod(session, [session, reason] {
            if (session->m_client) {
                AvahiClient* gone = session->m_client;
                session->m_client = nullptr;
                avahi_client_free(gone);
            }
            session->dropClient(reason);
            session->connectToDaemon(); // waits for the daemon to come back
        }, Qt::QueuedConnection);
        return;
    }
    default:
        return;
    }
}

void AvahiSession::dropClient(const QString& reason)
{
    m_running = false;
    m_reason = reason;
    if (!m_everLost) {
        m_everLost = true;
        emit lost(reason);
    }
}

} // namespace corvanet
