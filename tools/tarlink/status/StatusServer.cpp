#include "status/StatusServer.h"

#include "platform/Logging.h"
#include "platform/TlsServer.h"
#include "status/MetricsText.h"
#include "status/StatusJson.h"
#include "status/StatusPage.h"
#include "status/StatusSnapshot.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <deque>

#include <sys/socket.h>

namespace corvanet {

namespace {

// The HTTP server reads a request only once it is whole, keeping its bytes in the socket until
// then: bounding the socket's buffer bounds what one connection can make the process hold. A
// request that does not fit is never answered; the connection waits until a newcomer pushes it
// out (ConnectionCap). Requests for these pages are a few hundred bytes.
constexpr qint64 kMaxRequestBytes = 16 * 1024;

// Answers a peer has not taken yet, at most: a peer that sends requests and reads no answers is
// cut off instead of making the process hold every answer (each is some KiB for a request of a
// few dozen bytes).
constexpr qint64 kMaxUnreadAnswerBytes = 256 * 1024;

// True when the peer has left too many answers unread: the connection is then shut down, once (its
// remaining requests get no answer; Qt's socket sees the end and lets go of its buffers).
bool cutOffIfNotReading(QTcpSocket* socket)
{
    static const char* const kCutOff = "corvanet_cut_off";
    if (socket->property(kCutOff).toBool())
        return true;
    if (socket->bytesToWrite() <= kMaxUnreadAnswerBytes)
        return false;
    socket->setProperty(kCutOff, true);
    qCInfo(lcServer).noquote() << "status: closed a connection from" << socket->peerAddress().toString()
                               << "that reads no answers";
    ::shutdown(int(socket->socketDescriptor()), SHUT_RDWR);
    return true;
}

// Keeps the connections of the status listener within kMaxConnections: a newcomer past it
// closes the oldest one (a person or a scraper reconnects; a peer that holds connections open
// and says nothing cannot keep them out).
class ConnectionCap {
public:
    void admit(QTcpSocket* socket)
    {
        while (!m_open.empty() && (m_open.front().isNull() || int(m_open.size()) >= StatusServer::kMaxConnections)) {
            if (QTcpSocket* oldest = m_open.front())
                oldest->abort();
            m_open.pop_front();
        }
        m_open.emplace_back(socket);
    }

private:
    std::deque<QPointer<QTcpSocket>> m_open;
};

// A plain listener that lets in only allowed peers.
class AdmittingTcpServer : public QTcpServer {
public:
    AdmittingTcpServer(const AllowedPeers& allowed, QObject* parent)
        : QTcpServer(parent)
        , m_allowed(allowed)
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        if (!m_allowed.allows(socket->peerAddress())) {
            qCInfo(lcServer).noquote() << "status: refused a connection from" << socket->peerAddress().toString()
                                       << "(not an allowed peer)";
            socket->abort();
            socket->deleteLater();
            return;
        }
        socket->setReadBufferSize(kMaxRequestBytes);
        m_cap.admit(socket);
        addPendingConnection(socket);
    }

private:
    AllowedPeers m_allowed;
    ConnectionCap m_cap;
};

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
void respond(QHttpServerResponder& responder, const QByteArray& body, const QByteArray& contentType,
             QHttpServerResponder::StatusCode status, const QByteArray& allow = {})
{
    responder.writeStatusLine(status);
    responder.writeHeader("Content-Type", contentType);
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    responder.writeHeader("Cache-Control", "no-store");
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    responder.writeHeader("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    if (!allow.isEmpty())
        responder.writeHeader("Allow", allow);
    responder.writeBody(body);
}

} // namespace

StatusServer::StatusServer(std::function<StatusSnapshot()> takeSnapshot, QObject* parent)
    : QAbstractHttpServer(parent)
    , m_takeSnapshot(std::move(takeSnapshot))
{
}

bool StatusServer::start(const QHostAddress& address, quint16 port, const AllowedPeers& allowed,
                         const std::optional<QSslConfiguration>& tls, QString* error)
{
    QTcpServer* server = nullptr;
    if (tls) {
        auto* secure = new TlsServer(*tls, [allowed](const QHostAddress& peer) { return allowed.allows(peer); }, this);
        secure->setReadBufferSize(kMaxRequestBytes);
        server = secure;
    } else
        server = new AdmittingTcpServer(allowed, this);
    if (!server->listen(address, port)) {
        *error = server->errorString();
        delete server;
        return false;
    }
    m_port = server->serverPort();
    bind(server);
    return true;
}

bool StatusServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    if (cutOffIfNotReading(socket))
        return true;
    const QString path = request.url().path();
    for (const Resource& resource : kResources) {
        if (path != QLatin1String(resource.path))
            continue;
        QHttpServerResponder responder = makeResponder(request, socket);
        if (request.method() != QHttpServerRequest::Method::Get) {
            respond(responder, "Only GET is served here.\n", "text/plain; charset=utf-8",
                    QHttpServerResponder::StatusCode::MethodNotAllowed, "GET");
            return true;
        }
        respond(responder, resource.render(m_takeSnapshot()), resource.contentType,
                QHttpServerResponder::StatusCode::Ok);
        return true;
    }
    return false; // missingHandler answers
}

void StatusServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    if (cutOffIfNotReading(socket))
        return;
    QHttpServerResponder responder = makeResponder(request, socket);
    respond(responder, "Not found. Try /, /metrics or /status.json.\n", "text/plain; charset=utf-8",
            QHttpServerResponder::StatusCode::NotFound);
}

} // namespace corvanet
