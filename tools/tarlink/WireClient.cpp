/*
 * Connects a client command to a tarlink server and exchanges protocol messages with it.
 * ServerAddress::parse turns HOST[:PORT] text into an address. connectTo resolves names that
 * IsLocalName accepts, opens plain TCP or TLS, and turns each failure into a sentence. send
 * encodes one request, and onReadyRead feeds incoming bytes through a stream decoder that outlives
 * single reads, emitting replyReceived for each complete reply. requestPortList builds a blocking
 * request on these by running a local event loop until a reply, a disconnect or a timeout.
 */
#include "WireClient.h"

#include "ConnectWithin.h"
#include "FlushAndClose.h"
#include "LocalNames.h"
#include "Say.h"

#include "platform/KeepAlive.h"
#include "platform/TlsClient.h"
#include "platform/TlsConfiguration.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSslSocket>
#include <QTimer>

namespace corvanet {

std::optional<ServerAddress> ServerAddress::parse(const QString& text, QString* error)
{
    ServerAddress address;
    QString portText;
    // e.g. "[::1]:4000" gives host ::1 and port 4000, and "[::1]" gives a host with no port.
    if (text.startsWith(u'[')) { // [IPv6]:PORT or [IPv6]
        const qsizetype close = text.indexOf(u']');
        if (close < 0) {
            *error = QStringLiteral("\"%1\" lacks the closing ]").arg(text);
            return std::nullopt;
        }
        address.host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(u':')) {
            *error = QStringLiteral("\"%1\" is not HOST[:PORT]").arg(text);
            return std::nullopt;
        }
        portText = rest.mid(1);
        if (rest.isEmpty())
            portText.clear();
    } else if (text.count(u':') == 1) {
        const qsizetype colon = text.indexOf(u':');
        address.host = text.left(colon);
        portText = text.mid(colon + 1);
        // Marking the empty port with "-" makes the number check below fail, so "printer:" is
        // rejected rather than read as no port.
        if (portText.isEmpty())
            portText = QStringLiteral("-"); // "HOST:" names no port
    } else {
        address.host = text; // a host name, an IPv4 address or a bare IPv6 address
    }
    if (address.host.isEmpty()) {
        *error = QStringLiteral("\"%1\" names no host").arg(text);
        return std::nullopt;
    }
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint port = portText.toUInt(&ok);
        // toUInt rejects non-digits, and 0 or 70000 falls outside the range; both give the same
        // message.
        if (!ok || port < 1 || port > 65535) {
            *error = QStringLiteral("\"%1\" needs a TCP port from 1 to 65535 after the colon").arg(text);
            return std::nullopt;
        }
        address.port = quint16(port);
        address.portGiven = true;
    }
    return address;
}

WireClient::WireClient(const TransportOptions& transport, QObject* parent)
    : QObject(parent)
    , m_transport(transport)
    , m_socket(transport.tls ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>())
{
    connect(m_socket.get(), &QIODevice::readyRead, this, &WireClient::onReadyRead);
    connect(m_socket.get(), &QAbstractSocket::disconnected, this, [this] { emit disconnected(failureReason()); });
    connect(m_socket.get(), &QIODevice::bytesWritten, this, &WireClient::bytesSent);
    if (auto* secure = qobject_cast<QSslSocket*>(m_socket.get())) {
        m_tls = new TlsClient(secure);
        // With TLS, bytesSent also follows the encrypted bytes, the ones that actually leave.
        connect(secure, &QSslSocket::encryptedBytesWritten, this, &WireClient::bytesSent);
    }
}

qint64 WireClient::bytesToWrite() const
{
    return BytesWaitingToSend(*m_socket);
}

bool WireClient::isConnected() const
{
    const auto* secure = qobject_cast<const QSslSocket*>(m_socket.get());
    // With TLS a TCP connection alone is not enough: until the handshake ends, nothing may be
    // sent.
    return m_socket->state() == QAbstractSocket::ConnectedState && (!secure || secure->isEncrypted());
}

QString WireClient::failureReason() const
{
    return m_tls ? m_tls->failureReason() : m_socket->errorString();
}

bool WireClient::connectTo(const ServerAddress& asked, int timeoutMs, QString* error)
{
    m_decoder.reset(); // nothing of an earlier connection carries over
    ServerAddress address = asked;
    TransportOptions transport = m_transport;
    if (IsLocalName(asked.host)) { // asked of the Avahi daemon each time: the address may have changed
        bool advertisesTls = false;
        const std::optional<ServerAddress> found = ResolveLocalName(asked, timeoutMs, error, &advertisesTls);
        if (!found)
            return false;
        address = *found;
        // A plain connection to a TLS listener ends at once, which alone says little.
        if (advertisesTls && !m_tls)
            sayWarning(QStringLiteral("%1 says in its DNS-SD record that it requires TLS: add --tls (with --tls-ca to "
                                      "name its authority) to connect to it")
                           .arg(PrintableText(asked.host)));
        if (transport.peerName.isEmpty())
            transport.peerName = asked.host; // TLS verifies the name the user gave, not the address
    }
    const QString where = address.host == asked.host
                              ? QStringLiteral("%1 port %2").arg(address.host).arg(address.port)
                              : QStringLiteral("%1 (%2) port %3").arg(asked.host, address.host).arg(address.port);
    std::optional<QSslConfiguration> configuration;
    if (m_tls) {
        QString why;
        configuration = MakeTlsConfiguration(m_transport, TlsRole::Client, &why);
        if (!configuration) {
            *error = QStringLiteral("cannot connect to %1 with TLS: %2").arg(where, why);
            return false;
        }
    }
    const bool connected = ConnectWithin(*m_socket, timeoutMs, [&] {
        if (m_tls) {
            m_tls->connectToHost(*configuration, address.host, address.port, transport);
        } else {
            m_socket->connectToHost(address.host, address.port);
        }
    });
    if (connected) {
        // LowDelayOption turns off Nagle's algorithm, so short requests go out at once.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        ApplyKeepAlive(m_socket.get(), kDefaultKeepAliveSeconds);
        return true;
    }
    switch (m_socket->error()) {
    case QAbstractSocket::HostNotFoundError:
        *error = QStringLiteral("cannot connect to %1: host not found").arg(where);
        break;
    case QAbstractSocket::ConnectionRefusedError:
        // A server listens while it serves (a busy one says so in words): a refusal means no server.
        *error = QStringLiteral("cannot connect to %1: connection refused (is tarlink serve running there, on that port?)")
                     .arg(where);
        break;
    default:
        // Any other error is told apart by the state: unconnected means the socket failed,
        // connected means TCP came up but the handshake did not finish, and anything else is a
        // timeout; a timeoutMs of 5000 gives "within 5 s".
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            *error = QStringLiteral("cannot connect to %1: %2").arg(where, failureReason());
        else if (m_socket->state() == QAbstractSocket::ConnectedState)
            *error = QStringLiteral("cannot connect to %1: %2").arg(where, TlsClient::noHandshakeReason(timeoutMs));
        else
            *error = QStringLiteral("cannot connect to %1: no answer within %2 s").arg(where).arg(timeoutMs / 1000);
    }
    // abort drops any half-made connection at once, so a later connectTo starts from an
    // unconnected socket.
    m_socket->abort();
    return false;
}

bool WireClient::send(const protocol::Message& request)
{
    // Returns false without writing when not connected or when the message cannot be encoded; a
    // short write also counts as a failure.
    if (!isConnected())
        return false;
    const std::optional<std::string> bytes = protocol::EncodeMessage(request);
    if (!bytes)
        return false;
    return m_socket->write(bytes->data(), qint64(bytes->size())) == qint64(bytes->size());
}

std::optional<std::string> WireClient::requestPortList(int timeoutMs, QString* error)
{
    std::optional<std::string> list;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &WireClient::disconnected, &loop, &QEventLoop::quit);
    // Only the first reply of the port-list kind that has a second field counts; other replies
    // arriving meanwhile are ignored here.
    connect(this, &WireClient::replyReceived, &loop, [&](const protocol::Message& reply) {
        if (!list && reply.size() >= 2 && protocol::KindOf(protocol::Direction::Reply, reply[0]) == protocol::Kind::PortListReply) {
            list = reply[1];
            loop.quit();
        }
    });
    if (!send(protocol::PortListRequest())) {
        *error = QStringLiteral("the connection to the server is closed");
        return std::nullopt;
    }
    // The timer starts after sending, so the whole timeout is spent waiting for the server's
    // answer.
    timer.start(timeoutMs);
    loop.exec();
    // The lambda refers to locals of this call, so its connection must go before they do.
    disconnect(this, nullptr, &loop, nullptr);
    if (!list) {
        *error = isConnected() ? QStringLiteral("the server did not list its ports within %1 s").arg(timeoutMs / 1000)
                 : m_transport.tls ? failureReason()
                                   : QStringLiteral("the server closed the connection");
    }
    return list;
}

void WireClient::flushAndClose(int timeoutMs)
{
    FlushAndClose(*m_socket, timeoutMs, [this] { return isConnected(); });
}

void WireClient::onReadyRead()
{
    const QByteArray bytes = m_socket->readAll();
    // The reply framing is computed once and shared by every client.
    static const auto replies = protocol::StreamDecoder::FramingOf(protocol::Direction::Reply);
    // The decoder keeps a partial message between calls, so a reply split across reads is emitted
    // once, when it is complete.
    for (const protocol::Message& reply : m_decoder.feed(std::string_view(bytes.constData(), size_t(bytes.size())), replies))
        emit replyReceived(reply);
}

} // namespace corvanet
