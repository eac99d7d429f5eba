#include "platform/TcpSocket.h"

#include "platform/Logging.h"
#include "platform/OrderlyClose.h"
#include "platform/PeerGone.h"
#include "platform/TlsConfiguration.h"
#include "platform/TlsClient.h"
#include "platform/TlsServer.h"
#include "corvanet/PlatformError.h"

#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QScopedValueRollback>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace corvanet {

namespace {

// How long a closed connection may take to hand its unsent bytes to the system before it is cut.
constexpr int kGracefulCloseMs = 10000;

// Connections taken from the backlog of a listening socket as it closes, at most.
constexpr int kMaxBacklogTaken = 1024;

// After a failed accept: when accepting resumes, and how often the failure is logged.
constexpr int kAcceptRetryMs = 50;
constexpr int kAcceptWarningMs = 10000;

[[noreturn]] void refuse(const QString& why)
{
    throw PlatformError(why.toStdString());
}

// Windows Sockets numbers of the failures, which programs written for this kind of component
// compare against.
int errorNumber(QAbstractSocket::SocketError code)
{
    switch (code) {
    case QAbstractSocket::ConnectionRefusedError: return 10061;
    case QAbstractSocket::RemoteHostClosedError: return 10054;
    case QAbstractSocket::HostNotFoundError: return 11001;
    case QAbstractSocket::SocketAccessError: return 10013;
    case QAbstractSocket::SocketResourceError: return 10055;
    case QAbstractSocket::SocketTimeoutError: return 10060;
    case QAbstractSocket::NetworkError: return 10065;
    case QAbstractSocket::AddressInUseError: return 10048;
    case QAbstractSocket::SocketAddressNotAvailableError: return 10049;
    case QAbstractSocket::UnsupportedSocketOperationError: return 10045;
    default: return 10022;
    }
}

// Digits and dots only: meant as an address. One that does not parse (e.g. "999.999.999.999")
// names no host, and is not worth a name lookup.
bool looksLikeAddress(const QString& host)
{
    if (host.isEmpty())
        return false;
    for (QChar c : host) {
        if (!c.isDigit() && c != u'.')
            return false;
    }
    return true;
}

// A connection let go hands over its unsent bytes and goes, or is cut if that takes too long.
void closeGracefully(QTcpSocket* connection)
{
    QMetaObject::invokeMethod(
        connection,
        [connection] {
            QObject::connect(connection, &QAbstractSocket::disconnected, connection, &QObject::deleteLater);
            connection->disconnectFromHost();
            if (connection->state() == QAbstractSocket::UnconnectedState) {
                connection->deleteLater();
                return;
            }
            QTimer::singleShot(kGracefulCloseMs, connection, [connection] {
                connection->abort();
                connection->deleteLater();
            });
        },
        Qt::QueuedConnection);
}

} // namespace

TcpSocket::TcpSocket(QObject* parent)
    : Socket(parent)
    , m_pausedPeerCheck(new QTimer(this))
{
    m_pausedPeerCheck->setInterval(kPausedPeerCheckMs);
    connect(m_pausedPeerCheck, &QTimer::timeout, this, &TcpSocket::checkPausedPeer);
    m_requests.onTurnedAway = [this](const QString& peer) {
        qCDebug(lcPlatform).noquote() << "turned away a connection from" << peer << "(busy)";
        notify([this, peer] { emit connectionTurnedAway(peer); });
    };
}

QString TcpSocket::peerAddress() const
{
    if (!m_connection || m_state != Connected)
        return {};
    const QHostAddress address = m_connection->peerAddress();
    // A dual-stack listener shows IPv4 peers as ::ffff:a.b.c.d: shown as the IPv4 address.
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    const QString host = isV4 ? QHostAddress(v4).toString()
                              : address.protocol() == QAbstractSocket::IPv6Protocol
                                    ? QStringLiteral("[%1]").arg(address.toString())
                                    : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(m_connection->peerPort());
}

TcpSocket::~TcpSocket()
{
    // Children are deleted by QObject; cut their signals first so none reaches a half-destroyed
    // object.
    if (m_server)
        m_server->disconnect(this);
    if (m_connection)
        m_connection->disconnect(this);
}

void TcpSocket::setLocalPort(qint32 port)
{
    if (m_state != Closed)
        refuse(QStringLiteral("cannot set the local port: the socket is not closed (state %1)").arg(m_state));
    if (port < 0 || port > 65535)
        refuse(QStringLiteral("invalid local port %1").arg(port));
    m_localPort = port;
}

qint32 TcpSocket::localPort() const
{
    if (m_server && m_server->isListening())
        return m_server->serverPort();
    if (m_connection && m_connection->localPort() != 0)
        return m_connection->localPort();
    return m_localPort;
}

void TcpSocket::setBindAddress(const QString& address)
{
    if (m_state != Closed)
        refuse(QStringLiteral("cannot set the bind address: the socket is not closed (state %1)").arg(m_state));
    const QString text = address.trimmed();
    QHostAddress parsed;
    if (text.isEmpty())
        parsed = QHostAddress(QHostAddress::Any);
    else if (text.compare(u"localhost", Qt::CaseInsensitive) == 0)
        parsed = QHostAddress(QHostAddress::LocalHost);
    else if (!parsed.setAddress(text))
        refuse(QStringLiteral("invalid bind address \"%1\"").arg(address));
    m_bindAddress = parsed;
    m_bindAddressText = text;
}

void TcpSocket::listen()
{
    ReentryGuard::CallScope scope(m_guard);
    if (m_state != Closed)
        refuse(QStringLiteral("cannot listen: the socket is not closed (state %1)").arg(m_state));
    m_received.clear();
    if (m_server && m_server->isListening() && m_server->serverAddress() == m_bindAddress
        && (m_localPort == 0 || m_server->serverPort() == m_localPort)) {
        // The standing server never stopped: clients that came meanwhile are announced now.
        setState(Listening);
        announceHeldRequests();
        return;
    }
    closeServer();
    m_requests.dropHeld();

    QTcpServer* server = nullptr;
    if (m_transport.tls) {
        QString why;
        const std::optional<QSslConfiguration> configuration = tlsConfiguration(TlsRole::Server, &why);
        if (!configuration)
            refuse(QStringLiteral("cannot listen with TLS: %1").arg(why));
        auto* tls = new TlsServer(*configuration, [this](const QHostAddress& peer) { return isAllowedPeer(peer); }, this);
        connect(tls, &TlsServer::peerRefused, this, &TcpSocket::reportRefusedPeer);
        connect(tls, &TlsServer::handshakeFailed, this, &TcpSocket::reportDroppedConnection);
        server = tls;
    } else {
        server = new QTcpServer(this);
    }
    // Room in the system's backlog for a burst of connections (the system caps it at its own
    // limit): a connection that finds the backlog full waits a second or more before trying again.
    server->setListenBacklogSize(SOMAXCONN);
    if (!server->listen(m_bindAddress, quint16(m_localPort))) {
        const QString why = server->errorString();
        delete server;
        refuse(QStringLiteral("cannot listen on port %1: %2").arg(m_localPort).arg(why));
    }
    connect(server, &QTcpServer::newConnection, this, &TcpSocket::onNewConnection);
    connect(server, &QTcpServer::acceptError, this, [this, server](QAbstractSocket::SocketError) { onAcceptError(server); });
    m_server = server;
    qCDebug(lcPlatform) << "socket listening on port" << server->serverPort();
    setState(Listening);
    announceHeldRequests();
}

void TcpSocket::setRemoteHost(const QString& host)
{
    m_remoteHost = host;
}

void TcpSocket::setRemotePort(qint32 port)
{
    m_remotePort = port;
}

void TcpSocket::connectToRemote()
{
    ReentryGuard::CallScope scope(m_guard);
    if (m_state != Closed)
        refuse(QStringLiteral("cannot connect: the socket is not closed (state %1)").arg(m_state));
    const QString host = m_remoteHost.trimmed();
    if (host.isEmpty())
        refuse(QStringLiteral("cannot connect: no remote host is set"));
    if (m_remotePort < 1 || m_remotePort > 65535)
        refuse(QStringLiteral("cannot connect: invalid remote port %1").arg(m_remotePort));
    m_requests.dropHeld();
    m_requests.refuseWaiting(/*expiredOnly=*/false);
    m_received.clear();

    const bool literal = !QHostAddress(host).isNull();
    if (!literal && looksLikeAddress(host)) {
        // Fails like a name that does not resolve.
        failFromEventLoop(QAbstractSocket::HostNotFoundError,
                          QStringLiteral("Host not found: \"%1\" is not a valid address").arg(host));
        return;
    }
    std::optional<QSslConfiguration> tls;
    if (m_transport.tls) {
        QString why;
        tls = tlsConfiguration(TlsRole::Client, &why);
        if (!tls) {
            failFromEventLoop(QAbstractSocket::SslInvalidUserDataError, QStringLiteral("TLS: %1").arg(why));
            return;
        }
    }

    QTcpSocket* connection = tls ? new QSslSocket(this) : new QTcpSocket(this);
    adopt(connection);
    if (tls)
        m_tlsClient = new TlsClient(static_cast<QSslSocket*>(connection));
    setState(literal ? Connecting : ResolvingHost);
    qCDebug(lcPlatform) << "socket connecting to" << host << "port" << m_remotePort << (tls ? "with TLS" : "");
    if (!tls) {
        connection->connectToHost(host, quint16(m_remotePort));
        return;
    }
    m_tlsClient->connectToHost(*tls, host, quint16(m_remotePort), m_transport);
}

void TcpSocket::failFromEventLoop(QAbstractSocket::SocketError code, const QString& reason)
{
    setState(ResolvingHost);
    const quint64 session = m_guard.session();
    QMetaObject::invokeMethod(
        this,
        [this, session, code, reason] {
            if (session == m_guard.session())
                reportFailure(code, reason);
        },
        Qt::QueuedConnection);
}

void TcpSocket::setTransportOptions(const TransportOptions& options)
{
    m_transport = options;
    m_tlsConfigurations.clear();
}

std::optional<QSslConfiguration> TcpSocket::tlsConfiguration(TlsRole role, QString* error)
{
    // Read once: a server that listens again after each client, or a client that reconnects,
    // does not depend on the files staying readable.
    const auto known = m_tlsConfigurations.find(role);
    if (known != m_tlsConfigurations.end())
        return known->second;
    std::optional<QSslConfiguration> made = MakeTlsConfiguration(m_transport, role, error);
    if (made)
        m_tlsConfigurations.emplace(role, *made);
    return made;
}

void TcpSocket::close()
{
    ReentryGuard::CallScope scope(m_guard);
    m_guard.beginSession();
    const bool wasListening = m_state == Listening;
    const bool standing = m_listenWhileConnected && m_server;
    if (!standing)
        closeServer();
    // Closing a listening socket keeps the requests it announced: the caller accepts one next.
    // A standing server keeps them too: one of them may be about to replace the connection.
    if (!wasListening && !standing)
        m_requests.dropHeld();
    releaseConnection();
    m_received.clear();
    m_readingPaused = false;
    m_pausedPeerCheck->stop();
    setState(Closed);
}

void TcpSocket::accept(qintptr requestId)
{
    ReentryGuard::CallScope scope(m_guard);
    if (m_state != Closed)
        refuse(QStringLiteral("cannot accept: the socket is not closed (state %1)").arg(m_state));
    QTcpSocket* connection = m_requests.take(requestId);
    if (!connection)
        refuse(QStringLiteral("cannot accept: unknown connection request %1").arg(requestId));
    // The others wait for the next listen(): the connection taken now may be gone at once.
    m_requests.setAsideHeld();
    qCDebug(lcPlatform) << "socket accepted request" << requestId;
    carry(connection);
}

std::unique_ptr<Socket> TcpSocket::takeRequest(qintptr requestId)
{
    ReentryGuard::CallScope scope(m_guard);
    QTcpSocket* connection = m_requests.take(requestId);
    if (!connection)
        refuse(QStringLiteral("cannot take connection request %1: unknown").arg(requestId));
    auto carrier = std::make_unique<TcpSocket>();
    carrier->m_keepAliveIdle = m_keepAliveIdle;
    carrier->m_transport = m_transport;
    carrier->m_allowedPeers = m_allowedPeers;
    connection->setParent(carrier.get());
    qCDebug(lcPlatform) << "socket handed request" << requestId << "to a socket of its own";
    {
        ReentryGuard::CallScope carrierScope(carrier->m_guard);
        carrier->carry(connection);
    }
    return carrier;
}

void TcpSocket::carry(QTcpSocket* connection)
{
    adopt(connection);
    m_checkForTlsClient = !m_transport.tls;
    connection->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    ApplyKeepAlive(connection, m_keepAliveIdle);
    qCDebug(lcPlatform) << "socket carries the connection from" << connection->peerAddress().toString() << "port"
                        << connection->peerPort();
    setState(Connected);
    // Bytes, or the peer's close, that came before the accept were announced to nobody.
    onReadyRead();
    // A peer that reset the connection before it was accepted has no address any more: it is
    // gone, and nobody is told of a client ":0".
    if (connection->state() != QAbstractSocket::ConnectedState || connection->peerAddress().isNull())
        setState(PeerClosing);
}

void TcpSocket::sendData(const QByteArray& data)
{
    ReentryGuard::CallScope scope(m_guard);
    if (m_state != Connected || !m_connection)
        refuse(QStringLiteral("cannot send: the socket is not connected (state %1)").arg(m_state));
    if (data.isEmpty())
        return;
    const qint64 before = bytesToSend();
    {
        // Bytes the system takes within this call are announced below, and only when it took
        // more than the call added: the common send that goes out whole costs no event.
        QScopedValueRollback<bool> sending(m_sending, true);
        // QTcpSocket keeps whatever the system does not take now and sends it in order.
        if (m_connection->write(data) != data.size())
            refuse(QStringLiteral("cannot send: %1").arg(m_connection->errorString()));
        // Hand the bytes to the system now rather than on the next pass of the event loop.
        m_connection->flush();
    }
    if (m_connection && bytesToSend() < before)
        notify([this] { emit bytesSent(); }); // from the event loop: a member call is running
}

void TcpSocket::onSystemTookBytes()
{
    if (!m_sending)
        notify([this] { emit bytesSent(); });
}

QByteArray TcpSocket::getData()
{
    ReentryGuard::CallScope scope(m_guard);
    drainConnection();
    return std::exchange(m_received, QByteArray());
}

qint64 TcpSocket::bytesToSend() const
{
    // Asked after every send: the kind of the connection was found once, when it was adopted.
    if (!m_connection)
        return 0;
    return m_connection->bytesToWrite() + (m_secureConnection ? m_secureConnection->encryptedBytesToWrite() : 0);
}

void TcpSocket::setReadingPaused(bool paused)
{
    if (m_readingPaused == paused)
        return;
    m_readingPaused = paused;
    qCDebug(lcPlatform) << (paused ? "socket pauses reading" : "socket resumes reading");
    if (paused) {
        m_pausedPeerProbed.start(); // the first probe after kPausedPeerProbeMs: most pauses end sooner
        m_pausedPeerCheck->start();
        return;
    }
    m_pausedPeerCheck->stop();
    // Bytes held back meanwhile are announced from the event loop, as a new arrival.
    const quint64 session = m_guard.session();
    QMetaObject::invokeMethod(
        this,
        [this, session] {
            if (session != m_guard.session() || m_readingPaused)
                return;
            if (!m_received.isEmpty() || (m_connection && m_connection->bytesAvailable() > 0)) {
                drainConnection();
                emit dataArrival(m_received.size());
            }
        },
        Qt::QueuedConnection);
}

void TcpSocket::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    // Always from the event loop, so that a receiver may call any member.
    QMetaObject::invokeMethod(this, [this, state] { emit stateChanged(state); }, Qt::QueuedConnection);
}

bool TcpSocket::admit(QTcpSocket* request)
{
    request->setParent(this);
    if (!isAllowedPeer(request->peerAddress())) {
        const QString peer = request->peerAddress().toString();
        request->abort();
        request->deleteLater();
        reportRefusedPeer(peer);
        return false;
    }
    request->setReadBufferSize(kReadAhead);
    qCDebug(lcPlatform) << "socket connection request from" << request->peerAddress().toString() << "port"
                        << request->peerPort();
    return true;
}

void TcpSocket::takeBacklog()
{
    if (!m_server || !m_server->isListening())
        return;
    // The system completed the handshakes of the connections in the backlog, so their peers
    // believe they are connected; closing the listening socket would reset them all.
    const auto* tls = qobject_cast<TlsServer*>(m_server.data());
    const int listening = int(m_server->socketDescriptor());
    for (int taken = 0; taken < kMaxBacklogTaken; ++taken) {
        const int descriptor = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0)
            break; // none left
        auto* request = new QTcpSocket(this);
        if (!request->setSocketDescriptor(descriptor)) {
            ::close(descriptor);
            delete request;
            continue;
        }
        if (tls) {
            // A TLS listener ends the handshakes in progress as it closes; these had not begun.
            const QString peer = request->peerAddress().toString();
            OrderlyClose::close(request);
            reportDroppedConnection(peer, QStringLiteral("listening ended before the TLS handshake was done"));
            continue;
        }
        if (admit(request))
            m_requests.setAside(request);
    }
}

void TcpSocket::adopt(QTcpSocket* connection)
{
    m_connection = connection;
    m_secureConnection = qobject_cast<QSslSocket*>(connection);
    m_checkForTlsClient = false;
    m_tlsClient = nullptr;
    if (auto* secure = qobject_cast<QSslSocket*>(connection)) {
        connect(secure, &QSslSocket::encrypted, this, &TcpSocket::onEncrypted);
        connect(secure, &QSslSocket::encryptedBytesWritten, this, &TcpSocket::onSystemTookBytes);
    }
    connect(connection, &QAbstractSocket::stateChanged, this, &TcpSocket::onConnectionStateChanged);
    connect(connection, &QIODevice::readyRead, this, &TcpSocket::onReadyRead);
    connect(connection, &QAbstractSocket::errorOccurred, this, &TcpSocket::onConnectionError);
    connect(connection, &QAbstractSocket::disconnected, this, &TcpSocket::onDisconnected);
    connect(connection, &QIODevice::bytesWritten, this, &TcpSocket::onSystemTookBytes);
    connection->setReadBufferSize(kReadAhead);
}

void TcpSocket::releaseConnection()
{
    QTcpSocket* connection = m_connection;
    m_connection = nullptr;
    m_secureConnection = nullptr;
    if (!connection)
        return;
    connection->disconnect(this);
    // Inside one of the connection's own signals (a receiver of dataArrival closed the socket),
    // a nested event pass could delete it under the running signal: it waits for the signal
    // to return.
    m_guard.releaseAfterSignal([connection] { closeGracefully(connection); });
}

void TcpSocket::closeServer()
{
    if (!m_server)
        return;
    takeBacklog();
    // QTcpServer copes with being closed inside its own newConnection signal.
    if (auto* tls = qobject_cast<TlsServer*>(m_server.data()))
        tls->closeAll(); // clients in their handshakes are reported as closed
    m_server->disconnect(this);
    m_server->close();
    m_server->deleteLater();
    m_server = nullptr;
}

void TcpSocket::setKeepAlive(int idleSeconds)
{
    m_keepAliveIdle = qMax(0, idleSeconds);
}

void TcpSocket::setAllowedPeers(const QList<QPair<QHostAddress, int>>& subnets)
{
    m_allowedPeers.set(subnets);
}

void TcpSocket::setListenWhileConnected(bool on)
{
    m_listenWhileConnected = on;
    if (!on && m_state != Listening) {
        closeServer();
        if (m_state != Closed)
            m_requests.dropHeld();
    }
}

void TcpSocket::announceHeldRequests()
{
    // Clients that waited for this listening come first, oldest first.
    for (const qintptr announced : m_requests.bringBack()) {
        notify([this, announced] {
            if (!m_requests.isHeld(announced))
                return; // accepted, set aside or dropped meanwhile
            if (!m_requests.peerIsThere(announced)) {
                // Its peer left while it waited: there is no one to serve.
                qCDebug(lcPlatform) << "socket drops connection request" << announced << ": the peer has left";
                if (QTcpSocket* connection = m_requests.take(announced)) {
                    connection->abort();
                    connection->deleteLater();
                }
                return;
            }
            emit connectionRequest(announced);
        });
    }
}

void TcpSocket::reportFailure(QAbstractSocket::SocketError code, const QString& reason)
{
    qCDebug(lcPlatform) << "socket error" << errorNumber(code) << reason;
    setState(Error);
    const int number = errorNumber(code);
    notify([this, number, reason] { emit error(number, reason); });
}

void TcpSocket::drainConnection()
{
    if (m_readingPaused || !m_connection || m_connection->bytesAvailable() == 0)
        return;
    // What Qt holds is known: one read of that size, not readAll()'s growing reads.
    const qint64 available = m_connection->bytesAvailable();
    if (m_received.isEmpty())
        m_received = m_connection->read(available);
    else
        m_received.append(m_connection->read(available));
}

void TcpSocket::onNewConnection()
{
    // Take every waiting client at once: the server forgets what it still holds when it closes.
    std::vector<qintptr> announced;
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* request = m_server->nextPendingConnection();
        if (admit(request))
            announced.push_back(m_requests.hold(request));
    }
    for (qintptr id : announced) {
        // A receiver that accepted one request ended listening; the others wait for the next
        // listening (accept() set them aside). A standing server announces while a connection
        // is carried, too.
        const bool announcing = m_state == Listening || (m_listenWhileConnected && m_server && m_state != Closed);
        if (!announcing)
            break;
        if (m_requests.isHeld(id)) // not turned away as one too many
            notify([this, id] { emit connectionRequest(id); });
    }
}

void TcpSocket::onAcceptError(QTcpServer* server)
{
    // QTcpServer stops accepting after a failed accept (out of descriptors, most likely) and
    // would never start again: the server would stay deaf. A TLS listener makes room by closing
    // a connection that waits for its handshake, and accepting resumes at once; otherwise it
    // resumes shortly. The connection waits in the backlog meanwhile.
    if (!m_acceptWarning.isValid() || m_acceptWarning.hasExpired(kAcceptWarningMs)) {
        qCWarning(lcPlatform).noquote() << "cannot take a new connection:" << server->errorString()
                                        << "(trying again; said once in" << kAcceptWarningMs / 1000 << "s)";
        m_acceptWarning.start();
    }
    auto* tls = qobject_cast<TlsServer*>(server);
    const bool roomMade = tls && tls->outOfDescriptors();
    QTimer::singleShot(roomMade ? 0 : kAcceptRetryMs, server, [server] {
        if (server->isListening())
            server->resumeAccepting();
    });
}

void TcpSocket::onConnectionStateChanged(QAbstractSocket::SocketState qtState)
{
    ReentryGuard::SignalScope inSignal(m_guard);
    switch (qtState) {
    case QAbstractSocket::ConnectingState:
        if (m_state == ResolvingHost)
            setState(Connecting);
        break;
    case QAbstractSocket::ConnectedState:
        if (isHandshaking()) {
            // Connected once the TLS handshake is done (onEncrypted); a server that never answers
            // it (one that serves plain TCP and waits for a request) does not hold us for ever.
            if (m_state == ResolvingHost)
                setState(Connecting);
            const quint64 session = m_guard.session();
            QTimer::singleShot(TlsServer::kHandshakeTimeoutMs, this, [this, session] {
                if (session == m_guard.session() && isHandshaking())
                    reportFailure(QAbstractSocket::SocketTimeoutError,
                                  QStringLiteral("TLS handshake with %1 failed: %2")
                                      .arg(where(), TlsClient::noHandshakeReason(TlsServer::kHandshakeTimeoutMs)));
            });
            break;
        }
        if (m_state == ResolvingHost || m_state == Connecting) {
            m_connection->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            ApplyKeepAlive(m_connection, m_keepAliveIdle);
            qCDebug(lcPlatform) << "socket connected to" << m_remoteHost << "port" << m_remotePort;
            setState(Connected);
        }
        break;
    default:
        break;
    }
}

void TcpSocket::onReadyRead()
{
    ReentryGuard::SignalScope inSignal(m_guard);
    const qsizetype before = m_received.size();
    drainConnection();
    if (m_received.size() == before)
        return;
    if (std::exchange(m_checkForTlsClient, false)) {
        if (StartsTlsHandshake(m_received)) {
            // A TLS client of a plain listener: it would wait for a handshake that never comes.
            const QString peer = m_connection->peerAddress().toString();
            m_received.clear();
            m_connection->abort(); // the socket goes to PeerClosing
            reportDroppedConnection(peer, QStringLiteral("a TLS client (this server serves plain TCP)"));
            return;
        }
    }
    notify([this] { emit dataArrival(m_received.size()); });
}

void TcpSocket::onConnectionError(QAbstractSocket::SocketError code)
{
    ReentryGuard::SignalScope inSignal(m_guard);
    if (!m_connection || m_state == Error)
        return;
    onReadyRead();
    if (code == QAbstractSocket::RemoteHostClosedError && (m_state == Connected || m_state == PeerClosing)) {
        // The peer is gone (closed or reset); what it sent before stays readable, unless reading
        // was paused: then no one is to read it.
        qCDebug(lcPlatform) << "socket peer closed the connection";
        if (m_readingPaused && m_state == Connected)
            discardUnreadOfGonePeer();
        setState(PeerClosing);
        return;
    }
    if (isHandshaking() && m_tlsClient) {
        reportFailure(code, QStringLiteral("TLS handshake with %1 failed: %2").arg(where(), m_tlsClient->failureReason()));
        return;
    }
    const QString place = m_state == Connected || m_state == PeerClosing
                              ? QStringLiteral("connection with %1 port %2")
                                    .arg(m_connection->peerAddress().toString())
                                    .arg(m_connection->peerPort())
                              : where();
    reportFailure(code, QStringLiteral("%1 (%2)").arg(m_connection->errorString(), place));
}

QString TcpSocket::where() const
{
    return QStringLiteral("%1 port %2").arg(m_remoteHost.trimmed()).arg(m_remotePort);
}

bool TcpSocket::isHandshaking() const
{
    const auto* secure = qobject_cast<const QSslSocket*>(m_connection.data());
    return secure && !secure->isEncrypted() && (m_state == ResolvingHost || m_state == Connecting);
}

void TcpSocket::onEncrypted()
{
    ReentryGuard::SignalScope inSignal(m_guard);
    if (m_state != ResolvingHost && m_state != Connecting)
        return;
    auto* secure = static_cast<QSslSocket*>(m_connection.data());
    secure->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    ApplyKeepAlive(secure, m_keepAliveIdle);
    qCDebug(lcPlatform) << "socket connected with" << secure->sessionProtocol() << "to" << m_remoteHost << "port"
                        << m_remotePort;
    setState(Connected);
}

void TcpSocket::reportRefusedPeer(const QString& peer)
{
    // The owner says it in its own words (which listener, which option): here for tracing only.
    qCDebug(lcPlatform).noquote() << "refused a connection from" << peer << "(not an allowed peer)";
    notify([this, peer] { emit peerRefused(peer); });
}

void TcpSocket::reportDroppedConnection(const QString& peer, const QString& reason)
{
    qCDebug(lcPlatform).noquote() << "closed a connection from" << peer << ":" << reason;
    notify([this, peer, reason] { emit connectionDropped(peer, reason); });
}

void TcpSocket::checkPausedPeer()
{
    if (!m_readingPaused || !m_connection || m_state != Connected) {
        m_pausedPeerCheck->stop();
        return;
    }
    const qintptr descriptor = m_connection->socketDescriptor();
    if (!PeerHasGone(descriptor)) {
        probePausedPeer();
        return;
    }
    m_pausedPeerCheck->stop();
    discardUnreadOfGonePeer();
    setState(PeerClosing);
}

void TcpSocket::discardUnreadOfGonePeer()
{
    // Nobody is to read them: the bytes held here, in Qt's buffer and in the system's.
    const qint64 unread = m_received.size() + m_connection->bytesAvailable()
                          + SystemUnreadBytes(m_connection->socketDescriptor());
    qCInfo(lcPlatform).noquote() << QStringLiteral("the peer %1 left while its bytes waited to be read: %2 bytes it "
                                                   "sent were never read and are discarded")
                                        .arg(peerAddress())
                                        .arg(unread);
    m_received.clear();
}

void TcpSocket::probePausedPeer()
{
    if (m_pausedPeerProbe.isEmpty()
        || (m_pausedPeerProbed.isValid() && !m_pausedPeerProbed.hasExpired(kPausedPeerProbeMs)))
        return;
    // Bytes still on their way test the peer as well as the probe would; and one that does not
    // read gets no more.
    if (bytesToSend() > 0 || SystemUnacknowledgedBytes(m_connection->socketDescriptor()) > 0)
        return;
    m_pausedPeerProbed.start();
    m_connection->write(m_pausedPeerProbe);
    m_connection->flush();
}

void TcpSocket::onDisconnected()
{
    ReentryGuard::SignalScope inSignal(m_guard);
    // Qt reports the reason first as an error; this covers an end that came without one.
    if (m_state == Connected)
        setState(PeerClosing);
    else if (m_state == ResolvingHost || m_state == Connecting)
        reportFailure(QAbstractSocket::UnknownSocketError, QStringLiteral("Connection failed (%1)").arg(where()));
}

} // namespace corvanet
