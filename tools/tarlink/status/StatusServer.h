#pragma once

#include "platform/AllowedPeers.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpSocket>

#include <deque>
#include <functional>
#include <optional>

class QTcpServer;

namespace corvanet {

struct HttpAnswer;
struct HttpRequest;
struct StatusSnapshot;

// The HTTP listener of "tarlink serve --status": GET (or HEAD) /metrics (Prometheus text format),
// /status.json and / (the status page), each made from a fresh snapshot. Another method on these
// paths gets 405, any other path 404; requests are read and answered by HttpConnection. Peers
// outside the allowed ones are closed at once, before a byte is read; with a TLS configuration it
// serves HTTPS only (the handshake done, and bounded, as on the main listener).
class StatusServer : public QObject {
    Q_OBJECT
public:
    // Connections served at once at most; a newcomer past it closes the oldest one.
    static constexpr int kMaxConnections = 16;

    StatusServer(std::function<StatusSnapshot()> takeSnapshot, QObject* parent = nullptr);

    // Listens; false with the reason in *error when it cannot.
    bool start(const QHostAddress& address, quint16 port, const AllowedPeers& allowed,
               const std::optional<QSslConfiguration>& tls, QString* error);
    quint16 port() const { return m_port; }

private:
    void serveWaitingConnections();
    // Keeps the connections within kMaxConnections: a newcomer past it closes the oldest one (a
    // person or a scraper reconnects; a peer that holds connections open and says nothing
    // cannot keep them out).
    void admit(QTcpSocket* socket);
    HttpAnswer answer(const HttpRequest& request) const;

    std::function<StatusSnapshot()> m_takeSnapshot;
    QTcpServer* m_listener = nullptr;
    std::deque<QPointer<QTcpSocket>> m_open; // oldest first
    quint16 m_port = 0;
};

} // namespace corvanet
