/*
 * Tracks taken but unclaimed TCP connections in two id-ordered maps, held and waiting, and uses
 * one single-shot timer. Every request turned away goes through turnAway(), which closes it in
 * order and reports its peer to onTurnedAway. The timer is always re-aimed by refuseWaiting() at
 * the earliest waiting deadline.
 */
#include "platform/ConnectionRequests.h"

#include "platform/Logging.h"
#include "platform/OrderlyClose.h"

#include <QTcpSocket>

#include <optional>
#include <utility>

namespace corvanet {

ConnectionRequests::ConnectionRequests()
{
    m_waitingTimer.setSingleShot(true);
    // The timer itself is the lambda's context object, so the connection ends when this object's
    // timer is destroyed.
    QObject::connect(&m_waitingTimer, &QTimer::timeout, &m_waitingTimer, [this] { refuseWaiting(/*expiredOnly=*/true); });
}

ConnectionRequests::~ConnectionRequests()
{
    // Connections whose socket is already destroyed show as null QPointers and are skipped.
    for (auto* requests : {&m_held, &m_waiting}) {
        for (auto& [id, request] : *requests) {
            if (request.connection)
                request.connection->abort();
        }
    }
}

qintptr ConnectionRequests::hold(QTcpSocket* connection)
{
    const qintptr id = m_nextId++;
    m_held[id] = Request {connection};
    // With kMaxCount at 64, the 65th hold turns away the lowest id, which is the oldest request.
    while (int(m_held.size()) > kMaxCount) {
        qCDebug(lcPlatform) << "socket drops connection request" << m_held.begin()->first << ": too many are held";
        turnAway(m_held.begin()->second);
        m_held.erase(m_held.begin());
    }
    return id;
}

void ConnectionRequests::setAside(QTcpSocket* connection)
{
    putAside(m_nextId++, Request {connection});
}

bool ConnectionRequests::peerIsThere(qintptr id) const
{
    const auto found = m_held.find(id);
    return found != m_held.end() && found->second.connection
           && found->second.connection->state() == QAbstractSocket::ConnectedState;
}

QString ConnectionRequests::peerOf(qintptr id) const
{
    const auto found = m_held.find(id);
    if (found == m_held.end() || !found->second.connection)
        return {};
    return found->second.connection->peerAddress().toString();
}

QTcpSocket* ConnectionRequests::take(qintptr id)
{
    const auto found = m_held.find(id);
    if (found == m_held.end())
        return nullptr;
    QTcpSocket* connection = found->second.connection;
    m_held.erase(found);
    return connection;
}

void ConnectionRequests::setAsideHeld()
{
    // std::exchange empties m_held before any putAside() runs, so the loop walks a detached map.
    for (auto& [id, request] : std::exchange(m_held, {}))
        putAside(id, request);
}

std::vector<qintptr> ConnectionRequests::bringBack()
{
    // Because ids grow with arrival, map order keeps the merged requests oldest first.
    m_held.merge(m_waiting);
    m_waiting.clear();
    m_waitingTimer.stop();
    std::vector<qintptr> ids;
    for (const auto& entry : m_held)
        ids.push_back(entry.first);
    return ids;
}

void ConnectionRequests::putAside(qintptr id, Request request)
{
    if (!request.connection)
        return;
    // A request keeps the deadline it got the first time it waited; only a fresh one gets
    // kWaitingMs from now.
    if (request.waitsUntil.isForever())
        request.waitsUntil = QDeadlineTimer(kWaitingMs);
    qCDebug(lcPlatform) << "socket connection request" << id << "waits for the next listening";
    m_waiting.emplace(id, request);
    while (int(m_waiting.size()) > kMaxCount) {
        const auto oldest = m_waiting.begin();
        qCDebug(lcPlatform) << "socket refuses connection request" << oldest->first << ": too many wait";
        turnAway(oldest->second);
        m_waiting.erase(oldest);
    }
    // This also refuses any request that is already due, such as one brought back and set aside
    // again after its time passed.
    refuseWaiting(/*expiredOnly=*/true); // arms the timer for the next one due
}

void ConnectionRequests::dropHeld()
{
    for (auto& [id, request] : std::exchange(m_held, {})) {
        if (request.connection) {
            qCDebug(lcPlatform) << "socket drops connection request" << id;
            turnAway(request);
        }
    }
}

void ConnectionRequests::turnAway(const Request& request)
{
    const QString peer = request.connection ? request.connection->peerAddress().toString() : QString();
    OrderlyClose::close(request.connection);
    if (onTurnedAway)
        onTurnedAway(peer);
}

void ConnectionRequests::refuseWaiting(bool expiredOnly)
{
    std::optional<qint64> nextDueMs;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        const Request& request = it->second;
        // With expiredOnly false, every waiting request is refused; entries whose connection is
        // gone are dropped without calling turnAway.
        if (!request.connection || !expiredOnly || request.waitsUntil.hasExpired()) {
            if (request.connection) {
                qCDebug(lcPlatform) << "socket refuses connection request" << it->first
                                    << ": no listening took it up in time";
                turnAway(request);
            }
            it = m_waiting.erase(it);
            continue;
        }
        const qint64 remaining = request.waitsUntil.remainingTime();
        nextDueMs = qMin(nextDueMs.value_or(remaining), remaining);
        ++it;
    }
    // The timer is aimed at the nearest remaining time, never below 1 ms; with nothing left
    // waiting it is stopped.
    if (nextDueMs)
        m_waitingTimer.start(int(qMax<qint64>(1, *nextDueMs)));
    else
        m_waitingTimer.stop();
}

} // namespace corvanet
