/*
 * Connects a plain or TLS socket, sends encoded requests through it and turns the bytes it
 * receives into replies and signals. connectTo resets the decoder, resolves local names afresh
 * each time, builds any TLS configuration before connecting, and waits for the connection through
 * ConnectWithin. Arrivals go through onReadyRead, which feeds the session's StreamDecoder with
 * reply framing and, for each whole reply, emits replyReceived before read() turns it into the
 * specific signals. requestPortList waits in a nested event loop that ends on the listing reply, a
 * disconnect or its timer; replies arriving meanwhile still take the usual path.
 */
#include "remote/ClientSession.h"

#include "remote/ConnectWithin.h"
#include "remote/FlushAndClose.h"
#include "remote/LocalNames.h"

#include "platform/KeepAlive.h"
#include "platform/PrintableText.h"
#include "platform/TlsClient.h"
#include "platform/TlsConfiguration.h"

#include "protocol/Conversions.h"
#include "protocol/DataPieces.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QEventLoop>
#include <QSslSocket>
#include <QTimer>

#include <charconv>

namespace corvanet {

// The socket's type follows transport.tls, and m_tls exists only when that socket is a QSslSocket,
// so every later "if (m_tls)" tells TLS from plain.
ClientSession::ClientSession(const TransportOptions& transport, QObject* parent)
    : QObject(parent)
    , m_transport(transport)
    , m_socket(transport.tls ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>())
{
    connect(m_socket.get(), &QIODevice::readyRead, this, &ClientSession::onReadyRead);
    // The reason is read when the signal fires, so it reflects the error that ended the
    // connection.
    connect(m_socket.get(), &QAbstractSocket::disconnected, this, [this] { emit disconnected(failureReason()); });
    connect(m_socket.get(), &QIODevice::bytesWritten, this, &ClientSession::bytesSent);
    if (auto* secure = qobject_cast<QSslSocket*>(m_socket.get())) {
        m_tls = new TlsClient(secure);
        // With TLS, both the plain and the encrypted write signals feed bytesSent, so a watcher of
        // bytesToWrite hears of progress from either.
        connect(secure, &QSslSocket::encryptedBytesWritten, this, &ClientSession::bytesSent);
    }
}

qint64 ClientSession::bytesToWrite() const
{
    return BytesWaitingToSend(*m_socket);
}

bool ClientSession::isConnected() const
{
    const auto* secure = qobject_cast<const QSslSocket*>(m_socket.get());
    // A TLS socket is counted as connected only after its handshake, so send() refuses requests
    // until encryption is in place.
    return m_socket->state() == QAbstractSocket::ConnectedState && (!secure || secure->isEncrypted());
}

QString ClientSession::failureReason() const
{
    return m_tls ? m_tls->failureReason() : m_socket->errorString();
}

bool ClientSession::connectTo(const ServerAddress& asked, int timeoutMs, QString* error)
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
            emit warning(QStringLiteral("%1 says in its DNS-SD record that it requires TLS: add --tls (with --tls-ca to "
                                        "name its authority) to connect to it")
                             .arg(PrintableText(asked.host)));
        // A peer name already set in the options is kept rather than replaced by the host the user
        // asked for.
        if (transport.peerName.isEmpty())
            transport.peerName = asked.host; // TLS verifies the name the user gave, not the address
    }
    // When resolution gave a different host, both appear in error texts, the asked name first,
    // then the resolved host in parentheses, then the port.
    const QString where = address.host == asked.host
                              ? QStringLiteral("%1 port %2").arg(address.host).arg(address.port)
                              : QStringLiteral("%1 (%2) port %3").arg(asked.host, address.host).arg(address.port);
    std::optional<QSslConfiguration> configuration;
    if (m_tls) {
        QString why;
        configuration = MakeTlsConfiguration(m_transport, TlsRole::Client, &why);
        // The TLS setup is checked before any connection attempt, so unusable TLS files fail
        // without touching the socket.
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
        // Low delay turns off Nagle batching so short requests leave at once; keepalive is what
        // notices a silent peer, since the decoder has no timer.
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
        // Unconnected means the socket failed with its own error; connected means TCP came up but
        // the TLS handshake did not finish; anything else was still connecting at the deadline. A
        // timeout of 5000 ms reads "5 s", and 1500 ms reads "1 s" by integer division.
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            *error = QStringLiteral("cannot connect to %1: %2").arg(where, failureReason());
        else if (m_socket->state() == QAbstractSocket::ConnectedState)
            *error = QStringLiteral("cannot connect to %1: %2").arg(where, TlsClient::noHandshakeReason(timeoutMs));
        else
            *error = QStringLiteral("cannot connect to %1: no answer within %2 s").arg(where).arg(timeoutMs / 1000);
    }
    // Abort ends any attempt still in progress so it cannot complete after false was returned.
    m_socket->abort();
    return false;
}

bool ClientSession::send(const protocol::Message& request)
{
    if (!isConnected())
        return false;
    const std::optional<std::string> bytes = protocol::EncodeMessage(request);
    if (!bytes)
        return false;
    // True only when the whole encoded message was accepted by the socket's buffer.
    return m_socket->write(bytes->data(), qint64(bytes->size())) == qint64(bytes->size());
}

std::optional<std::string> ClientSession::requestPortList(int timeoutMs, QString* error)
{
    std::optional<std::string> list;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &ClientSession::disconnected, &loop, &QEventLoop::quit);
    // Only the first listing reply is kept; any later one, or any other reply, leaves the loop
    // running.
    connect(this, &ClientSession::replyReceived, &loop, [&](const protocol::Message& reply) {
        if (!list && reply.size() >= 2 && protocol::KindOf(protocol::Direction::Reply, reply[0]) == protocol::Kind::PortListReply) {
            list = reply[1];
            loop.quit();
        }
    });
    // A failed send returns before the loop runs, so there is nothing to wait for.
    if (!send(protocol::PortListRequest())) {
        *error = QStringLiteral("the connection to the server is closed");
        return std::nullopt;
    }
    timer.start(timeoutMs);
    loop.exec();
    // The lambda captures locals of this call, so its connection must end before they go out of
    // scope.
    disconnect(this, nullptr, &loop, nullptr);
    if (!list) {
        *error = isConnected() ? QStringLiteral("the server did not list its ports within %1 s").arg(timeoutMs / 1000)
                 : m_transport.tls ? failureReason()
                                   : QStringLiteral("the server closed the connection");
    }
    return list;
}

bool ClientSession::setUpPorts(const std::array<protocol::PortSerialFields, protocol::kPortCount>& rows)
{
    return send(protocol::SerialSetupRequest(rows));
}

bool ClientSession::openPort(int port)
{
    return send(protocol::OpenRequest(port));
}

bool ClientSession::closePort(int port)
{
    return send(protocol::CloseRequest(port));
}

bool ClientSession::transmit(int port, std::string_view data)
{
    // The size limit depends on the transmit code and the port. Pieces go out in order, and on the
    // first refused piece the earlier ones are already queued.
    const size_t most = protocol::MaxDataPerMessage(protocol::InfoOf(protocol::Kind::TransmitRequest).code, port);
    for (const std::string& piece : protocol::SplitDataForSending(data, most)) {
        if (!send(protocol::TransmitRequest(piece, port)))
            return false;
    }
    return true;
}

bool ClientSession::setDtr(int port, bool on)
{
    return send(protocol::DtrRequest(on, port));
}

bool ClientSession::setRts(int port, bool on)
{
    return send(protocol::RtsRequest(on, port));
}

bool ClientSession::setReceiving(int port, bool on)
{
    return send(protocol::RxRequest(on, port));
}

bool ClientSession::setLineReports(int port, bool on)
{
    return send(protocol::SignalRequest(on, port));
}

bool ClientSession::requestPortList()
{
    return send(protocol::PortListRequest());
}

void ClientSession::flushAndClose(int timeoutMs)
{
    // Flushing continues only while the connection, including any TLS handshake, counts as
    // connected.
    FlushAndClose(*m_socket, timeoutMs, [this] { return isConnected(); });
}

void ClientSession::onReadyRead()
{
    const QByteArray bytes = m_socket->readAll();
    // Built once and shared by every session in the process, since the reply framing does not
    // change.
    static const auto replies = protocol::StreamDecoder::FramingOf(protocol::Direction::Reply);
    // A receiver of a signal may delete this session; the guard stops the loop before any member
    // is touched again.
    const QPointer<ClientSession> alive(this);
    for (const protocol::Message& reply : m_decoder.feed(std::string_view(bytes.constData(), size_t(bytes.size())), replies)) {
        emit replyReceived(reply);
        if (!alive)
            return;
        read(reply);
        if (!alive)
            return;
    }
}

void ClientSession::read(const protocol::Message& reply)
{
    // An empty reply, or one whose code is not a known reply, is ignored here after its
    // replyReceived.
    const auto kind = reply.empty() ? std::nullopt : protocol::KindOf(protocol::Direction::Reply, reply[0]);
    if (!kind)
        return;
    // The decoder hands on only messages with their kind's field count.
    const auto portIn = [](const std::string& text) {
        int port = -1;
        // If the text does not start with a number, port keeps -1; "7" gives 7 and "x" gives -1.
        std::from_chars(text.data(), text.data() + text.size(), port);
        return port;
    };
    // A flag that does not read as one counts as off.
    const auto on = [](const std::string& text) { return protocol::TextToFlag(text).value_or(false); };
    switch (*kind) {
    case protocol::Kind::ReceivedDataReply:
        // A received-data reply carries its data in field 1 and its port in field 2.
        emit dataReceived(portIn(reply[2]), QByteArray::fromStdString(reply[1]));
        break;
    case protocol::Kind::SignalReply:
        // Fields 1 to 4 are CD, CTS, DSR and RI in that order, and field 5 is the port.
        emit linesReported(portIn(reply[5]), RemoteLines {on(reply[1]), on(reply[2]), on(reply[3]), on(reply[4])});
        break;
    case protocol::Kind::PortListReply: {
        QList<int> coms;
        for (const QString& number : QString::fromStdString(reply[1]).split(u' ', Qt::SkipEmptyParts))
            coms.append(number.toInt());
        emit portsListed(coms);
        break;
    }
    case protocol::Kind::SerialSetupReply:
        // Only a flag that reads as false emits refused; true or unreadable text emits nothing.
        if (protocol::TextToFlag(reply[1]) == false)
            emit refused();
        break;
    case protocol::Kind::NoticeReply:
        emit noticeReceived(QString::fromStdString(reply[1]));
        break;
    default:
        break;
    }
}

} // namespace corvanet
