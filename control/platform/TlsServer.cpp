/*
 * A QTcpServer that keeps each accepted connection in m_waiting until its TLS handshake is done.
 * Only then does it queue the connection as pending and emit newConnection. incomingConnection
 * filters the peer, caps the waiting connections per address and in total (closing the quietest to
 * make room), and arms a deadline for the first bytes. onReadyRead peeks at those bytes and starts
 * the server handshake with the rest of the time. onEncrypted hands the connection over. Every
 * failure goes through end, which closes the connection in an orderly way and reports it; quiet
 * failures are throttled by reportQuiet and m_quietReport into one summary per kQuietReportMs.
 */
#include "platform/TlsServer.h"

#include "platform/Logging.h"
#include "platform/OrderlyClose.h"
#include "platform/TlsConfiguration.h"

#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <vector>

#include <cstddef>

#include <dirent.h>
#include <linux/tcp.h> // its tcp_info has the count of bytes received
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace corvanet {

namespace {

// A quarter of the descriptors this process may still open, so that its other listeners, its
// client and its serial ports find theirs; at least 4 and at most `most`.
int descriptorShare(int most)
{
    rlimit limit {};
    // With no limit, or none readable, the share is `most` itself.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return most;
    rlim_t open = 0;
    if (DIR* descriptors = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(descriptors))
            open += entry->d_name[0] != '.' ? 1 : 0;
        ::closedir(descriptors);
    }
    const rlim_t free = limit.rlim_cur > open ? limit.rlim_cur - open : 0;
    // Example: a limit of 1024 with 24 open leaves 1000 free, a quarter is 250, and that is capped
    // at `most`. With 10 free, 10 / 4 = 2 is raised to 4.
    return int(qBound<rlim_t>(4, free / 4, rlim_t(most)));
}

// The bytes the system has received on the connection so far; 0 when it cannot tell.
qint64 bytesReceived(QSslSocket* socket)
{
    tcp_info info {};
    socklen_t length = sizeof info;
    const int descriptor = int(socket->socketDescriptor());
    // The length check makes sure the kernel's tcp_info reaches tcpi_bytes_received. An older,
    // shorter one yields 0, as does a closed descriptor.
    if (descriptor < 0 || ::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) != 0
        || length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return 0;
    return qint64(info.tcpi_bytes_received);
}

// Bytes from the peer wait to be read, in Qt's buffer or the system's.
bool hasUnread(QSslSocket* socket)
{
    int count = 0;
    const int descriptor = int(socket->socketDescriptor());
    // FIONREAD counts bytes the kernel holds that Qt has not read yet, so bytes not yet pulled
    // into Qt's buffer also count.
    return socket->bytesAvailable() > 0 || (descriptor >= 0 && ::ioctl(descriptor, FIONREAD, &count) == 0 && count > 0);
}

} // namespace

TlsServer::TlsServer(const QSslConfiguration& configuration, std::function<bool(const QHostAddress&)> admit,
                     QObject* parent)
    : QTcpServer(parent)
    , m_configuration(configuration)
    , m_admit(std::move(admit))
    , m_capacity(descriptorShare(kMaxWaitingHandshakes))
    , m_quietReport(new QTimer(this))
{
    m_clock.start();
    m_quietReport->setSingleShot(true);
    // Each window of kQuietReportMs ends here. If quiet closes were held back, one summary goes
    // out and a new window opens. If none were, the timer stays stopped.
    connect(m_quietReport, &QTimer::timeout, this, [this] {
        if (m_quietCount == 0)
            return; // quiet closes are reported one by one again
        emit handshakeFailed(m_quietLastPeer,
                             QStringLiteral("%1 more connections that sent nothing or stalled their TLS handshakes were "
                                            "closed in the last %2 s, this one the last")
                                 .arg(m_quietCount)
                                 .arg(kQuietReportMs / 1000));
        m_quietCount = 0;
        m_quietReport->start(kQuietReportMs);
    });
}

void TlsServer::closeAll()
{
    // Listening stops first, so no new entry joins m_waiting while it is being emptied.
    close();
    // The loop always takes begin() because end erases that entry. Connections that never sent
    // anything are ended quietly, while begun handshakes are reported one by one.
    while (!m_waiting.empty()) {
        const bool begun = m_waiting.begin()->second.begun;
        end(m_waiting.begin()->first, QStringLiteral("listening ended before the TLS handshake was done"), !begun);
    }
}

bool TlsServer::makeRoom()
{
    // Among the connections of the address that holds the most places first, then among all.
    std::map<QString, std::vector<QSslSocket*>> byAddress;
    for (const auto& [socket, waiting] : m_waiting)
        byAddress[waiting.peer].push_back(socket);
    const std::vector<QSslSocket*>* busiest = nullptr;
    for (const auto& [address, sockets] : byAddress) {
        if (!busiest || sockets.size() > busiest->size())
            busiest = &sockets;
    }
    if (busiest && makeRoomAmong(*busiest))
        return true;
    if (byAddress.size() <= 1)
        return false;
    std::vector<QSslSocket*> all;
    all.reserve(m_waiting.size());
    for (const auto& [socket, waiting] : m_waiting)
        all.push_back(socket);
    return makeRoomAmong(all);
}

std::vector<QSslSocket*> TlsServer::waitingFrom(const QString& address) const
{
    std::vector<QSslSocket*> found;
    for (const auto& [socket, waiting] : m_waiting) {
        if (waiting.peer == address)
            found.push_back(socket);
    }
    return found;
}

bool TlsServer::stalled(QSslSocket* socket, Waiting& waiting)
{
    const qint64 received = bytesReceived(socket);
    // Progress is taken from the kernel's received count, so bytes still unread by the TLS layer
    // count as heard.
    if (received > waiting.bytesHeard) {
        waiting.bytesHeard = received;
        waiting.lastHeardAtNs = nowNs();
    }
    // Only a begun handshake can stall. One that has not begun is judged by makeRoomAmong instead.
    return waiting.begun && (nowNs() - waiting.lastHeardAtNs) / 1000000 >= kStalledHandshakeMs;
}

bool TlsServer::makeRoomAmong(const std::vector<QSslSocket*>& candidates)
{
    std::vector<std::pair<qint64, QSslSocket*>> byQuiet;
    byQuiet.reserve(candidates.size());
    for (QSslSocket* socket : candidates)
        byQuiet.emplace_back(m_waiting.at(socket).lastHeardAtNs, socket);
    // The sort is ascending by last-heard time, so the longest-silent connection comes first. At
    // most one connection is closed per call.
    std::sort(byQuiet.begin(), byQuiet.end());
    // First a connection that has sent nothing, from the quietest on; one whose bytes wait
    // unread has been heard just now, and is passed over. (Under a flood the quietest is nearly
    // always silent: one look, one system call.)
    for (const auto& [heardAtNs, socket] : byQuiet) {
        Waiting& waiting = m_waiting.at(socket);
        if (waiting.begun)
            continue;
        if (hasUnread(socket)) {
            // Marking it heard keeps it from being probed again at the front of the next search.
            waiting.lastHeardAtNs = nowNs();
            continue;
        }
        end(socket,
            QStringLiteral("closed to make room: it had sent nothing in the %1 ms since it connected")
                .arg((nowNs() - heardAtNs) / 1000000),
            true);
        return true;
    }
    // Else a handshake whose client has sent nothing more for long, the quietest first.
    for (const auto& [heardAtNs, socket] : byQuiet) {
        Waiting& waiting = m_waiting.at(socket);
        if (!waiting.begun || !stalled(socket, waiting))
            continue;
        end(socket,
            QStringLiteral("closed to make room: its TLS handshake stalled %1 ms ago")
                .arg((nowNs() - waiting.lastHeardAtNs) / 1000000),
            true);
        return true;
    }
    return false;
}

bool TlsServer::outOfDescriptors()
{
    const int before = m_capacity;
    // The capacity drops to one below the current waiting count but never under 1, and never
    // grows. Example: capacity 250 with 40 waiting becomes 39.
    m_capacity = qMax(1, qMin(m_capacity, waitingHandshakes() - 1));
    if (m_capacity < before)
        qCWarning(lcPlatform) << "out of descriptors:" << m_capacity
                              << "connections wait for their TLS handshakes at most from now on";
    return makeRoom();
}

void TlsServer::countAccept()
{
    if (++m_acceptedThisPass < kAcceptsPerPass)
        return;
    // Without this test, a later call in the same pass would save the zero maximum as m_maxPending
    // and keep accepting stopped.
    if (m_acceptedThisPass > kAcceptsPerPass)
        return; // stopped already
    // QTcpServer stops taking connections once its pending ones reach the maximum: a maximum of
    // zero stops it after this one, until the event loop has run.
    m_maxPending = maxPendingConnections();
    setMaxPendingConnections(0);
    // Deferred with a zero delay, so accepting resumes only after the event loop has handled what
    // is queued.
    QTimer::singleShot(0, this, [this] {
        m_acceptedThisPass = 0;
        setMaxPendingConnections(m_maxPending);
        if (isListening())
            resumeAccepting();
    });
}

void TlsServer::incomingConnection(qintptr descriptor)
{
    countAccept();
    auto* socket = new QSslSocket(this);
    // The read buffer size bounds how much Qt reads from this client ahead of its handshake.
    socket->setReadBufferSize(m_readBufferSize);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    const QString peer = socket->peerAddress().toString();
    if (m_admit && !m_admit(socket->peerAddress())) {
        // A refused peer is aborted rather than closed in order, and is reported through
        // peerRefused.
        socket->abort();
        socket->deleteLater();
        emit peerRefused(peer);
        return;
    }
    // The per-address limit is checked before the total cap, so a busy address first gives up one
    // of its own connections.
    if (const std::vector<QSslSocket*> ownAddress = waitingFrom(peer);
        int(ownAddress.size()) >= perSourceLimit() && !makeRoomAmong(ownAddress)) {
        OrderlyClose::close(socket);
        reportQuiet(peer, QStringLiteral("%1 connections from this address are in their TLS handshakes already")
                              .arg(ownAddress.size()));
        return;
    }
    if (int(m_waiting.size()) >= m_capacity && !makeRoom()) {
        OrderlyClose::close(socket);
        reportQuiet(peer, QStringLiteral("%1 connections are in their TLS handshakes already").arg(m_waiting.size()));
        return;
    }
    // The configuration is set now, but encryption starts only once onReadyRead has seen the first
    // bytes.
    socket->setSslConfiguration(m_configuration);

    Waiting& waiting = m_waiting[socket];
    waiting.peer = peer;
    waiting.connectedAtMs = now();
    waiting.lastHeardAtNs = nowNs();
    // The timer is the socket's child, so it goes when end closes the socket.
    waiting.deadline = new QTimer(socket);
    waiting.deadline->setSingleShot(true);
    connect(waiting.deadline, &QTimer::timeout, this, [this, socket] { onDeadline(socket); });
    waiting.deadline->start(kFirstBytesTimeoutMs);

    connect(socket, &QIODevice::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QSslSocket::sslErrors, this, [this, socket](const QList<QSslError>& errors) {
        // Kept for onError, which names the refused certificate when the handshake then fails.
        if (const auto found = m_waiting.find(socket); found != m_waiting.end())
            found->second.verifyErrors = errors;
    });
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this, socket](QAbstractSocket::SocketError code) { onError(socket, int(code)); });
    connect(socket, &QSslSocket::encrypted, this, [this, socket] { onEncrypted(socket); });
}

void TlsServer::onReadyRead(QSslSocket* socket)
{
    const auto found = m_waiting.find(socket);
    if (found == m_waiting.end())
        return;
    Waiting& waiting = found->second;
    waiting.lastHeardAtNs = nowNs();
    if (waiting.begun)
        return;
    // The first bytes tell a TLS client from a plain one; the handshake starts once they came.
    const QByteArray first = socket->peek(2);
    // With only one byte so far, the decision waits for the next readyRead.
    if (first.size() < 2)
        return;
    if (!StartsTlsHandshake(first)) {
        end(socket, QStringLiteral("a plain client (it sent no TLS handshake; this server serves TLS only)"), false);
        return;
    }
    waiting.begun = true;
    waiting.bytesHeard = bytesReceived(socket); // later bytes are the handshake moving on
    // From here the handshake has the rest of its time since connecting.
    waiting.deadline->start(int(qMax<qint64>(1, kHandshakeTimeoutMs - (now() - waiting.connectedAtMs))));
    socket->startServerEncryption();
}

void TlsServer::onDeadline(QSslSocket* socket)
{
    const auto found = m_waiting.find(socket);
    if (found == m_waiting.end())
        return;
    // A connection that sent nothing before its deadline is closed quietly, as under a flood.
    if (!found->second.begun && !hasUnread(socket)) {
        end(socket, QStringLiteral("it sent nothing within %1 s of connecting").arg(kFirstBytesTimeoutMs / 1000), true);
        return;
    }
    if (!found->second.begun) {
        // Its first bytes came just now: they are read next.
        found->second.deadline->start(int(qMax<qint64>(1, kHandshakeTimeoutMs - (now() - found->second.connectedAtMs))));
        return;
    }
    end(socket, QStringLiteral("no TLS handshake within %1 s").arg(kHandshakeTimeoutMs / 1000), false);
}

// The verification errors are copied first because end erases the entry that holds them.
void TlsServer::onError(QSslSocket* socket, int code)
{
    const auto found = m_waiting.find(socket);
    if (found == m_waiting.end())
        return;
    const QList<QSslError> verifyErrors = found->second.verifyErrors;
    if (code == QAbstractSocket::RemoteHostClosedError) {
        // A peer that connects and leaves without a byte is ended quietly, like a monitoring
        // probe.
        if (!found->second.begun) {
            end(socket, QStringLiteral("the client closed the connection before sending anything"), true);
            return;
        }
        end(socket,
            QStringLiteral("the client closed the connection during the TLS handshake%1")
                .arg(verifyErrors.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(DescribeSslErrors(verifyErrors))),
            false);
        return;
    }
    end(socket,
        verifyErrors.isEmpty() ? QStringLiteral("TLS handshake failed: %1").arg(socket->errorString())
                               : QStringLiteral("client certificate refused: %1").arg(DescribeSslErrors(verifyErrors)),
        false);
}

void TlsServer::onEncrypted(QSslSocket* socket)
{
    const auto found = m_waiting.find(socket);
    if (found == m_waiting.end())
        return;
    qCDebug(lcPlatform) << "TLS handshake with" << found->second.peer << "done," << socket->sessionProtocol();
    // The deadline is deleted outright because the socket lives on with its new owner.
    delete found->second.deadline;
    m_waiting.erase(found);
    // This drops every connection from the socket to this server, so its later signals reach only
    // the new owner.
    socket->disconnect(this);
    // The connection is queued before newConnection is emitted, so a receiver's
    // nextPendingConnection finds it.
    addPendingConnection(socket);
    emit newConnection();
}

void TlsServer::end(QSslSocket* socket, const QString& reason, bool quiet)
{
    const auto found = m_waiting.find(socket);
    if (found == m_waiting.end())
        return;
    // The peer is copied before the entry is erased.
    const QString peer = found->second.peer;
    m_waiting.erase(found);
    qCDebug(lcPlatform) << "TLS handshake with" << peer << "failed:" << reason;
    OrderlyClose::close(socket); // its deadline timer goes with it
    if (quiet)
        reportQuiet(peer, reason);
    else
        emit handshakeFailed(peer, reason);
}

void TlsServer::reportQuiet(const QString& peer, const QString& reason)
{
    // The first quiet close of a window is reported at once and opens the window. Later ones are
    // counted, and the last peer is kept for the summary.
    if (m_quietReport->isActive()) {
        ++m_quietCount;
        m_quietLastPeer = peer;
        return;
    }
    emit handshakeFailed(peer, reason);
    m_quietReport->start(kQuietReportMs);
}

} // namespace corvanet
