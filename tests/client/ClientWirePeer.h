#pragma once

#include "protocol/Catalogue.h"
#include "protocol/StreamDecoder.h"

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>

#include <string>
#include <vector>

namespace clienttest {

// The far end of a client control's connection, inside the test process: a plain QTcpServer
// on 127.0.0.1 (a free port) that keeps the first connection, decodes what arrives as
// requests and writes replies back.
class ClientWirePeer {
public:
    ClientWirePeer();
    ~ClientWirePeer();
    ClientWirePeer(const ClientWirePeer&) = delete;
    ClientWirePeer& operator=(const ClientWirePeer&) = delete;

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }

    // Waits (bounded) until the control has connected.
    bool waitForConnection(int timeoutMs = 5000);
    bool isConnected() const;

    // Whole requests decoded so far, in order of arrival.
    const std::vector<corvanet::protocol::Message>& messages() const { return m_messages; }
    // Waits (bounded) until at least `count` requests have arrived.
    bool waitForMessages(size_t count, int timeoutMs = 5000);
    // Waits for the next request and removes every request received so far from the list;
    // returns the first of them, or an empty message when none came in time.
    corvanet::protocol::Message takeFirst(int timeoutMs = 5000);
    void clearMessages() { m_messages.clear(); }
    // Raw bytes received so far (scrambled).
    qint64 bytesReceived() const { return m_bytesReceived; }

    // Scrambles a reply and writes it; several messages may go in one write.
    void sendReplies(const std::vector<corvanet::protocol::Message>& replies);
    void sendBytes(const QByteArray& bytes);
    // Writes bytes one at a time, letting the event loop run between them, so that the control
    // receives a message in many small reads.
    void sendBytesSlowly(const QByteArray& bytes);

    // Ends the connection from this side.
    void disconnectClient();

private:
    void readAvailable();

    QTcpServer m_server;
    QTcpSocket* m_connection = nullptr;
    corvanet::protocol::StreamDecoder m_decoder;
    std::vector<corvanet::protocol::Message> m_messages;
    qint64 m_bytesReceived = 0;
};

// The bytes that travel for a message.
QByteArray Encode(const corvanet::protocol::Message& message);

} // namespace clienttest
