#pragma once

#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>
#include <vector>

class QTcpSocket;

namespace corvanet {

// The connections a listening socket has taken but not (yet) accepted, by request id. Ids grow
// with arrival, so every walk goes oldest first.
//
// Held requests are announced to the socket's user, who may accept one. Waiting requests are set
// aside for the next listening: another request was accepted meanwhile (and may be a probe that
// leaves at once), or they were taken from the backlog as listening ended. A waiting request is
// refused after kWaitingMs; it keeps its time through later listenings, so that a request no one
// accepts cannot wait for ever. At most kMaxCount are held and kMaxCount wait; past that the
// oldest is turned away. Every request turned away is closed in order (OrderlyClose), so that its
// peer reads the end of the stream rather than a reset.
class ConnectionRequests {
public:
    static constexpr int kWaitingMs = 2000;
    static constexpr int kMaxCount = 64;

    ConnectionRequests();
    ~ConnectionRequests(); // aborts every connection still here
    ConnectionRequests(const ConnectionRequests&) = delete;
    ConnectionRequests& operator=(const ConnectionRequests&) = delete;

    // Holds a connection under a new id; the oldest held request goes past kMaxCount.
    qintptr hold(QTcpSocket* connection);
    // Sets a connection aside under a new id, as waiting.
    void setAside(QTcpSocket* connection);

    bool isHeld(qintptr id) const { return m_held.count(id) != 0; }
    // The peer of a held request is still connected.
    bool peerIsThere(qintptr id) const;
    // The address of a held request's peer; empty when id is not held.
    QString peerOf(qintptr id) const;
    // The connection of a held request, taken out of this list; nullptr when id is not held or
    // its connection is gone.
    QTcpSocket* take(qintptr id);
    // Every held request waits for the next listening.
    void setAsideHeld();
    // The waiting requests are held again, before any newer one; the ids of all held requests,
    // oldest first.
    std::vector<qintptr> bringBack();

    // Turns away every held request.
    void dropHeld();
    // Turns away the waiting requests whose time is up (or all of them) and arms the timer for
    // the next one due.
    void refuseWaiting(bool expiredOnly);

    // Told the peer's address of each request turned away unserved (the socket was busy).
    std::function<void(const QString& peerAddress)> onTurnedAway;

    int heldCount() const { return int(m_held.size()); }
    int waitingCount() const { return int(m_waiting.size()); }

private:
    struct Request {
        QPointer<QTcpSocket> connection;
        // Once it has had to wait for a listening: by when it is refused.
        QDeadlineTimer waitsUntil {QDeadlineTimer::Forever};
    };
    void putAside(qintptr id, Request request);
    // Closes a request's connection in order and tells onTurnedAway.
    void turnAway(const Request& request);

    std::map<qintptr, Request> m_held;
    std::map<qintptr, Request> m_waiting;
    QTimer m_waitingTimer; // refuses the waiting requests whose time is up
    qintptr m_nextId = 1;
};

} // namespace corvanet
