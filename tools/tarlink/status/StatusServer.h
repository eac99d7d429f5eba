#pragma once

#include "platform/AllowedPeers.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QSslConfiguration>

#include <functional>
#include <optional>

namespace corvanet {

struct StatusSnapshot;

// The HTTP listener of "tarlink serve --status": GET /metrics (Prometheus text format),
// GET /status.json and GET / (the status page), each made from a fresh snapshot. Another method
// on these paths gets 405, any other path 404. Peers outside the allowed ones are closed at once,
// before a byte is read; with a TLS configuration it serves HTTPS only (the handshake done, and
// bounded, as on the main listener).
class StatusServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    // Connections served at once at most; a newcomer past it closes the quietest one.
    static constexpr int kMaxConnections = 16;

    StatusServer(std::function<StatusSnapshot()> takeSnapshot, QObject* parent = nullptr);

    // Listens; false with the reason in *error when it cannot.
    bool start(const QHostAddress& address, quint16 port, const AllowedPeers& allowed,
               const std::optional<QSslConfiguration>& tls, QString* error);
    quint16 port() const { return m_port; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    std::function<StatusSnapshot()> m_takeSnapshot;
    quint16 m_port = 0;
};

} // namespace corvanet
