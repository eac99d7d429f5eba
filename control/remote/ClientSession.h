#pragma once

#include "corvanet/TransportOptions.h"
#include "protocol/Catalogue.h"
#include "protocol/StreamDecoder.h"
#include "remote/ServerAddress.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTcpSocket>

#include <array>
#include <memory>
#include <string_view>
#include <optional>

namespace corvanet {

class TlsClient;

// The CD, CTS, DSR and RI states of a remote port, as its last line report gave them.
struct RemoteLines {
    bool cd = false;
    bool cts = false;
    bool dsr = false;
    bool ri = false;
};

// One connection of a client to a server of our format, without a control: a TCP connection
// (TLS with transport.tls, the server verified as TransportOptions says) that sends requests
// and hands on every whole reply it decodes, raw (replyReceived) and read (the signals below).
// Nothing on its path is process-wide, and nothing reaches the user but through its signals, so
// a program holds as many as it likes. The command-line client commands use it with every byte
// of the data path under their own control; RemoteSerialPort shares one among the ports of a
// server.

class ClientSession : public QObject {
    Q_OBJECT
public:
    explicit ClientSession(const TransportOptions& transport = {}, QObject* parent = nullptr);

    // Connects (and with TLS completes the handshake), waiting at most timeoutMs; false with a
    // reason for the user in *error (unknown host, refused, no answer in time, TLS files that
    // cannot be used, a refused certificate).
    bool connectTo(const ServerAddress& address, int timeoutMs, QString* error);

    // Queues one request; false when it cannot be encoded (too long) or the socket is closed.
    bool send(const protocol::Message& request);

    // Asks for the port listing (request "10") and waits at most timeoutMs for reply "4";
    // nullopt when none came (the reason in *error). Other replies arriving meanwhile are
    // handed on as usual.
    std::optional<std::string> requestPortList(int timeoutMs, QString* error);

    // The requests by what they do (port: 0 to 15). Each is false when it was not sent.
    bool setUpPorts(const std::array<protocol::PortSerialFields, protocol::kPortCount>& rows);
    bool openPort(int port);
    bool closePort(int port);
    // Sends `data` to the port's device, in as many transmit requests as it takes.
    bool transmit(int port, std::string_view data);
    bool setDtr(int port, bool on);
    bool setRts(int port, bool on);
    // Whether the server sends what the port receives (dataReceived), and its line reports.
    bool setReceiving(int port, bool on);
    bool setLineReports(int port, bool on);
    // Asks for the listing (portsListed): its answer also shows that every request sent before
    // it was carried out.
    bool requestPortList();

    // Writes out what is queued, waiting at most timeoutMs, then closes the connection.
    void flushAndClose(int timeoutMs);

    bool isConnected() const;
    // Bytes queued that the system has not taken yet.
    qint64 bytesToWrite() const;
    QTcpSocket& socket() { return *m_socket; }

signals:
    void replyReceived(const corvanet::protocol::Message& reply);
    // The replies, read: bytes a port received; a port's line report; the listing of the COM
    // numbers the server can open now; a request refused (reply "1" "False": the server says no
    // more, a notice before it says why); a notice, with what it says.
    void dataReceived(int port, const QByteArray& data);
    void linesReported(int port, const corvanet::RemoteLines& lines);
    void portsListed(const QList<int>& coms);
    void refused();
    void noticeReceived(const QString& text);
    // Something the user should know that does not stop the connection, in a sentence.
    void warning(const QString& text);
    void disconnected(const QString& reason);
    // The system took queued bytes: bytesToWrite() went down.
    void bytesSent();

private:
    void onReadyRead();
    void read(const protocol::Message& reply);
    // Why the connection failed or ended: the socket's error, with TLS's own reasons.
    QString failureReason() const;

    TransportOptions m_transport;
    std::unique_ptr<QTcpSocket> m_socket; // a QSslSocket with TLS
    TlsClient* m_tls = nullptr;           // with TLS: the socket's client end (its child)
    protocol::StreamDecoder m_decoder;
};

} // namespace corvanet
