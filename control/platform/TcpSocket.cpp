#include "platform/TcpSocket.h"

#include "platform/Logging.h"
#include "platform/OrderlyClose.h"
#include "platform/PeerGone.h"
#include "platform/TlsConfiguration.h"
#include "platform/TlsServer.h"
#include "corvanet/PlatformError.h"

#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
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

class TcpSocket::CallScope {
public:
    explicit CallScope(TcpSocket* socket) : m_socket(socket) { ++m_socket->m_callDepth; }
    ~CallScope() { --m_socket->m_callDepth; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    TcpSocket* m_socket;
};

class TcpSocket::SignalScope {
public:
    explicit SignalScope(TcpSocket* socket) : m_socket(socket) { ++m_socket->m_signalDepth; }
    ~SignalScope()
    {
        if (--m_socket->m_signalDepth > 0)
            return;
        // The connection's signal has returned: what was released inside it may go now.
        for (QTcpSocket* connection : std::exchange(m_socket->m_retiring, {}))
            m_socket->retire(connection);
    }
    SignalScope(const SignalScope&) = delete;
    SignalScope& operator=(const SignalScope&) = delete;

private:
    TcpSocket* m_socket;
};

TcpSocket::TcpSocket(QObject* parent)
    : Socket(parent)
    , m_waitingTimer(new QTimer(this))
    , m_pausedPeerCheck(new QTimer(this))
{
    m_pausedPeerCheck->setInterval(kPausedPeerCheckMs);
    connect(m_pausedPeerCheck, &QTimer::timeout, this, &TcpSocket::checkPausedPeer);
    m_waitingTimer->setSingleShot(true);
    connect(m_waitingTimer, &QTimer::timeout, this, [this] { refuseWaiting(/*expiredOnly=*/true); });
}

TcpSocket::~TcpSocket()
{
    // Children are deleted by QObject; cut their signals first so none reaches a half-destroyed
    // object.
    if (m_server)
        m_server->disconnect(this);
    if (m_connection)
        m_connection->disconnect(this);
    for (auto* requests : {&m_held, &m_waiting}) {
        for (auto& [id, request] : *requests) {
            if (request.connection)
                request.connection->abort();
        }
    }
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
    CallScope scope(this);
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
    dropHeldRequests();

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
    CallScope scope(this);
    if (m_state != Closed)
        refuse(QStringLiteral("cannot connect: the socket is not closed (state %1)").arg(m_state));
    const QString host = m_remoteHost.trimmed();
    if (host.isEmpty())
        refuse(QStringLiteral("cannot connect: no remote host is set"));
    if (m_remotePort < 1 || m_remotePort > 65535)
        refuse(QStringLiteral("cannot connect: invalid remote port %1").arg(m_remotePort));
    dropHeldRequests();
    refuseWaiting(/*expiredOnly=*/false);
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
    setState(literal ? Connecting : ResolvingHost);
    qCDebug(lcPlatform) << "socket connecting to" << host << "port" << m_remotePort << (tls ? "with TLS" : "");
    if (!tls) {
        connection->connectToHost(host, quint16(m_remotePort));
        return;
    }
    if (!m_transport.verifyPeer)
        qCWarning(lcPlatform).noquote() << "TLS to" << host << "without verifying the server's certificate: anyone on"
                                        << "the way can read and change the traffic";
    auto* secure = static_cast<QSslSocket*>(connection);
    secure->setSslConfiguration(*tls);
    secure->connectToHostEncrypted(host, quint16(m_remotePort),
                                   m_transport.peerName.isEmpty() ? host : m_transport.peerName);
}

void TcpSocket::failFromEventLoop(QAbstractSocket::SocketError code, const QString& reason)
{
    setState(ResolvingHost);
    const quint64 session = m_session;
    QMetaObject::invokeMethod(
        this,
        [this, session, code, reason] {
            if (session == m_session)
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
    CallScope scope(this);
    ++m_session;
    const bool wasListening = m_state == Listening;
    const bool standing = m_listenWhileConnected && m_server;
    if (!standing)
        closeServer();
    // Closing a listening socket keeps the requests it announced: the caller accepts one next.
    // A standing server keeps them too: one of them may be about to replace the connection.
    if (!wasListening && !standing)
        dropHeldRequests();
    releaseConnection();
    m_received.clear();
    m_readingPaused = false;
    m_pausedPeerCheck->stop();
    setState(Closed);
}

void TcpSocket::accept(qintptr requestId)
{
    CallScope scope(this);
    if (m_state != Closed)
        refuse(QStringLiteral("cannot accept: the socket is not closed (state %1)").arg(m_state));
    const auto found = m_held.find(requestId);
    if (found == m_held.end() || !found->second.connection)
        refuse(QStringLiteral("cannot accept: unknown connection request %1").arg(requestId));
    QTcpSocket* connection = found->second.connection;
    m_held.erase(found);
    // The others wait for the next listen(): the connection taken now may be gone at once.
    for (auto& [id, request] : std::exchange(m_held, {}))
        setAside(id, request);

    adopt(connection);
    m_checkForTlsClient = !m_transport.tls;
    connection->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    applyKeepAlive(connection);
    qCDebug(lcPlatform) << "socket accepted request" << requestId << "from"
                        << connection->peerAddress().toString() << "port" << connection->peerPort();
    setState(Connected);
    // Bytes, or the peer's close, that came before the accept were announced to nobody.
    onReadyRead();
    if (connection->state() != QAbstractSocket::ConnectedState)
        setState(PeerClosing);
}

void TcpSocket::sendData(const QByteArray& data)
{
    CallScope scope(this);
    if (m_state != Connected || !m_connection)
        refuse(QStringLiteral("cannot send: the socket is not connected (state %1)").arg(m_state));
    if (data.isEmpty())
        return;
    // QTcpSocket keeps whatever the system does not take now and sends it in order.
    if (m_connection->write(data) != data.size())
        refuse(QStringLiteral("cannot send: %1").arg(m_connection->errorString()));
    // Hand the bytes to the system now rather than on the next pass of the event loop.
    m_connection->flush();
}

QByteArray TcpSocket::getData()
{
    CallScope scope(this);
    drainConnection();
    return std::exchange(m_received, QByteArray());
}

qint64 TcpSocket::bytesToSend() const
{
    if (!m_connection)
        return 0;
    // TLS holds what it has encrypted apart from what it has not encrypted yet.
    const auto* secure = qobject_cast<const QSslSocket*>(m_connection.data());
    return m_connection->bytesToWrite() + (secure ? secure->encryptedBytesToWrite() : 0);
}

void TcpSocket::setReadingPaused(bool paused)
{
    if (m_readingPaused == paused)
        return;
    m_readingPaused = paused;
    qCDebug(lcPlatform) << (paused ? "socket pauses reading" : "socket resumes reading");
    if (paused) {
        m_pausedPeerCheck->start();
        return;
    }
    m_pausedPeerCheck->stop();
    // Bytes held back meanwhile are announced from the event loop, as a new arrival.
    const quint64 session = m_session;
    QMetaObject::invokeMethod(
        this,
        [this, session] {
            if (session != m_session || m_readingPaused)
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

void TcpSocket::notify(std::function<void()> emitSignal)
{
    if (m_callDepth == 0) {
        emitSignal();
        return;
    }
    const quint64 session = m_session;
    QMetaObject::invokeMethod(
        this,
        [this, session, emitSignal = std::move(emitSignal)] {
            if (session == m_session)
                emitSignal();
        },
        Qt::QueuedConnection);
}

void TcpSocket::dropHeldRequests()
{
    for (auto& [id, request] : std::exchange(m_held, {})) {
        if (request.connection) {
            qCDebug(lcPlatform) << "socket drops connection request" << id;
            OrderlyClose::close(request.connection);
        }
    }
}

qintptr TcpSocket::takeRequest(QTcpSocket* request)
{
    request->setParent(this);
    if (!isAllowedPeer(request->peerAddress())) {
        const QString peer = request->peerAddress().toString();
        request->abort();
        request->deleteLater();
        reportRefusedPeer(peer);
        return 0;
    }
    request->setReadBufferSize(kReadAhead);
    const qintptr id = m_nextRequestId++;
    qCDebug(lcPlatform) << "socket connection request" << id << "from" << request->peerAddress().toString() << "port"
                        << request->peerPort();
    return id;
}

void TcpSocket::setAside(qintptr id, Request request)
{
    if (!request.connection)
        return;
    if (request.waitsUntil.isForever())
        request.waitsUntil = QDeadlineTimer(kWaitingRequestMs);
    qCDebug(lcPlatform) << "socket connection request" << id << "waits for the next listening";
    m_waiting.emplace(id, request);
    while (int(m_waiting.size()) > kMaxWaitingRequests) {
        const auto oldest = m_waiting.begin();
        qCDebug(lcPlatform) << "socket refuses connection request" << oldest->first << ": too many wait";
        OrderlyClose::close(oldest->second.connection);
        m_waiting.erase(oldest);
    }
    refuseWaiting(/*expiredOnly=*/true); // arms the timer for the next one due
}

void TcpSocket::refuseWaiting(bool expiredOnly)
{
    std::optional<qint64> nextDueMs;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        const Request& request = it->second;
        if (!request.connection || !expiredOnly || request.waitsUntil.hasExpired()) {
            if (request.connection) {
                qCDebug(lcPlatform) << "socket refuses connection request" << it->first
                                    << ": no listening took it up in time";
                OrderlyClose::close(request.connection);
            }
            it = m_waiting.erase(it);
            continue;
        }
        nextDueMs = qMin(nextDueMs.value_or(request.waitsUntil.remainingTime()), request.waitsUntil.remainingTime());
        ++it;
    }
    if (nextDueMs)
        m_waitingTimer->start(int(qMax<qint64>(1, *nextDueMs)));
    else
        m_waitingTimer->stop();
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
        if (const qintptr id = takeRequest(request))
            setAside(id, Request {request});
    }
}

void TcpSocket::adopt(QTcpSocket* connection)
{
    m_connection = connection;
    m_checkForTlsClient = false;
    m_tlsErrors.clear();
    if (auto* secure = qobject_cast<QSslSocket*>(connection)) {
        connect(secure, &QSslSocket::encrypted, this, &TcpSocket::onEncrypted);
        connect(secure, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) { m_tlsErrors = errors; });
        connect(secure, &QSslSocket::encryptedBytesWritten, this, [this] { notify([this] { emit bytesSent(); }); });
    }
    connect(connection, &QAbstractSocket::stateChanged, this, &TcpSocket::onConnectionStateChanged);
    connect(connection, &QIODevice::readyRead, this, &TcpSocket::onReadyRead);
    connect(connection, &QAbstractSocket::errorOccurred, this, &TcpSocket::onConnectionError);
    connect(connection, &QAbstractSocket::disconnected, this, &TcpSocket::onDisconnected);
    connect(connection, &QIODevice::bytesWritten, this, [this] { notify([this] { emit bytesSent(); }); });
    connection->setReadBufferSize(kReadAhead);
}

void TcpSocket::releaseConnection()
{
    QTcpSocket* connection = m_connection;
    m_connection = nullptr;
    if (!connection)
        return;
    connection->disconnect(this);
    // Inside one of the connection's own signals (a receiver of dataArrival closed the socket),
    // a nested event pass could delete it under the running signal: it waits for the signal
    // to return.
    if (m_signalDepth > 0)
        m_retiring.push_back(connection);
    else
        retire(connection);
}

void TcpSocket::retire(QTcpSocket* connection)
{
    // The connection hands over its unsent bytes and goes, or is cut if that takes too long.
    QMetaObject::invokeMethod(
        connection,
        [connection] {
            connect(connection, &QAbstractSocket::disconnected, connection, &QObject::deleteLater);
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

void TcpSocket::applyKeepAlive(QTcpSocket* connection) const
{
    ApplyKeepAlive(connection, m_keepAliveIdle);
}

void TcpSocket::ApplyKeepAlive(QTcpSocket* connection, int idleSeconds)
{
    const int fd = int(connection->socketDescriptor());
    if (fd < 0)
        return;
    const int on = idleSeconds > 0 ? 1 : 0;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    if (!on)
        return;
    const int idle = idleSeconds;
    const int interval = qBound(1, idleSeconds, 10);
    const int probes = 3;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

void TcpSocket::setAllowedPeers(const QList<QPair<QHostAddress, int>>& subnets)
{
    m_allowedPeers.clear();
    for (const auto& [address, prefix] : subnets) {
        // A rule written as an IPv4-mapped IPv6 subnet (::ffff:a.b.c.d/n, n at least 96) is an
        // IPv4 rule. Any other IPv6 rule stays one, even where its bits cover the mapped range
        // (::/96, ::/0): it names IPv6 addresses, and an IPv4 peer is never matched against it.
        const std::optional<quint32> v4 = mappedIpv4(address);
        if (v4 && prefix >= 96)
            m_allowedPeers.append({QHostAddress(*v4), prefix - 96});
        else
            m_allowedPeers.append({address, prefix});
    }
}

bool TcpSocket::isAllowedPeer(const QHostAddress& peer) const
{
    if (m_allowedPeers.isEmpty())
        return true;
    // An IPv4 client of a dual-stack listener shows as ::ffff:a.b.c.d; IPv4 rules decide for it.
    QHostAddress address = peer;
    if (const std::optional<quint32> v4 = mappedIpv4(peer))
        address = QHostAddress(*v4);
    address.setScopeId(QString());
    for (const auto& subnet : m_allowedPeers) {
        // Only a rule of the peer's own family: an IPv4 peer never matches an IPv6 rule.
        if (subnet.first.protocol() == address.protocol() && address.isInSubnet(subnet))
            return true;
    }
    return false;
}

void TcpSocket::setListenWhileConnected(bool on)
{
    m_listenWhileConnected = on;
    if (!on && m_state != Listening) {
        closeServer();
        if (m_state != Closed)
            dropHeldRequests();
    }
}

void TcpSocket::announceHeldRequests()
{
    // Clients that waited for this listening come first, oldest first (ids grow with arrival).
    m_held.merge(m_waiting);
    m_waiting.clear();
    m_waitingTimer->stop();
    for (const auto& [id, request] : m_held) {
        const qintptr announced = id;
        notify([this, announced] {
            const auto found = m_held.find(announced);
            if (found == m_held.end())
                return; // accepted, set aside or dropped meanwhile
            QTcpSocket* connection = found->second.connection;
            if (!connection || connection->state() != QAbstractSocket::ConnectedState) {
                // Its peer left while it waited: there is no one to serve.
                qCDebug(lcPlatform) << "socket drops connection request" << announced << ": the peer has left";
                m_held.erase(found);
                if (connection) {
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
    if (m_received.isEmpty())
        m_received = m_connection->readAll(); // takes Qt's buffer without a copy
    else
        m_received.append(m_connection->readAll());
}

void TcpSocket::onNewConnection()
{
    // Take every waiting client at once: the server forgets what it still holds when it closes.
    std::vector<qintptr> announced;
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* request = m_server->nextPendingConnection();
        if (const qintptr id = takeRequest(request)) {
            m_held[id] = Request {request};
            announced.push_back(id);
        }
    }
    // Requests no one accepts are bounded too: the oldest go first.
    while (int(m_held.size()) > kMaxWaitingRequests) {
        qCDebug(lcPlatform) << "socket drops connection request" << m_held.begin()->first << ": too many are held";
        OrderlyClose::close(m_held.begin()->second.connection);
        m_held.erase(m_held.begin());
    }
    for (qintptr id : announced) {
        // A receiver that accepted one request ended listening; the others wait for the next
        // listening (accept() set them aside). A standing server announces while a connection
        // is carried, too.
        const bool announcing = m_state == Listening || (m_listenWhileConnected && m_server && m_state != Closed);
        if (!announcing || m_held.count(id) == 0)
            break;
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
    SignalScope inSignal(this);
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
            const quint64 session = m_session;
            QTimer::singleShot(TlsServer::kHandshakeTimeoutMs, this, [this, session] {
                if (session == m_session && isHandshaking())
                    reportFailure(QAbstractSocket::SocketTimeoutError,
                                  QStringLiteral("TLS handshake with %1 port %2 failed: no answer within %3 s (does "
                                                 "the server serve TLS?)")
                                      .arg(m_remoteHost.trimmed())
                                      .arg(m_remotePort)
                                      .arg(TlsServer::kHandshakeTimeoutMs / 1000));
            });
            break;
        }
        if (m_state == ResolvingHost || m_state == Connecting) {
            m_connection->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            applyKeepAlive(m_connection);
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
    SignalScope inSignal(this);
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
    SignalScope inSignal(this);
    if (!m_connection || m_state == Error)
        return;
    onReadyRead();
    if (code == QAbstractSocket::RemoteHostClosedError && (m_state == Connected || m_state == PeerClosing)) {
        // The peer is gone (closed or reset); what it sent before stays readable.
        qCDebug(lcPlatform) << "socket peer closed the connection";
        setState(PeerClosing);
        return;
    }
    if (isHandshaking()) {
        const QString where = QStringLiteral("%1 port %2").arg(m_remoteHost.trimmed()).arg(m_remotePort);
        QString why;
        if (!m_tlsErrors.isEmpty())
            why = QStringLiteral("the server's certificate was refused: %1").arg(DescribeSslErrors(m_tlsErrors));
        else if (code == QAbstractSocket::RemoteHostClosedError)
            why = QStringLiteral("the server closed the connection (does it serve TLS?)");
        else
            why = m_connection->errorString();
        reportFailure(code, QStringLiteral("TLS handshake with %1 failed: %2").arg(where, why));
        return;
    }
    QString where;
    if (m_state == Connected || m_state == PeerClosing)
        where = QStringLiteral("connection with %1 port %2")
                    .arg(m_connection->peerAddress().toString())
                    .arg(m_connection->peerPort());
    else
        where = QStringLiteral("%1 port %2").arg(m_remoteHost.trimmed()).arg(m_remotePort);
    reportFailure(code, QStringLiteral("%1 (%2)").arg(m_connection->errorString(), where));
}

bool TcpSocket::isHandshaking() const
{
    const auto* secure = qobject_cast<const QSslSocket*>(m_connection.data());
    return secure && !secure->isEncrypted() && (m_state == ResolvingHost || m_state == Connecting);
}

void TcpSocket::onEncrypted()
{
    SignalScope inSignal(this);
    if (m_state != ResolvingHost && m_state != Connecting)
        return;
    auto* secure = static_cast<QSslSocket*>(m_connection.data());
    secure->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    applyKeepAlive(secure);
    qCDebug(lcPlatform) << "socket connected with" << secure->sessionProtocol() << "to" << m_remoteHost << "port"
                        << m_remotePort;
    setState(Connected);
}

void TcpSocket::reportRefusedPeer(const QString& peer)
{
    qCInfo(lcPlatform).noquote() << "refused a connection from" << peer << "(not an allowed peer)";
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
    if (!PeerHasGone(m_connection->socketDescriptor()))
        return;
    qCDebug(lcPlatform) << "socket peer left while reading was paused";
    m_pausedPeerCheck->stop();
    setState(PeerClosing);
}

void TcpSocket::onDisconnected()
{
    SignalScope inSignal(this);
    // Qt reports the reason first as an error; this covers an end that came without one.
    if (m_state == Connected)
        setState(PeerClosing);
    else if (m_state == ResolvingHost || m_state == Connecting)
        reportFailure(QAbstractSocket::UnknownSocketError, QStringLiteral("Connection failed (%1 port %2)")
                                                                .arg(m_remoteHost.trimmed())
                                                                .arg(m_remotePort));
}

} // namespace corvanet
