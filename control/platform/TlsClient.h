#pragma once

#include "corvanet/TransportOptions.h"

#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

class QAbstractSocket;
class QSslSocket;

namespace corvanet {

// The client end of one TLS connection, for every socket of ours that makes one (the control's
// socket component and the command-line client): starts the handshake as TransportOptions say,
// keeps what the handshake refused, and tells in words why the connection failed or ended.
class TlsClient : public QObject {
    Q_OBJECT
public:
    // Watches `socket`, as its child.
    explicit TlsClient(QSslSocket* socket);

    // Connects to host:port and begins the handshake; the server's certificate must name
    // options.peerName, or host when that is empty. A server that is not verified is said in the
    // log: anyone on the way could read and change the traffic.
    void connectToHost(const QSslConfiguration& configuration, const QString& host, quint16 port,
                       const TransportOptions& options);

    // The handshake of the current connection is done.
    bool handshakeDone() const { return m_handshakeDone; }
    // Why the connection failed or ended, for the user: the certificate refused and why, a server
    // that closed during the handshake (one that does not serve TLS) or after it (one that
    // refused our certificate), or the socket's own description.
    QString failureReason() const;
    // The reason when no handshake was done within timeoutMs.
    static QString noHandshakeReason(int timeoutMs);

private:
    QSslSocket* m_socket;
    QList<QSslError> m_refused; // what the handshake of the current connection refused
    bool m_handshakeDone = false;
};

// The bytes a connection holds that the system has not taken yet; with TLS also those already
// encrypted, which TLS keeps apart.
qint64 BytesWaitingToSend(const QAbstractSocket& connection);

} // namespace corvanet
