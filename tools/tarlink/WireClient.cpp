#include "WireClient.h"

#include "platform/TcpSocket.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace corvanet {

std::optional<ServerAddress> ServerAddress::parse(const QString& text, QString* error)
{
    ServerAddress address;
    QString portText;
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
        if (!ok || port < 1 || port > 65535) {
            *error = QStringLiteral("\"%1\" needs a TCP port from 1 to 65535 after the colon").arg(text);
            return std::nullopt;
        }
        address.port = quint16(port);
    }
    return address;
}

WireClient::WireClient(QObject* parent)
    : QObject(parent)
{
    connect(&m_socket, &QIODevice::readyRead, this, &WireClient::onReadyRead);
    connect(&m_socket, &QAbstractSocket::disconnected, this, [this] {
        emit disconnected(m_socket.errorString());
    });
}

bool WireClient::connectTo(const ServerAddress& address, int timeoutMs, QString* error)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&m_socket, &QAbstractSocket::connected, &loop, &QEventLoop::quit);
    connect(&m_socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    m_decoder.reset(); // nothing of an earlier connection carries over
    m_socket.connectToHost(address.host, address.port);
    timer.start(timeoutMs);
    if (m_socket.state() != QAbstractSocket::ConnectedState && m_socket.state() != QAbstractSocket::UnconnectedState)
        loop.exec();
    // The loop's own connections end with it; the socket's signals go on to this object only.
    disconnect(&m_socket, nullptr, &loop, nullptr);
    if (m_socket.state() == QAbstractSocket::ConnectedState) {
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        TcpSocket::ApplyKeepAlive(&m_socket, TcpSocket::kDefaultKeepAliveSeconds);
        return true;
    }
    const QString where = QStringLiteral("%1 port %2").arg(address.host).arg(address.port);
    switch (m_socket.error()) {
    case QAbstractSocket::HostNotFoundError:
        *error = QStringLiteral("cannot connect to %1: host not found").arg(where);
        break;
    case QAbstractSocket::ConnectionRefusedError:
        *error = QStringLiteral("cannot connect to %1: connection refused (is tarlink serve running there?)").arg(where);
        break;
    default:
        *error = m_socket.state() == QAbstractSocket::UnconnectedState
                     ? QStringLiteral("cannot connect to %1: %2").arg(where, m_socket.errorString())
                     : QStringLiteral("cannot connect to %1: no answer within %2 s").arg(where).arg(timeoutMs / 1000);
    }
    m_socket.abort();
    return false;
}

bool WireClient::send(const protocol::Message& request)
{
    if (!isConnected())
        return false;
    const std::optional<std::string> bytes = protocol::EncodeMessage(request);
    if (!bytes)
        return false;
    return m_socket.write(bytes->data(), qint64(bytes->size())) == qint64(bytes->size());
}

std::optional<std::string> WireClient::requestPortList(int timeoutMs, QString* error)
{
    std::optional<std::string> list;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &WireClient::disconnected, &loop, &QEventLoop::quit);
    connect(this, &WireClient::replyReceived, &loop, [&](const protocol::Message& reply) {
        if (!list && reply.size() >= 2 && reply[0] == "4") {
            list = reply[1];
            loop.quit();
        }
    });
    if (!send(protocol::PortListRequest())) {
        *error = QStringLiteral("the connection to the server is closed");
        return std::nullopt;
    }
    timer.start(timeoutMs);
    loop.exec();
    disconnect(this, nullptr, &loop, nullptr);
    if (!list) {
        *error = isConnected() ? QStringLiteral("the server did not list its ports within %1 s").arg(timeoutMs / 1000)
                               : QStringLiteral("the server closed the connection");
    }
    return list;
}

void WireClient::flushAndClose(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (isConnected() && m_socket.bytesToWrite() > 0 && !deadline.hasExpired())
        m_socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())));
    m_socket.disconnectFromHost();
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.waitForDisconnected(int(qMax<qint64>(1, deadline.remainingTime())));
}

void WireClient::onReadyRead()
{
    const QByteArray bytes = m_socket.readAll();
    const auto fieldsNeeded = [](std::string_view code) {
        return protocol::FieldCount(protocol::Direction::Reply, code);
    };
    for (const protocol::Message& reply :
         m_decoder.feed(std::string_view(bytes.constData(), size_t(bytes.size())), fieldsNeeded,
                        protocol::StreamDecoder::Clock::now()))
        emit replyReceived(reply);
}

} // namespace corvanet
