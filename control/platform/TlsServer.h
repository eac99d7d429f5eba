#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslError>
#include <QTcpServer>

#include <functional>
#include <map>
#include <vector>

class QSslSocket;
class QTimer;

namespace corvanet {

// A listening server that completes the TLS handshake of each client before it offers the
// connection: nextPendingConnection() gives only encrypted QSslSockets, announced by
// newConnection(). A client that is not admitted, sends no TLS (a plain client), fails or
// stalls its handshake (a refused certificate, a wrong version, silence) is closed and reported
// by handshakeFailed(); listening goes on.
//
// Connections that have not finished their handshakes are bounded, the way OpenSSH bounds its
// unauthenticated connections (MaxStartups, LoginGraceTime), so that peers which connect and
// say nothing cannot keep real clients out:
//   - a client that has sent nothing at all within kFirstBytesTimeoutMs is closed (a real TLS
//     client sends its hello as soon as it is connected);
//   - a handshake that has begun has until kHandshakeTimeoutMs after connecting;
//   - at most capacity() connections wait for their handshakes (fewer once the process has run
//     out of descriptors: see outOfDescriptors()), and at most perSourceLimit() of them from one
//     address, so that one host's connections never fill the place of another's clients. When
//     one more comes, room is made among those of its own address when that address is at its
//     limit, else among those of the address that holds the most places: the one that has sent
//     nothing for longest is closed (one whose bytes wait to be read is not silent), else a
//     handshake that has stalled, whose client has sent nothing more for kStalledHandshakeMs
//     (the system's count of bytes received tells, since the handshake's own steps are not
//     seen here); when there is neither, the newcomer is closed. A handshake that moves is
//     never closed to make room. OpenSSH drops newcomers at random instead, which under a
//     steady flood keeps nearly every client out; a real client sends its hello at once and
//     answers within a round trip, so the connection closed is almost always one that never will.
// Connections closed for silence or to make room are reported one by one only at first: within
// kQuietReportMs the rest are counted and reported in one line, so a flood does not flood the log.
//
// QTcpServer takes connections until the system's backlog is empty. A flood that refills the
// backlog as fast as it is emptied would keep it taking them for ever, and nothing else would
// run: no handshake would move, no timer fire. After kAcceptsPerPass connections it stops, and
// the event loop runs before it takes more.
class TlsServer : public QTcpServer {
    Q_OBJECT
public:
    // A handshake that has not ended by then (from connecting) is cut.
    static constexpr int kHandshakeTimeoutMs = 10000;
    // A client that has sent nothing at all by then is closed.
    static constexpr int kFirstBytesTimeoutMs = 2000;
    // Connections waiting for their handshakes at most; less when the process may open few
    // more descriptors (a quarter of those it may still open when listening starts, at least 4).
    static constexpr int kMaxWaitingHandshakes = 256;
    static constexpr int kQuietReportMs = 10000;
    // A handshake whose client has sent nothing more for this long may be closed to make room.
    static constexpr int kStalledHandshakeMs = 2000;
    // The share of capacity() one address may hold: an eighth (32 of 256), at least 1.
    static constexpr int kSourceShare = 8;
    static constexpr int kAcceptsPerPass = 32;

    // admit: decides by the peer's address, before any handshake work.
    TlsServer(const QSslConfiguration& configuration, std::function<bool(const QHostAddress&)> admit,
              QObject* parent = nullptr);

    // The read buffer size of every later connection (0, the default: unbounded), for a user that
    // reads only whole requests and must not hold more than this of one.
    void setReadBufferSize(qint64 bytes) { m_readBufferSize = bytes; }

    // Connections taken but not offered yet (silent, or in their handshakes).
    int waitingHandshakes() const { return int(m_waiting.size()); }
    int capacity() const { return m_capacity; }
    int perSourceLimit() const { return qMax(1, m_capacity / kSourceShare); }
    // Stops listening and closes every client still in its handshake, reporting each.
    void closeAll();
    // Closes the connection quiet for longest whose bytes are not waiting to be read, to free
    // its place and descriptor; false when there is none.
    bool makeRoom();
    // A connection could not be taken for want of descriptors: from now on no more than wait
    // now (less one) wait for their handshakes, and one is closed to make room. False when
    // none could be closed.
    bool outOfDescriptors();

signals:
    // A client was closed before it was offered; reason says why, for the log.
    void handshakeFailed(const QString& peerAddress, const QString& reason);
    // A client whose address admit refused was closed at once.
    void peerRefused(const QString& peerAddress);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Waiting {
        QString peer;             // its address
        qint64 connectedAtMs = 0;
        qint64 lastHeardAtNs = 0; // connecting, its first bytes, or later bytes seen by the system
        qint64 bytesHeard = 0;    // the system's count of bytes received, when last looked at
        bool begun = false;       // the handshake has begun
        QTimer* deadline = nullptr;
        QList<QSslError> verifyErrors;
    };

    // Closes one connection of `candidates` to make room (see above); false when none may go.
    bool makeRoomAmong(const std::vector<QSslSocket*>& candidates);
    // Whether a begun handshake has stalled; notes any bytes its client sent since last asked.
    bool stalled(QSslSocket* socket, Waiting& waiting);
    std::vector<QSslSocket*> waitingFrom(const QString& address) const;
    void onReadyRead(QSslSocket* socket);
    void onDeadline(QSslSocket* socket);
    void onError(QSslSocket* socket, int code);
    void onEncrypted(QSslSocket* socket);
    // Ends a connection before it was offered: closes it and reports why; `quiet` ones (silent,
    // or closed to make room) are reported as their kind is (see above).
    void end(QSslSocket* socket, const QString& reason, bool quiet);
    void reportQuiet(const QString& peer, const QString& reason);
    void countAccept();
    qint64 now() const { return m_clock.elapsed(); }
    // Fine enough that connections taken in one pass are told apart by their order.
    qint64 nowNs() const { return m_clock.nsecsElapsed(); }

    QSslConfiguration m_configuration;
    qint64 m_readBufferSize = 0;
    std::function<bool(const QHostAddress&)> m_admit;
    int m_capacity;
    std::map<QSslSocket*, Waiting> m_waiting;
    QElapsedTimer m_clock;

    int m_acceptedThisPass = 0;
    int m_maxPending = 0; // QTcpServer's own, while the count of this pass holds it at zero

    QTimer* m_quietReport;   // runs while quiet closes are counted rather than reported
    int m_quietCount = 0;    // counted since the last report
    QString m_quietLastPeer;
};

} // namespace corvanet
