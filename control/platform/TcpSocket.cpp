#include "platform/TcpSocket.h"

#include "platform/Logging.h"
#include "corvanet/PlatformError.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

namespace corvanet {

namespace {

// How long a closed connection may take to hand its unsent bytes to the system before it is cut.
constexpr int kGracefulCloseMs = 10000;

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

TcpSocket::TcpSocket(QObject* parent) : Socket(parent) {}

TcpSocket::~TcpSocket()
{
    // Children are deleted by QObject; cut their signals first so none reaches a half-destroyed
    // object.
    if (m_server)
        m_server->disconnect(this);
    if (m_connection)
        m_connection->disconnect(this);
    for (auto& [id, request] : m_held) {
        if (request)
            request->abort();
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
    dropHeldRequests();
    m_received.clear();

    auto* server = new QTcpServer(this);
    if (!server->listen(m_bindAddress, quint16(m_localPort))) {
        const QString why = server->errorString();
        delete server;
        refuse(QStringLiteral("cannot listen on port %1: %2").arg(m_localPort).arg(why));
    }
    connect(server, &QTcpServer::newConnection, this, &TcpSocket::onNewConnection);
    m_server = server;
    qCDebug(lcPlatform) << "socket listening on port" << server->serverPort();
    setState(Listening);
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
    m_received.clear();

    const bool literal = !QHostAddress(host).isNull();
    if (!literal && looksLikeAddress(host)) {
        // Fails like a name that does not resolve, from the event loop.
        setState(ResolvingHost);
        const quint64 session = m_session;
        QMetaObject::invokeMethod(
            this,
            [this, session, host] {
                if (session == m_session)
                    reportFailure(QAbstractSocket::HostNotFoundError,
                                   QStringLiteral("Host not found: \"%1\" is not a valid address").arg(host));
            },
            Qt::QueuedConnection);
        return;
    }

    auto* connection = new QTcpSocket(this);
    adopt(connection);
    setState(literal ? Connecting : ResolvingHost);
    qCDebug(lcPlatform) << "socket connecting to" << host << "port" << m_remotePort;
    connection->connectToHost(host, quint16(m_remotePort));
}

void TcpSocket::close()
{
    CallScope scope(this);
    ++m_session;
    const bool wasListening = m_state == Listening;
    if (m_server) {
        // QTcpServer copes with being closed inside its own newConnection signal.
        m_server->disconnect(this);
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    // Closing a listening socket keeps the requests it announced: the caller accepts one next.
    if (!wasListening)
        dropHeldRequests();
    releaseConnection();
    m_received.clear();
    setState(Closed);
}

void TcpSocket::accept(qintptr requestId)
{
    CallScope scope(this);
    if (m_state != Closed)
        refuse(QStringLiteral("cannot accept: the socket is not closed (state %1)").arg(m_state));
    const auto found = m_held.find(requestId);
    if (found == m_held.end() || !found->second)
        refuse(QStringLiteral("cannot accept: unknown connection request %1").arg(requestId));
    QTcpSocket* connection = found->second;
    m_held.erase(found);
    dropHeldRequests();

    adopt(connection);
    connection->setSocketOption(QAbstractSocket::LowDelayOption, 1);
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
    for (auto& [id, request] : m_held) {
        if (request) {
            qCDebug(lcPlatform) << "socket drops connection request" << id;
            request->abort();
            request->deleteLater();
        }
    }
    m_held.clear();
}

void TcpSocket::adopt(QTcpSocket* connection)
{
    m_connection = connection;
    connect(connection, &QAbstractSocket::stateChanged, this, &TcpSocket::onConnectionStateChanged);
    connect(connection, &QIODevice::readyRead, this, &TcpSocket::onReadyRead);
    connect(connection, &QAbstractSocket::errorOccurred, this, &TcpSocket::onConnectionError);
    connect(connection, &QAbstractSocket::disconnected, this, &TcpSocket::onDisconnected);
}

void TcpSocket::releaseConnection()
{
    QTcpSocket* connection = m_connection;
    m_connection = nullptr;
    if (!connection)
        return;
    connection->disconnect(this);
    // We may be inside one of the connection's own signals: let it finish first. The connection
    // then hands over its unsent bytes and goes, or is cut if that takes too long.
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

void TcpSocket::reportFailure(QAbstractSocket::SocketError code, const QString& reason)
{
    qCDebug(lcPlatform) << "socket error" << errorNumber(code) << reason;
    setState(Error);
    const int number = errorNumber(code);
    notify([this, number, reason] { emit error(number, reason); });
}

void TcpSocket::drainConnection()
{
    if (m_connection && m_connection->bytesAvailable() > 0)
        m_received.append(m_connection->readAll());
}

void TcpSocket::onNewConnection()
{
    // Take every waiting client at once: the server forgets what it still holds when it closes.
    std::vector<qintptr> announced;
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* request = m_server->nextPendingConnection();
        request->setParent(this);
        const qintptr id = m_nextRequestId++;
        m_held[id] = request;
        announced.push_back(id);
        qCDebug(lcPlatform) << "socket connection request" << id << "from"
                            << request->peerAddress().toString() << "port" << request->peerPort();
    }
    for (qintptr id : announced) {
        // A receiver that accepted one request ended listening; the others are dropped with it.
        if (m_state != Listening || m_held.count(id) == 0)
            break;
        notify([this, id] { emit connectionRequest(id); });
    }
}

void TcpSocket::onConnectionStateChanged(QAbstractSocket::SocketState qtState)
{
    switch (qtState) {
    case QAbstractSocket::ConnectingState:
        if (m_state == ResolvingHost)
            setState(Connecting);
        break;
    case QAbstractSocket::ConnectedState:
        if (m_state == ResolvingHost || m_state == Connecting) {
            m_connection->setSocketOption(QAbstractSocket::LowDelayOption, 1);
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
    const qsizetype before = m_received.size();
    drainConnection();
    if (m_received.size() == before)
        return;
    notify([this] { emit dataArrival(m_received.size()); });
}

void TcpSocket::onConnectionError(QAbstractSocket::SocketError code)
{
    if (!m_connection || m_state == Error)
        return;
    onReadyRead();
    if (code == QAbstractSocket::RemoteHostClosedError && (m_state == Connected || m_state == PeerClosing)) {
        // The peer is gone (closed or reset); what it sent before stays readable.
        qCDebug(lcPlatform) << "socket peer closed the connection";
        setState(PeerClosing);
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

void TcpSocket::onDisconnected()
{
    // Qt reports the reason first as an error; this covers an end that came without one.
    if (m_state == Connected)
        setState(PeerClosing);
    else if (m_state == ResolvingHost || m_state == Connecting)
        reportFailure(QAbstractSocket::UnknownSocketError, QStringLiteral("Connection failed (%1 port %2)")
                                                                .arg(m_remoteHost.trimmed())
                                                                .arg(m_remotePort));
}

} // namespace corvanet
