/*
 * Serves the status page, the JSON and the metrics over HTTP or HTTPS. start picks a listener: a
 * TlsServer given a peer predicate when TLS is configured, otherwise AdmittingTcpServer, which
 * screens peers itself. serveWaitingConnections drains the pending queue, records each socket
 * through admit, and hands it to HttpConnection with answer as its handler. answer looks the path
 * up in kResources and renders the resource from a fresh snapshot. Connections are served only
 * after start succeeds, since the signal is connected there.
 */
#include "status/StatusServer.h"

#include "platform/Logging.h"
#include "platform/TlsServer.h"
#include "status/HttpConnection.h"
#include "status/MetricsText.h"
#include "status/StatusJson.h"
#include "status/StatusPage.h"
#include "status/StatusSnapshot.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace corvanet {

namespace {

// A plain listener that lets in only allowed peers.
class AdmittingTcpServer : public QTcpServer {
public:
    AdmittingTcpServer(const AllowedPeers& allowed, QObject* parent)
        : QTcpServer(parent)
        , m_allowed(allowed)
    {
    }

protected:
    // Takes over the accept step so the peer is checked before the socket is queued; a descriptor
    // that cannot be wrapped is dropped.
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // A refused peer is aborted rather than closed gracefully, and is deleted on a later
        // event-loop pass. It never reaches nextPendingConnection.
        if (!m_allowed.allows(socket->peerAddress())) {
            qCInfo(lcServer).noquote() << "status: refused a connection from" << socket->peerAddress().toString()
                                       << "(not an allowed peer)";
            socket->abort();
            socket->deleteLater();
            return;
        }
        // Caps how much Qt buffers from the socket ahead of HttpConnection's reads.
        socket->setReadBufferSize(HttpConnection::kReadChunkBytes);
        addPendingConnection(socket);
    }

private:
    AllowedPeers m_allowed;
};

// Paths are compared exactly, so "/" serves only the root, and each resource is a plain function
// of the snapshot.
struct Resource {
    const char* path;
    const char* contentType;
    QByteArray (*render)(const StatusSnapshot&);
};

const Resource kResources[] = {
    {"/metrics", kMetricsContentType, &MetricsText},
    {"/status.json", "application/json", &StatusJson},
    {"/", "text/html; charset=utf-8", &StatusPage},
};

// Every answer: not cached, not sniffed, and a page that may load nothing from anywhere.
const QList<QPair<QByteArray, QByteArray>> kEveryAnswer {
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"},
};

} // namespace

StatusServer::StatusServer(std::function<StatusSnapshot()> takeSnapshot, QObject* parent)
    : QObject(parent)
    , m_takeSnapshot(std::move(takeSnapshot))
{
}

bool StatusServer::start(const QHostAddress& address, quint16 port, const AllowedPeers& allowed,
                         const std::optional<QSslConfiguration>& tls, QString* error)
{
    QTcpServer* server = nullptr;
    if (tls) {
        // The lambda holds its own copy of allowed, so the predicate does not depend on the
        // caller's object staying alive.
        auto* secure = new TlsServer(*tls, [allowed](const QHostAddress& peer) { return allowed.allows(peer); }, this);
        secure->setReadBufferSize(HttpConnection::kReadChunkBytes);
        server = secure;
    } else
        server = new AdmittingTcpServer(allowed, this);
    // On failure the server is deleted and m_listener stays null, so no signal is connected and
    // nothing is served.
    if (!server->listen(address, port)) {
        *error = server->errorString();
        delete server;
        return false;
    }
    m_listener = server;
    // Read back from the server, so a requested port 0 reports the port the system chose.
    m_port = server->serverPort();
    connect(server, &QTcpServer::pendingConnectionAvailable, this, &StatusServer::serveWaitingConnections);
    return true;
}

void StatusServer::serveWaitingConnections()
{
    // Drains every queued socket in one call; admit runs first, so the limit already counts the
    // newcomer when it is served.
    while (QTcpSocket* socket = m_listener->nextPendingConnection()) {
        admit(socket);
        HttpConnection::serve(socket, [this](const HttpRequest& request) { return answer(request); }, kEveryAnswer);
    }
}

void StatusServer::admit(QTcpSocket* socket)
{
    // QPointer turns an entry null once its socket is deleted, and such entries at the front are
    // dropped first. Live ones are then aborted, oldest first, while the deque is full. With 16
    // open, a newcomer aborts the oldest and the count is 16 again.
    while (!m_open.empty() && (m_open.front().isNull() || int(m_open.size()) >= kMaxConnections)) {
        if (QTcpSocket* oldest = m_open.front())
            oldest->abort();
        m_open.pop_front();
    }
    m_open.emplace_back(socket);
}

HttpAnswer StatusServer::answer(const HttpRequest& request) const
{
    for (const Resource& resource : kResources) {
        if (request.path != resource.path)
            continue;
        // The method is checked only after the path matched. An unknown path gets 404 whatever the
        // method, and a known path with POST gets 405 and an Allow header.
        if (request.method != "GET" && request.method != "HEAD")
            return HttpAnswer {405, "text/plain; charset=utf-8", "Only GET and HEAD are served here.\n", {{"Allow", "GET, HEAD"}}};
        // Each request takes its own snapshot.
        return HttpAnswer {200, resource.contentType, resource.render(m_takeSnapshot()), {}};
    }
    return HttpAnswer {404, "text/plain; charset=utf-8", "Not found. Try /, /metrics or /status.json.\n", {}};
}

} // namespace corvanet
