#pragma once

#include "platform/AllowedPeers.h"
#include "platform/ConnectionRequests.h"
#include "platform/KeepAlive.h"
#include "platform/ReentryGuard.h"
#include "platform/Socket.h"
#include "platform/TlsConfiguration.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>

#include <functional>
#include <map>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QTimer;

class QSslSocket;

namespace corvanet {

class TlsClient;

// The socket component over Qt Network: a QTcpServer while listening, one QTcpSocket while
// connecting or connected.
//
// Listening. Each client that connects is taken from the QTcpServer at once, held under a new
// request id and announced by connectionRequest(id); the socket stays Listening. The caller then
// closes the socket (listening stops, held requests stay) and accepts the request, after which
// this socket carries that connection. Held requests that were not accepted are dropped when
// listen() starts again or when close() is called while the socket is not listening. With
// setListenWhileConnected(true) the listening QTcpServer stands through close() and accept():
// requests that come while a connection is carried are announced as well, and listen() takes
// the standing server up again.
//
// No client that the system has let in is reset. Closing a listening socket would reset the
// connections waiting in the system's backlog, so they are taken first. Those, and the held
// requests that accept() did not take, wait: the connection just accepted may be a probe that
// leaves at once (monitoring systems connect and close, and the real client follows right
// behind). The next listen() announces the waiting requests whose peers are still there, before
// any newer one. ConnectionRequests keeps them, bounds how many wait and how long, and closes
// every request dropped or refused in order, so its peer reads the end of the stream rather
// than a reset.
//
// Peers outside setAllowedPeers() are aborted as they are taken, before any announcement. A
// listener that cannot take a connection (out of descriptors) goes on trying, 50 ms apart.
// Every connection gets TCP keepalive as setKeepAlive() last said (on by default).
//
// TLS (setTransportOptions). A TLS listener is a TlsServer: a client is announced only after its
// handshake; one that fails it, or stays silent, is closed and reported by connectionDropped()
// (connections that have not finished their handshakes are bounded there). A TLS connection
// attempt stays Connecting until its handshake is done; a refused server certificate or a failed
// handshake ends it in Error with a description that says why. A plain listener closes a client
// whose first bytes are a TLS handshake (PeerClosing) and reports it by connectionDropped().
//
// Local port 0 means "any free port"; while listening or connected, localPort() reports the port
// actually bound.
//
// Signals. stateChanged() is always delivered from the event loop, never from inside a member
// call, so a receiver may call back into the socket. error(), dataArrival() and
// connectionRequest() come straight from the network events that cause them; should one arise
// during a member call, it is delivered from the event loop instead, and dropped if the socket
// was closed in the meantime.
//
// Reading is bounded: a connection reads at most kReadAhead bytes from the system ahead of
// getData(), and nothing while reading is paused, so a peer that sends faster than its bytes are
// used is held back by TCP's own flow control. While reading is paused, the system is asked
// every kPausedPeerCheckMs whether the peer has left; if so the socket goes to PeerClosing, as
// when the close is read, so that a client that leaves a paused connection is not waited for.
// A peer that closed while its own unsent bytes wait for our reading has not sent its close
// yet (it waits behind them), so the system cannot tell: every kPausedPeerProbeMs the probe
// bytes of setPausedPeerProbe() go out, when nothing else waits to be acknowledged, and such a
// peer answers them with a reset. What the peer sent that was never read is counted in the log
// and discarded.
//
// Errors. A peer that closes the connection (or resets it) puts the socket in PeerClosing; the
// bytes received before that stay readable by getData(). Any other failure of a connection or
// of a connection attempt puts the socket in Error and raises error(number, description), the
// number being the Windows Sockets code of that failure (10061 refused, 11001 host not found…).
class TcpSocket : public Socket {
    Q_OBJECT
public:
    explicit TcpSocket(QObject* parent = nullptr);
    ~TcpSocket() override;

    void setLocalPort(qint32 port) override;
    qint32 localPort() const override;
    void setBindAddress(const QString& address) override;
    QString bindAddress() const { return m_bindAddressText; }
    void listen() override;

    void setRemoteHost(const QString& host) override;
    QString remoteHost() const override { return m_remoteHost; }
    void setRemotePort(qint32 port) override;
    qint32 remotePort() const override { return m_remotePort; }
    void connectToRemote() override;

    int state() const override { return m_state; }
    void close() override;
    void accept(qintptr requestId) override;
    std::unique_ptr<Socket> takeRequest(qintptr requestId) override;
    QString requestPeer(qintptr requestId) const override { return m_requests.peerOf(requestId); }
    QString peerAddress() const override;

    void sendData(const QByteArray& data) override;
    QByteArray getData() override;

    quint64 generation() const override { return m_guard.session(); }
    void setKeepAlive(int idleSeconds) override;
    int keepAliveIdle() const { return m_keepAliveIdle; }
    void setAllowedPeers(const QList<QPair<QHostAddress, int>>& subnets) override;
    bool isAllowedPeer(const QHostAddress& peer) const { return m_allowedPeers.allows(peer); }
    void setListenWhileConnected(bool on) override;
    qint64 bytesToSend() const override;
    void setReadingPaused(bool paused) override;
    bool readingPaused() const override { return m_readingPaused; }
    void setPausedPeerProbe(const QByteArray& bytes) override { m_pausedPeerProbe = bytes; }
    void setTransportOptions(const TransportOptions& options) override;
    bool carriesTls() const override { return m_transport.tls; }

    // The most a connection reads from the system ahead of getData(); past it the peer waits.
    static constexpr qint64 kReadAhead = 64 * 1024;
    static constexpr int kPausedPeerCheckMs = 250;
    static constexpr int kPausedPeerProbeMs = 500;

    // Requests announced but neither accepted nor dropped yet.
    int heldRequestCount() const { return m_requests.heldCount(); }
    // Requests that wait for the next listen() (taken while another one was accepted, or from
    // the backlog as listening ended).
    int waitingRequestCount() const { return m_requests.waitingCount(); }

    // How long a waiting request waits for the next listen() before it is refused.
    static constexpr int kWaitingRequestMs = ConnectionRequests::kWaitingMs;

private:
    void setState(State state);
    void notify(std::function<void()> emitSignal) { m_guard.notify(std::move(emitSignal)); }
    bool admit(QTcpSocket* request);
    void takeBacklog();
    void adopt(QTcpSocket* connection);
    // Carries a connection taken from a request: Connected, with what came before announced.
    void carry(QTcpSocket* connection);
    void releaseConnection();
    void closeServer();
    void announceHeldRequests();
    void reportFailure(QAbstractSocket::SocketError code, const QString& reason);
    void drainConnection();
    void failFromEventLoop(QAbstractSocket::SocketError code, const QString& reason);
    std::optional<QSslConfiguration> tlsConfiguration(TlsRole role, QString* error);
    bool isHandshaking() const;
    QString where() const;
    void onEncrypted();
    void reportRefusedPeer(const QString& peer);
    void reportDroppedConnection(const QString& peer, const QString& reason);

    void onNewConnection();
    void onAcceptError(QTcpServer* server);
    void onConnectionStateChanged(QAbstractSocket::SocketState qtState);
    void onReadyRead();
    void onConnectionError(QAbstractSocket::SocketError code);
    void onDisconnected();
    void checkPausedPeer();
    void probePausedPeer();
    // The peer of a paused connection has gone: what it sent that was not read is counted in the
    // log and dropped.
    void discardUnreadOfGonePeer();
    // The system took bytes of the connection (Qt's bytesWritten): bytesSent(), unless it
    // happened inside sendData(), which tells of it itself.
    void onSystemTookBytes();

    int m_state = Closed;
    qint32 m_localPort = 0;
    QHostAddress m_bindAddress{QHostAddress::Any};
    QString m_bindAddressText;
    QString m_remoteHost;
    qint32 m_remotePort = 0;

    QPointer<QTcpServer> m_server;
    QPointer<QTcpSocket> m_connection;
    QPointer<QSslSocket> m_secureConnection; // the same connection when it is a TLS one
    ConnectionRequests m_requests;
    QByteArray m_received;
    bool m_readingPaused = false;
    bool m_sending = false; // inside sendData()
    QTimer* m_pausedPeerCheck = nullptr;
    QByteArray m_pausedPeerProbe;
    QElapsedTimer m_pausedPeerProbed; // since the probe last went out

    // Counts close() calls (its session), so that a deferred signal of an earlier session is
    // not delivered.
    ReentryGuard m_guard {this};

    int m_keepAliveIdle = kDefaultKeepAliveSeconds;
    AllowedPeers m_allowedPeers;
    bool m_listenWhileConnected = false;

    TransportOptions m_transport;
    std::map<TlsRole, QSslConfiguration> m_tlsConfigurations; // read from m_transport's files
    QPointer<TlsClient> m_tlsClient;  // of the connection being made with TLS
    bool m_checkForTlsClient = false; // an accepted plain connection whose first bytes are to come
    QElapsedTimer m_acceptWarning;    // since a failed accept was last logged
};

} // namespace corvanet
