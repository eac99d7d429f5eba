#pragma once

#include "corvanet/TransportOptions.h"
#include "protocol/Catalogue.h"
#include "protocol/StreamDecoder.h"

#include <QObject>
#include <QString>
#include <QTcpSocket>

#include <memory>
#include <optional>

namespace corvanet {

// HOST[:PORT] of a tarlink server; PORT defaults to 1024. Also takes [IPv6]:PORT.
struct ServerAddress {
    QString host;
    quint16 port = 1024;
    bool portGiven = false; // false: the default above
    // nullopt (with the reason in *error) when the text is not HOST[:PORT].
    static std::optional<ServerAddress> parse(const QString& text, QString* error);
};

// The client end of the wire without a control: a TCP connection to a server that sends
// requests encoded with the message codec and hands on every whole reply it decodes. Used by
// the command-line client commands, which need every byte of the data path under their own
// control (pacing, exact bytes) rather than the control's text members. With transport.tls the
// connection is TLS, the server verified as TransportOptions says.
class TlsClient;

class WireClient : public QObject {
    Q_OBJECT
public:
    explicit WireClient(const TransportOptions& transport = {}, QObject* parent = nullptr);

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

    // Writes out what is queued, waiting at most timeoutMs, then closes the connection.
    void flushAndClose(int timeoutMs);

    bool isConnected() const;
    // Bytes queued that the system has not taken yet.
    qint64 bytesToWrite() const;
    QTcpSocket& socket() { return *m_socket; }

signals:
    void replyReceived(const corvanet::protocol::Message& reply);
    void disconnected(const QString& reason);
    // The system took queued bytes: bytesToWrite() went down.
    void bytesSent();

private:
    void onReadyRead();
    // Why the connection failed or ended: the socket's error, with TLS's own reasons.
    QString failureReason() const;

    TransportOptions m_transport;
    std::unique_ptr<QTcpSocket> m_socket; // a QSslSocket with TLS
    TlsClient* m_tls = nullptr;           // with TLS: the socket's client end (its child)
    protocol::StreamDecoder m_decoder;
};

} // namespace corvanet
