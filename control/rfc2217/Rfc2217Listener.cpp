/*
 * Accepts RFC 2217 clients on one TCP port for one COM number and runs an Rfc2217Session for each.
 * In the exclusive mode it serves one client on its own listening Socket: a new request ends the
 * current session as a takeover and is accepted on the same socket, and when a session ends the
 * socket listens again. When DeviceShare reports the COM shared, each request is taken onto a
 * Socket of its own and kept in m_sharedClients, up to kMaxSharedClients. Clients are told why
 * they are refused or closed in one escaped text line, changes are reported through notice(), and
 * a failed relisten retries on m_listenRetry until stop().
 */
#include "rfc2217/Rfc2217Listener.h"

#include "platform/Logging.h"
#include "serving/DeviceShare.h"
#include "serving/ServerActivity.h"
#include "platform/Socket.h"
#include "rfc2217/Rfc2217Session.h"
#include "telnet/TelnetEncoding.h"

#include <algorithm>
#include <utility>

namespace corvanet {

Rfc2217Listener::Rfc2217Listener(std::unique_ptr<Socket> socket, quint16 tcpPort, int comNumber,
                                 const QString& signature, QObject* parent)
    : QObject(parent)
    , m_socket(std::move(socket))
    , m_tcpPort(tcpPort)
    , m_comNumber(comNumber)
    , m_signature(signature)
{
    // Single-shot: each failing listenAgain() starts it once more.
    m_listenRetry.setSingleShot(true);
    m_listenRetry.setInterval(kListenRetryMs);
    connect(&m_listenRetry, &QTimer::timeout, this, &Rfc2217Listener::listenAgain);
    connect(m_socket.get(), &Socket::connectionRequest, this, &Rfc2217Listener::onConnectionRequest);
    connect(m_socket.get(), &Socket::stateChanged, this, &Rfc2217Listener::onSocketState);
    connect(m_socket.get(), &Socket::peerRefused, this, [this](const QString& peer) {
        emit notice(QStringLiteral("refused an RFC 2217 connection from %1 on port %2: not allowed by --allow")
                        .arg(peer)
                        .arg(this->tcpPort()));
    });
    connect(m_socket.get(), &Socket::connectionTurnedAway, this, [this](const QString& peer) {
        emit notice(QStringLiteral("turned away an RFC 2217 connection from %1 on port %2: its client is being served")
                        .arg(peer)
                        .arg(this->tcpPort()));
    });
    connect(m_socket.get(), &Socket::connectionDropped, this, [this](const QString& peer, const QString& reason) {
        emit notice(QStringLiteral("closed an RFC 2217 connection from %1 on port %2: %3")
                        .arg(peer)
                        .arg(this->tcpPort())
                        .arg(reason));
    });
}

Rfc2217Listener::~Rfc2217Listener()
{
    m_session.reset(); // closes the port before the socket goes
    // Shared sessions are reset while their sockets still exist, before the entries themselves are
    // destroyed.
    for (auto& shared : m_sharedClients)
        shared->session.reset();
    m_sharedClients.clear();
}

void Rfc2217Listener::listen()
{
    m_socket->setLocalPort(m_tcpPort);
    m_socket->listen();
    // Reading the port back picks up the one actually bound when m_tcpPort was 0, so listenAgain()
    // binds the same port again.
    m_tcpPort = quint16(m_socket->localPort());
}

quint16 Rfc2217Listener::tcpPort() const
{
    return m_tcpPort;
}

QList<QPair<QString, QDateTime>> Rfc2217Listener::clients() const
{
    QList<QPair<QString, QDateTime>> served;
    // The exclusive client comes first, then shared clients in the order they arrived.
    if (m_session)
        served.append({m_socket->peerAddress(), m_clientSince});
    for (const auto& shared : m_sharedClients)
        served.append({shared->client, shared->since});
    return served;
}

QString Rfc2217Listener::holderName(const QString& client) const
{
    return QStringLiteral("the RFC 2217 client at %1 on port %2").arg(client).arg(tcpPort());
}

void Rfc2217Listener::onConnectionRequest(qintptr requestId)
{
    // After stop(), requests are ignored.
    if (m_stopped)
        return;
    if (DeviceShare::isShared(m_comNumber)) {
        serveSharedClient(requestId);
        return;
    }
    try {
        // A request while serving counts as a takeover: the current client is dropped with a
        // notice naming it.
        if (m_session) {
            // Only a listener that goes on listening while it serves announces a second client:
            // it takes the COM over.
            ++ServerActivity::com(m_comNumber).takeovers;
            endSession(QStringLiteral("a new RFC 2217 client on port %1 took COM%2 over: the client from %3 was closed")
                           .arg(tcpPort())
                           .arg(m_comNumber)
                           .arg(m_client));
        }
        if (m_socket->state() != Socket::Closed)
            m_socket->close();
        // Accepting may throw; the catch below goes back to listening.
        m_socket->accept(requestId);
    } catch (const std::exception& e) {
        qCInfo(lcServer) << "RFC 2217 connection request not accepted:" << e.what();
        listenAgain();
        return;
    }
    if (m_socket->state() != Socket::Connected) {
        listenAgain(); // gone before it was served
        return;
    }
    // The generation ties this session to this connection. portLost and onSocketState() compare it
    // to ignore queued signals from an earlier connection.
    m_servedConnection = m_socket->generation();
    const QString client = m_socket->peerAddress();
    auto session = std::make_unique<Rfc2217Session>(*m_socket, m_comNumber, holderName(client), m_signature);
    QString reason;
    // When the port will not open, the session is discarded at scope end, the client is told why,
    // and the socket listens again.
    if (!session->openPort(&reason)) {
        ++ServerActivity::rfc2217Face().refused[QStringLiteral("port_refused")];
        emit notice(QStringLiteral("refused an RFC 2217 client from %1 on port %2: %3").arg(client).arg(tcpPort()).arg(reason));
        tellClient(reason);
        listenAgain();
        return;
    }
    m_session = std::move(session);
    m_client = client;
    m_clientSince = QDateTime::currentDateTimeUtc();
    ++ServerActivity::rfc2217Face().accepted;
    // Queued so the session is not destroyed inside its own signal. The captured generation makes
    // a late signal from a replaced session do nothing.
    connect(m_session.get(), &Rfc2217Session::portLost, this, [this, connection = m_servedConnection](const QString& why) {
        if (!m_session || connection != m_servedConnection)
            return; // that client has gone already
        tellClient(why);
        endSession(QStringLiteral("RFC 2217 client from %1 on port %2 closed: %3").arg(m_client).arg(tcpPort()).arg(why));
        listenAgain();
    }, Qt::QueuedConnection);
    emit notice(QStringLiteral("RFC 2217 client connected from %1 on port %2 (COM%3)").arg(m_client).arg(tcpPort()).arg(m_comNumber));
    // Started only after portLost is connected, so a loss during start is still handled.
    m_session->start();
}

void Rfc2217Listener::serveSharedClient(qintptr requestId)
{
    std::unique_ptr<Socket> socket;
    try {
        // The request moves to a new Socket, and the listening socket keeps listening.
        socket = m_socket->takeRequest(requestId);
    } catch (const std::exception& e) {
        qCInfo(lcServer) << "RFC 2217 connection request not accepted:" << e.what();
        return;
    }
    if (socket->state() != Socket::Connected)
        return; // gone before it was served
    auto entry = std::make_unique<SharedClient>();
    entry->client = socket->peerAddress();
    entry->since = QDateTime::currentDateTimeUtc();
    entry->socket = std::move(socket);
    // Counts the refusal under its label, reports it, tells the client and closes; the entry is
    // destroyed when the function returns.
    const auto refuse = [&](const QString& reason, const char* label) {
        ++ServerActivity::rfc2217Face().refused[QLatin1String(label)];
        emit notice(QStringLiteral("refused an RFC 2217 client from %1 on port %2: %3").arg(entry->client).arg(tcpPort()).arg(reason));
        tellClientOn(*entry->socket, reason);
        entry->socket->close();
    };
    // The limit is checked after taking the request, so even a refused client is told why.
    if (int(m_sharedClients.size()) >= kMaxSharedClients) {
        refuse(QStringLiteral("COM%1 already has its most clients (%2)").arg(m_comNumber).arg(kMaxSharedClients), "busy");
        return;
    }
    entry->session = std::make_unique<Rfc2217Session>(*entry->socket, m_comNumber, holderName(entry->client), m_signature);
    QString reason;
    if (!entry->session->openPort(&reason)) {
        entry->session.reset();
        refuse(reason, "port_refused");
        return;
    }
    // The raw pointer stays valid while its unique_ptr is in the vector, because vector growth
    // moves only the pointers. endSharedClient() looks it up before acting.
    SharedClient* which = entry.get();
    connect(which->session.get(), &Rfc2217Session::portLost, this, [this, which](const QString& why) {
        tellClientOn(*which->socket, why);
        endSharedClient(which, QStringLiteral("RFC 2217 client from %1 on port %2 closed: %3").arg(which->client).arg(tcpPort()).arg(why));
    }, Qt::QueuedConnection);
    // A peer closing, an error or a closed socket ends the shared client; the call is queued like
    // portLost.
    connect(which->socket.get(), &Socket::stateChanged, this, [this, which] {
        const int state = which->socket->state();
        if (state == Socket::PeerClosing || state == Socket::Error || state == Socket::Closed)
            endSharedClient(which, QStringLiteral("RFC 2217 client on port %1 disconnected: %2").arg(tcpPort()).arg(which->client));
    }, Qt::QueuedConnection);
    m_sharedClients.push_back(std::move(entry));
    ++ServerActivity::rfc2217Face().accepted;
    emit notice(QStringLiteral("RFC 2217 client connected from %1 on port %2 (COM%3, shared)").arg(which->client).arg(tcpPort()).arg(m_comNumber));
    which->session->start();
}

void Rfc2217Listener::endSharedClient(SharedClient* which, const QString& why)
{
    // Queued calls name the client by its address: one that has gone already is not found.
    const auto found = std::find_if(m_sharedClients.begin(), m_sharedClients.end(),
                                    [which](const auto& each) { return each.get() == which; });
    // portLost and a state change can both queue an end for the same client; the second finds
    // nothing and returns.
    if (found == m_sharedClients.end())
        return;
    std::unique_ptr<SharedClient> ending = std::move(*found);
    m_sharedClients.erase(found);
    // The order matters: the session ends, the socket's signals to this listener are cut so no
    // further state change arrives, then the socket is closed and deleted later.
    ending->session.reset(); // its hold on the COM ends first
    ending->socket->disconnect(this);
    ending->socket->close();
    ending->socket.release()->deleteLater(); // it may be in one of its own signals
    emit notice(why);
}

void Rfc2217Listener::onSocketState()
{
    if (m_stopped)
        return;
    // Judged by the socket's state now: a queued change may belong to an earlier connection.
    const int state = m_socket->state();
    // With no session, any state other than listening restarts listening, unless a retry is
    // already pending.
    if (!m_session) {
        // With no client to serve it listens, whatever led here (unless it is trying again).
        if (state != Socket::Listening && !m_listenRetry.isActive())
            listenAgain();
        return;
    }
    // Only a terminal state of the connection being served ends the session.
    if (m_socket->generation() != m_servedConnection
        || (state != Socket::PeerClosing && state != Socket::Error && state != Socket::Closed))
        return;
    endSession(QStringLiteral("RFC 2217 client on port %1 disconnected: %2").arg(tcpPort()).arg(m_client));
    listenAgain();
}

void Rfc2217Listener::endSession(const QString& why)
{
    // Nothing to do without a session, so two ends of one session give one notice.
    if (!m_session)
        return;
    m_session.reset();
    emit notice(why);
}

void Rfc2217Listener::tellClient(const QString& reason)
{
    tellClientOn(*m_socket, reason);
}

void Rfc2217Listener::tellClientOn(Socket& socket, const QString& reason)
{
    if (socket.state() != Socket::Connected)
        return;
    // The reason prefix, the reason and CRLF, in the local 8-bit encoding. Nothing is sent unless
    // connected, and a send failure is only logged.
    const QByteArray line = QStringLiteral("tarlink: %1\r\n").arg(reason).toLocal8Bit();
    try {
        // A byte 0xFF in the text goes doubled, as data does: the client speaks Telnet.
        socket.sendData(QByteArray::fromStdString(telnet::EscapeData(std::string_view(line.constData(), size_t(line.size())))));
    } catch (const std::exception& e) {
        qCDebug(lcServer) << "RFC 2217 client not told why it ends:" << e.what();
    }
}

void Rfc2217Listener::listenAgain()
{
    if (m_stopped)
        return;
    // retrying is true when the previous attempt failed. So during an outage, failure() is emitted
    // only on the first failed attempt, and one notice comes when listening works again.
    const bool retrying = std::exchange(m_listenFailed, false);
    m_listenRetry.stop();
    try {
        m_socket->close();
        m_socket->setLocalPort(m_tcpPort); // the port chosen at first, when that was "any"
        m_socket->listen();
    } catch (const std::exception& e) {
        // Without listening no client is ever served again: it is tried until it works.
        m_listenFailed = true;
        m_listenRetry.start();
        if (!retrying)
            emit failure(QStringLiteral("cannot listen again on port %1: %2; trying again every %3 s")
                             .arg(tcpPort())
                             .arg(QString::fromLocal8Bit(e.what()))
                             .arg(kListenRetryMs / 1000));
        return;
    }
    if (retrying)
        emit notice(QStringLiteral("listening again on port %1 for COM%2").arg(tcpPort()).arg(m_comNumber));
}

bool Rfc2217Listener::listening() const
{
    // Reports what the last attempt gave, not the socket's state.
    return !m_stopped && !m_listenFailed;
}

void Rfc2217Listener::stop()
{
    // Set first so signals arriving during teardown are ignored.
    m_stopped = true;
    m_listenRetry.stop();
    m_session.reset();
    // endSharedClient() removes the front entry each time, so the loop ends when the list is
    // empty.
    while (!m_sharedClients.empty())
        endSharedClient(m_sharedClients.front().get(), QStringLiteral("RFC 2217 client on port %1 closed: the server stops").arg(tcpPort()));
    m_socket->setListenWhileConnected(false);
    m_socket->close();
}

} // namespace corvanet
