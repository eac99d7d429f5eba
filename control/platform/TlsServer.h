#pragma once

#include <QHostAddress>
#include <QSslConfiguration>
#include <QTcpServer>

#include <functional>

namespace corvanet {

// A listening server that completes the TLS handshake of each client before it offers the
// connection: nextPendingConnection() gives only encrypted QSslSockets, announced by
// newConnection(). A client that is not admitted, sends no TLS (a plain client), fails or
// stalls its handshake (a refused certificate, a wrong version, silence), or is one too many
// while others are in their handshakes, is closed and reported by handshakeFailed(); listening
// goes on.
class TlsServer : public QTcpServer {
    Q_OBJECT
public:
    // A handshake that has not ended by then is cut.
    static constexpr int kHandshakeTimeoutMs = 10000;
    // Handshakes in progress at once; a client beyond them is closed at once.
    static constexpr int kMaxHandshakes = 16;

    // admit: decides by the peer's address, before any handshake work.
    TlsServer(const QSslConfiguration& configuration, std::function<bool(const QHostAddress&)> admit,
              QObject* parent = nullptr);

    int handshakesInProgress() const { return m_handshakes; }
    // Stops listening and closes every client still in its handshake, reporting each.
    void closeAll();

signals:
    // A client was closed before it was offered; reason says why, for the log.
    void handshakeFailed(const QString& peerAddress, const QString& reason);
    // A client whose address admit refused was closed at once.
    void peerRefused(const QString& peerAddress);
    // Internal: every handshake in progress is to end now.
    void closingHandshakes();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslConfiguration m_configuration;
    std::function<bool(const QHostAddress&)> m_admit;
    int m_handshakes = 0;
};

} // namespace corvanet
