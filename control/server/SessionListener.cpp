#include "server/SessionListener.h"

#include "platform/Logging.h"
#include "serving/ServerActivity.h"
#include "platform/Socket.h"
#include "protocol/Catalogue.h"
#include "protocol/Codec.h"
#include "protocol/Notices.h"
#include "server/ServerSession.h"
#include "settings/Text.h"

#include <QPointer>

namespace corvanet {

namespace {

// The sessions as they are now, each watched: a session that ends while the list is walked
// (a failed send ends it at once) is skipped, never touched after its end.
QList<QPointer<ServerSession>> guarded(const QList<ServerSession*>& sessions)
{
    QList<QPointer<ServerSession>> list;
    for (ServerSession* session : sessions)
        list.append(session);
    return list;
}

} // namespace

SessionListener::SessionListener(std::unique_ptr<Socket> socket, Host& host, Limits limits, QObject* parent)
    : QObject(parent)
    , m_socket(std::move(socket))
    , m_host(host)
    , m_limits(limits)
{
    connect(m_socket.get(), &Socket::connectionRequest, this, &SessionListener::onConnectionRequest);
}

SessionListener::~SessionListener()
{
    m_stopped = true;
    const QList<ServerSession*> sessions = std::exchange(m_sessions, {});
    for (ServerSession* session : sessions) {
        session->disconnect(this);
        delete session;
    }
}

void SessionListener::listen(quint16 tcpPort)
{
    m_socket->setLocalPort(tcpPort);
    m_socket->listen();
}

bool SessionListener::listening() const
{
    return !m_stopped && m_socket->state() == Socket::Listening;
}

quint16 SessionListener::tcpPort() const
{
    return quint16(m_socket->localPort());
}

QList<const ServerSession*> SessionListener::sessions() const
{
    QList<const ServerSession*> live;
    for (const ServerSession* session : m_sessions) {
        if (!session->ended())
            live.append(session);
    }
    return live;
}

void SessionListener::onConnectionRequest(qintptr requestId)
{
    if (m_stopped)
        return;
    std::unique_ptr<Socket> connection;
    try {
        connection = m_socket->takeRequest(requestId);
    } catch (const std::exception& e) {
        qCInfo(lcServer) << "connection request not taken:" << e.what();
        return;
    }
    // A connection its socket closes unserved (a TLS client on a plain listener) is told of as the
    // listening socket tells of those it drops.
    connect(connection.get(), &Socket::connectionDropped, m_socket.get(), &Socket::connectionDropped);
    if (connection->state() != Socket::Connected)
        return; // gone before it was served
    if (sessions().size() >= m_limits.maxClients && !makeRoom()) {
        const QString peer = connection->peerAddress();
        refuse(std::move(connection), protocol::FullNotice(m_limits.maxClients));
        emit refused(QStringLiteral("full"));
        emit notice(QStringLiteral("refused a client from %1: already serving %2 clients (--max-clients)")
                        .arg(peer)
                        .arg(m_limits.maxClients));
        return;
    }
    auto* session = new ServerSession(std::move(connection), m_host, this);
    m_sessions.append(session);
    connect(session, &ServerSession::finished, this, [this, session](const QString& why) { onFinished(session, why); });
    if (m_limits.takeover)
        session->setTakeOver([this, session](int com) { takeOver(com, *session); });
    emit notice(QStringLiteral("client connected from %1").arg(session->peer()));
    emit sessionStarted();
}

bool SessionListener::makeRoom()
{
    for (const QPointer<ServerSession>& session : guarded(m_sessions)) {
        if (!session)
            continue;
        if (!session->ended() && !session->hasSpoken() && session->heldComs().isEmpty()) {
            emit notice(QStringLiteral("closed the connection from %1 to make room: it said nothing and held no port")
                            .arg(session->peer()));
            session->end({}, QStringLiteral("closed to make room"));
            return true;
        }
    }
    return false;
}

void SessionListener::refuse(std::unique_ptr<Socket> connection, const std::string& text)
{
    // A client of our format reads the reason as a notice before the connection closes.
    if (const std::optional<std::string> bytes = protocol::EncodeMessage(protocol::NoticeReply(text))) {
        try {
            connection->sendData(QByteArray::fromStdString(*bytes));
        } catch (const std::exception&) {
        }
    }
    connection->close(); // closes gracefully: what was sent is delivered first
}

void SessionListener::takeOver(int com, const ServerSession& taker)
{
    // Telling a holder may end it (its send fails), which takes it off the list: walk a copy.
    for (const QPointer<ServerSession>& session : guarded(m_sessions)) {
        if (!session || session == &taker || session->ended() || !session->heldComs().contains(com))
            continue;
        emit notice(QStringLiteral("COM%1 taken over by the client from %2: closed for the client from %3")
                        .arg(com)
                        .arg(taker.peer(), session->peer()));
        ++ServerActivity::com(com).takeovers;
        session->giveUpCom(com, ToWire(taker.peer()));
    }
}

void SessionListener::onFinished(ServerSession* session, const QString& why)
{
    if (!m_sessions.removeOne(session))
        return;
    emit notice(why == QLatin1String("disconnected") ? QStringLiteral("client disconnected: %1").arg(session->peer())
                                                      : QStringLiteral("client %1 closed: %2").arg(session->peer(), why));
    session->disconnect(this);
    session->deleteLater();
}

void SessionListener::stop(const std::string& text)
{
    m_stopped = true;
    for (const QPointer<ServerSession>& session : guarded(m_sessions)) {
        if (session && !session->ended())
            session->end(text, QStringLiteral("closed: the server stops"));
    }
    m_socket->close();
}

} // namespace corvanet
