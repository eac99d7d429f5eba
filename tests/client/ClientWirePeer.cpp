/*
 * Accepts one client connection on a local server, decodes what arrives as requests into
 * m_messages, and writes encoded replies back on the same socket. readyRead drives readAvailable,
 * and the wait and take methods read the results from m_messages. sendBytes, and with it the reply
 * methods, throws until a connection exists.
 */
#include "ClientWirePeer.h"

#include "protocol/Codec.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QHostAddress>

#include <stdexcept>

namespace clienttest {

using corvanet::protocol::Direction;
using corvanet::protocol::Message;

QByteArray Encode(const Message& message)
{
    const auto bytes = corvanet::protocol::EncodeMessage(message);
    // An empty result becomes std::length_error rather than an empty write.
    if (!bytes)
        throw std::length_error("message too long to encode");
    return QByteArray::fromStdString(*bytes);
}

ClientWirePeer::ClientWirePeer()
{
    // Port 0 lets the system choose a free port, which port() then reports.
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        // m_connection is never reset here, so once a client is kept every later connection is
        // refused, even after the first one closes.
        while (QTcpSocket* next = m_server.nextPendingConnection()) {
            if (m_connection) {
                next->abort(); // one connection at a time, like a server control
                next->deleteLater();
                continue;
            }
            m_connection = next;
            m_connection->setSocketOption(QAbstractSocket::LowDelayOption, 1); // small writes go at once
            // With m_server as the context object, the handler is disconnected when m_server is
            // destroyed.
            QObject::connect(m_connection, &QTcpSocket::readyRead, &m_server, [this] { readAvailable(); });
        }
    });
}

ClientWirePeer::~ClientWirePeer()
{
    if (m_connection)
        m_connection->abort();
}

bool ClientWirePeer::waitForConnection(int timeoutMs)
{
    return testsupport::waitUntil([this] { return isConnected(); }, timeoutMs);
}

bool ClientWirePeer::isConnected() const
{
    return m_connection && m_connection->state() == QAbstractSocket::ConnectedState;
}

void ClientWirePeer::readAvailable()
{
    const QByteArray bytes = m_connection->readAll();
    // Counts raw bytes before decoding, including parts of requests not yet complete.
    m_bytesReceived += bytes.size();
    // A client sends requests: frame them by the request field counts.
    auto more = m_decoder.feed(std::string_view(bytes.constData(), size_t(bytes.size())), [](std::string_view code) {
        return corvanet::protocol::FieldCount(Direction::Request, code);
    });
    for (auto& message : more)
        m_messages.push_back(std::move(message));
}

bool ClientWirePeer::waitForMessages(size_t count, int timeoutMs)
{
    return testsupport::waitUntil([&] { return m_messages.size() >= count; }, timeoutMs);
}

Message ClientWirePeer::takeFirst(int timeoutMs)
{
    if (!waitForMessages(1, timeoutMs))
        return {};
    // A copy of the oldest request is returned, and every other request is dropped with it.
    Message first = m_messages.front();
    m_messages.clear();
    return first;
}

void ClientWirePeer::sendReplies(const std::vector<Message>& replies)
{
    // The replies are joined so that they leave in a single write.
    QByteArray bytes;
    for (const Message& reply : replies)
        bytes += Encode(reply);
    sendBytes(bytes);
}

void ClientWirePeer::sendBytes(const QByteArray& bytes)
{
    if (!m_connection)
        throw std::logic_error("no client connected");
    m_connection->write(bytes);
    m_connection->flush();
}

void ClientWirePeer::sendBytesSlowly(const QByteArray& bytes)
{
    for (char byte : bytes) {
        sendBytes(QByteArray(1, byte));
        // Waits up to 100 ms for each byte to leave, then runs events so the control in this
        // process can read that byte on its own.
        m_connection->waitForBytesWritten(100);
        QCoreApplication::processEvents();
    }
}

void ClientWirePeer::disconnectClient()
{
    // Unlike abort in the destructor, this closes only after pending writes have gone out.
    if (m_connection)
        m_connection->disconnectFromHost();
}

} // namespace clienttest
