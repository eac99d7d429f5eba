#pragma once

// A raw peer of a Tarlink over loopback TCP: a plain QTcpSocket that writes requests with the
// wire codec and decodes whatever comes back into whole messages. It stands in for the other
// side of a server (or a client) without being a control itself, so it can share a process
// with one.
//
// Header only: it needs the control's protocol headers, which only the programs that use it
// have on their include path.

#include "support/Wait.h"

#include "protocol/Catalogue.h"
#include "protocol/Codec.h"
#include "protocol/DataPieces.h"
#include "protocol/StreamDecoder.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>

#include <array>
#include <initializer_list>
#include <memory>
#include <sys/socket.h>
#include <string>
#include <vector>

namespace testsupport {

class WirePeer {
public:
    using Message = corvanet::protocol::Message;

    WirePeer() : m_socket(std::make_unique<QTcpSocket>())
    {
        QObject::connect(m_socket.get(), &QIODevice::readyRead, m_socket.get(), [this] { drain(); });
    }

    // Connects to 127.0.0.1:port; true once connected, false when refused or not within the bound.
    bool connectTo(quint16 port, int timeoutMs = 5000)
    {
        m_socket->connectToHost(QHostAddress::LocalHost, port);
        waitUntil([&] { return m_socket->state() == QAbstractSocket::ConnectedState || refused(); }, timeoutMs);
        return m_socket->state() == QAbstractSocket::ConnectedState;
    }

    // True when the last connection attempt was refused or the connection was closed.
    bool refused() const
    {
        return m_socket->error() == QAbstractSocket::ConnectionRefusedError
               || m_socket->error() == QAbstractSocket::RemoteHostClosedError;
    }

    bool isConnected() const { return m_socket->state() == QAbstractSocket::ConnectedState; }
    // The TCP port of this end of the connection: how the server names this client.
    quint16 localPort() const { return m_socket->localPort(); }
    // True once the other side has closed the connection (bounded wait).
    bool waitForClose(int timeoutMs = 5000)
    {
        return waitUntil([&] { return m_socket->state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    }
    void disconnect()
    {
        m_socket->disconnectFromHost();
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->waitForDisconnected(2000);
    }

    // Leaves abruptly: the connection is reset instead of closed in order.
    void reset()
    {
        const struct linger now {1, 0};
        ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
        m_socket->abort();
    }

    // Sends one message as a sender of this system does: scrambled, nothing added.
    void send(const Message& message)
    {
        const auto bytes = corvanet::protocol::EncodeMessage(message);
        if (bytes)
            sendRaw(QByteArray::fromStdString(*bytes));
    }
    static QByteArray encode(const Message& message)
    {
        return QByteArray::fromStdString(corvanet::protocol::EncodeMessage(message).value_or(std::string()));
    }
    void sendRaw(const QByteArray& bytes)
    {
        m_socket->write(bytes);
        m_socket->flush();
    }

    // Transmit request "2" as a sound client sends it: data holding the delimiter or too long for
    // one message goes in several requests.
    void transmit(const QByteArray& data, int port)
    {
        using namespace corvanet::protocol;
        const std::string bytes = data.toStdString();
        for (const std::string& piece : SplitDataForSending(bytes, MaxDataPerMessage("2", port)))
            send(TransmitRequest(piece, port));
    }

    // Whole messages received so far, in order.
    const std::vector<Message>& received() const { return m_received; }
    void clearReceived() { m_received.clear(); }

    // Messages received with this code.
    std::vector<Message> withCode(const std::string& code) const
    {
        std::vector<Message> found;
        for (const Message& message : m_received)
            if (!message.empty() && message[0] == code)
                found.push_back(message);
        return found;
    }

    // Everything replies "2" carried for one port, in order.
    QByteArray dataOf(int port) const
    {
        QByteArray data;
        for (const Message& message : withCode("2"))
            if (message.size() == 3 && message[2] == std::to_string(port))
                data.append(QByteArray::fromStdString(message[1]));
        return data;
    }

    // Waits (bounded) for at least `count` messages of a code; returns the last one, or an empty
    // message when they did not come.
    Message waitForCode(const std::string& code, size_t count = 1, int timeoutMs = 5000)
    {
        waitUntil([&] { return withCode(code).size() >= count; }, timeoutMs);
        const auto found = withCode(code);
        return found.size() >= count ? found[count - 1] : Message();
    }

    // Waits (bounded) until replies "2" for the port carried at least `bytes` bytes.
    QByteArray waitForData(int port, qsizetype bytes, int timeoutMs = 10000)
    {
        waitUntil([&] { return dataOf(port).size() >= bytes; }, timeoutMs);
        return dataOf(port);
    }

    // A listing request, answered by reply "4": since requests are carried out in order, its
    // answer also shows that every request sent before it has been handled.
    std::string portList(int timeoutMs = 5000)
    {
        const size_t before = withCode("4").size();
        send(corvanet::protocol::PortListRequest());
        const Message reply = waitForCode("4", before + 1, timeoutMs);
        return reply.size() >= 2 ? reply[1] : std::string("<no reply>");
    }

    QTcpSocket& socket() { return *m_socket; }

    // A client that stops reading: what arrives stays with the system (once a small buffer here
    // is full), so the other side's sending stalls. Resuming reads everything held back.
    void pauseReading(bool paused)
    {
        m_paused = paused;
        m_socket->setReadBufferSize(paused ? 4096 : 0);
        if (!paused)
            drain();
    }

private:
    void drain()
    {
        if (m_paused)
            return;
        const QByteArray bytes = m_socket->readAll();
        static const auto replies = corvanet::protocol::StreamDecoder::FramingOf(corvanet::protocol::Direction::Reply);
        const auto messages = m_decoder.feed(std::string_view(bytes.constData(), size_t(bytes.size())), replies);
        m_received.insert(m_received.end(), messages.begin(), messages.end());
    }

    std::unique_ptr<QTcpSocket> m_socket;
    corvanet::protocol::StreamDecoder m_decoder;
    std::vector<Message> m_received;
    bool m_paused = false;
};

// The fields of a serial setup of all ports as a client's table sends them: the first ports on
// the COM numbers given, in order, the others on COM16, which the test servers map to no device.
inline std::array<corvanet::protocol::PortSerialFields, corvanet::protocol::kPortCount>
SetupOfPorts(std::initializer_list<int> coms, const std::string& settings = "115200,N,8,1")
{
    std::array<corvanet::protocol::PortSerialFields, corvanet::protocol::kPortCount> setup;
    setup.fill({settings, "0", "16"});
    size_t port = 0;
    for (int com : coms)
        setup[port++].comPort = std::to_string(com);
    return setup;
}

} // namespace testsupport
